"""Ostrel on GNOME Shell (headless, Wayland, no Xwayland): with its extension
off, Ostrel says at its start that programs are not counted; enabled with
`gnome-extensions`, as a user would, it names the focused native Wayland
window, whose seconds reach days.json under its program's name. The
extension's own checks (a forged caller refused, enabling from the year
view, the next login) are the Wayland suite's."""

import json
import os
import unittest
from pathlib import Path

from gnome import UUID, GnomeSession
from harness import executable, spawn_logged, stop_group, today, wait_until

START_TIMEOUT = 60
# The sampler saves every 30 ticks; a busy machine stretches the ticks.
SAVED_TIMEOUT = 120


class GnomeShellTest(unittest.TestCase):
    def setUp(self):
        self.session = GnomeSession(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.session.stop)
        self.data = self.session.root / "data"

    def launch(self, label, argv):
        env = dict(self.session.env, OSTREL_DATA=str(self.data))
        process = spawn_logged(self.session, argv, env, label)
        self.addCleanup(stop_group, process)
        return process

    def seconds_of(self, program):
        try:
            days = json.loads((self.data / "days.json").read_text())
        except (OSError, ValueError):
            return 0
        return days.get(today(), {}).get("apps", {}).get(program, 0)

    def test_time_per_program_once_the_extension_is_enabled(self):
        self.assertIn(f"{UUID}\n", self.session.extensions("list", "--disabled"))
        app = self.launch("ostrel", [executable("OSTREL_EXE")])
        said = wait_until(lambda: [line for line in app.stderr_text().splitlines()
                                   if line.startswith("ostrel: Wayland (GNOME):")],
                          START_TIMEOUT, "Ostrel to say what the session gives")
        seen, _, unseen = said[0].partition(";")
        self.assertIn("idle", seen)
        self.assertIn("programs", unseen, "programs are not counted while the extension is off")

        enabled = self.session.run(["gnome-extensions", "enable", UUID], check=False)
        self.assertEqual(enabled.returncode, 0, enabled.stderr)
        wait_until(lambda: UUID in self.session.extensions("list", "--enabled"), START_TIMEOUT,
                   "the extension to run")
        window = executable("OSTREL_WAYLAND_WINDOW")
        self.launch("window", [window, "org.example.Window"])
        program = Path(window).name
        wait_until(lambda: self.seconds_of(program) > 0, SAVED_TIMEOUT,
                   f"seconds of {program} in days.json\n{self.session.log()[-3000:]}")
        self.assertIsNone(app.poll(), app.stderr_text())
        self.assertNotIn("CRITICAL", app.stderr_text())


if __name__ == "__main__":
    unittest.main()
