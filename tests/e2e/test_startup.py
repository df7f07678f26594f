"""Start-up as a user meets it: only a tray icon, one instance, clear refusals."""

import subprocess
import time
import unittest
from pathlib import Path

from harness import LOG_TITLE, MAIN_TITLE, DesktopTest, stop_group

REFUSAL_TIMEOUT = 20
SETTLE = 1.5  # long enough for a window shown by mistake to be mapped


class StartTest(DesktopTest):
    def test_first_start_shows_only_the_tray_icon(self):
        app = self.launch_ready()
        time.sleep(SETTLE)
        self.desktop.screenshot("after-start")

        self.assertTrue(app.running(), app.stderr())
        self.assertEqual(len(self.desktop.tray_icons()), 1)
        self.assertEqual(self.desktop.shown_titles(app.pid), [])
        # Missing parents of the data folder are made; the entry for start at
        # login is left to the user's choice in the tray menu.
        self.assertTrue(app.data.is_dir())
        autostart = Path(app.env["XDG_CONFIG_HOME"], "autostart", "Ostrel.desktop")
        self.assertFalse(autostart.exists())

    def test_second_launch_shows_the_main_window_and_ends(self):
        first = self.launch_ready()
        second = self.launch(label="second")

        self.assertEqual(second.wait_exit(REFUSAL_TIMEOUT), 0, second.stderr())
        main = self.wait_shown(MAIN_TITLE)
        self.desktop.screenshot("main-window")

        self.assertTrue(first.running(), first.stderr())
        self.assertEqual(main.pid, first.pid)
        self.assertEqual((main.width, main.height), (1120, 760))
        self.assertEqual(len(self.desktop.tray_icons()), 1)
        self.assertNotIn(LOG_TITLE, self.desktop.shown_titles(first.pid))


class RefusedStartTest(DesktopTest):
    """Each refusal ends the process non-zero, says why, and shows nothing."""

    def hold_shortcut(self):
        holder = self.desktop.spawn([self.desktop.probe, "grab"], stdout=subprocess.PIPE,
                                    text=True)
        self.addCleanup(stop_group, holder)
        self.assertEqual(holder.stdout.readline().strip(), "ready")
        return {}, lambda: stop_group(holder)

    def data_is_a_file(self):
        blocker = self.desktop.root / "not-a-folder"
        blocker.write_text("keep me")
        return {"OSTREL_DATA": str(blocker)}, lambda: self.assertEqual(
            blocker.read_text(), "keep me")

    def data_open_to_all(self):
        folder = self.desktop.root / "shared-data"
        folder.mkdir()
        folder.chmod(0o777)
        return {"OSTREL_DATA": str(folder)}, lambda: self.assertEqual(list(folder.iterdir()), [])

    def no_display(self):
        return {"DISPLAY": None}, None

    # Each arrangement gives the environment to change and what to do once
    # the launch has ended: let go of a grab, or check nothing was harmed.
    def test_refused_starts(self):
        cases = [
            # what goes wrong, how to arrange it, what standard error must say
            ("another client holds Ctrl+Shift+Q", self.hold_shortcut,
             "ostrel failed to start"),
            ("the data folder is a regular file", self.data_is_a_file, ""),
            ("others can write to the data folder", self.data_open_to_all,
             "written by other users"),
            ("there is no X display", self.no_display, "X11"),
            ("the X display cannot be reached", lambda: ({"DISPLAY": ":9999"}, None),
             'cannot open the X11 display ":9999"'),
        ]
        for name, arrange, message in cases:
            with self.subTest(name):
                env, afterwards = arrange()
                try:
                    app = self.launch(env=env, label=name.replace(" ", "-"))
                    status = app.wait_exit(REFUSAL_TIMEOUT)
                    stderr = app.stderr()
                    self.assertNotEqual(status, 0, stderr)
                    self.assertIn(message, stderr)
                    self.assertTrue(stderr.strip(), "the reason goes to standard error")
                    self.assertEqual(self.desktop.tray_icons(), [])
                    self.assertEqual(self.desktop.shown_titles(app.pid), [])
                finally:
                    if afterwards:
                        afterwards()


if __name__ == "__main__":
    unittest.main()
