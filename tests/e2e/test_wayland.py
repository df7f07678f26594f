"""Ostrel on a Wayland session (headless sway with Xwayland, as an ordinary
user): with Xwayland at hand it opens its windows through it, answers a
second launch and leaves cleanly. Without Xwayland: test_wayland_native."""

import unittest

from harness import MAIN_TITLE, executable, spawn_logged, stop_group, wait_until
from sway import SwaySession

START_TIMEOUT = 30
EXIT_TIMEOUT = 15


class WaylandSessionTest(unittest.TestCase):
    def session(self, **kwargs):
        session = SwaySession(self.id().rsplit(".", 1)[-1], **kwargs)
        self.addCleanup(session.stop)
        return session

    def launch(self, session, label, args=()):
        env = dict(session.env, OSTREL_DATA=str(session.root / "data"))
        process = spawn_logged(session, [executable("OSTREL_EXE"), *args], env, label)
        self.addCleanup(stop_group, process)
        return process

    def wait_windows(self, session, app):
        """Both windows exist (hidden) once the event loop is ready."""
        def made():
            if app.poll() is not None:
                raise AssertionError(f"Ostrel ended: {app.stderr_text()!r}")
            found = session.run(["xdotool", "search", "--name", "^Log today$"], check=False)
            return found.returncode == 0
        wait_until(made, START_TIMEOUT, "Ostrel's windows on Xwayland")

    def test_start_second_launch_and_quit(self):
        session = self.session()
        first = self.launch(session, "first")
        self.wait_windows(session, first)

        second = self.launch(session, "second")
        self.assertEqual(second.wait(EXIT_TIMEOUT), 0, second.stderr_text())
        main = session.wait_view(MAIN_TITLE)
        self.assertEqual(main["shell"], "xwayland")
        self.assertEqual(main["pid"], first.pid)
        self.assertIsNone(first.poll(), first.stderr_text())

        # What the tray's "Quit" runs; sway offers no XEmbed tray to click.
        quit_ = self.launch(session, "quit", args=["--quit"])
        self.assertEqual(quit_.wait(EXIT_TIMEOUT), 0, quit_.stderr_text())
        self.assertEqual(first.wait(EXIT_TIMEOUT), 0, first.stderr_text())
        for text in (first.stderr_text(), second.stderr_text()):
            self.assertNotIn("invalid cast", text)
            self.assertNotIn("CRITICAL", text)


if __name__ == "__main__":
    unittest.main()
