"""The tracker on a Wayland session (headless sway with Xwayland): Ostrel
names what the session gives, counts a Wayland program's seconds under its
name, marks the day's clicks as not counted, and takes the day's picture when
the card comes up through `ostrel --log`."""

import json
import subprocess
import unittest
from pathlib import Path

from PIL import Image

from harness import LOG_TITLE, executable, stop_group, today, wait_until
from sway import SCREEN, SwaySession

START_TIMEOUT = 30
# The first save comes with the sampler's periodic work, 30 ticks after start.
FIRST_SAVE_TIMEOUT = 60
EXIT_TIMEOUT = 15
SHOT_WIDTH = 640


class WaylandTrackingTest(unittest.TestCase):
    def setUp(self):
        self.session = SwaySession(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.session.stop)
        self.data = self.session.mkdir(self.session.root / "data")

    def launch(self, label, argv):
        stderr_path = self.session.root / f"{label}.stderr"
        env = dict(self.session.env, OSTREL_DATA=str(self.data))
        with open(stderr_path, "wb") as stderr:
            process = self.session.spawn(argv, env=env, stdout=subprocess.DEVNULL, stderr=stderr)
        self.addCleanup(stop_group, process)
        process.stderr_text = lambda: stderr_path.read_text(errors="replace")
        return process

    def days(self):
        try:
            return json.loads((self.data / "days.json").read_text())
        except (OSError, ValueError):
            return None

    def test_counts_a_wayland_program_and_takes_the_days_picture(self):
        window_exe = executable("OSTREL_WAYLAND_WINDOW")
        name = Path(window_exe).name
        self.launch("window", [window_exe, name])
        wait_until(lambda: any(v.get("app_id") == name and v.get("focused")
                               for v in self.session.views()),
                   START_TIMEOUT, "the Wayland window in front")

        app = self.launch("ostrel", [executable("OSTREL_EXE")])
        wait_until(lambda: "Wayland (sway)" in app.stderr_text(), START_TIMEOUT,
                   "Ostrel to say what the session gives")
        self.assertIn("ostrel: Wayland (sway): idle, programs, snapshot; clicks not counted\n",
                      app.stderr_text())

        day = wait_until(lambda: (self.days() or {}).get(today()), FIRST_SAVE_TIMEOUT,
                         "the first save of today")
        self.assertGreater(day["apps"].get(name, 0), 0, day)
        self.assertEqual(set(day["apps"]), {name}, "no second goes to anything else")
        self.assertEqual(day["secs"], day["apps"][name])
        self.assertIs(day["clicks_counted"], False)
        self.assertIs(day["shot"], False)

        card = self.launch("log", [executable("OSTREL_EXE"), "--log"])
        self.assertEqual(card.wait(EXIT_TIMEOUT), 0, card.stderr_text())
        self.session.wait_view(LOG_TITLE)

        quit_ = self.launch("quit", [executable("OSTREL_EXE"), "--quit"])
        self.assertEqual(quit_.wait(EXIT_TIMEOUT), 0, quit_.stderr_text())
        self.assertEqual(app.wait(EXIT_TIMEOUT), 0, app.stderr_text())
        self.assertIs(self.days()[today()]["shot"], True)
        with Image.open(self.data / "shots" / f"{today()}.jpg") as shot:
            self.assertEqual(shot.format, "JPEG")
            self.assertEqual(shot.size, (SHOT_WIDTH, round(SHOT_WIDTH * SCREEN[1] / SCREEN[0])))
        self.assertNotIn("CRITICAL", app.stderr_text())


if __name__ == "__main__":
    unittest.main()
