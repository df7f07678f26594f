"""What the desktop lets Ostrel record, told once: on a Wayland session
(headless sway), the year view of a first run with an empty diary shows the
line that says it, with its dismiss button; a later run with a diary does
not. The page is read through the accessibility bus, as a screen reader
hears it; the wording itself is checked by the page tests."""

import subprocess
import time
import unittest
from pathlib import Path

from harness import executable, stop_group, today, wait_until
from sway import SwaySession

NAMES = Path(__file__).with_name("a11y_names.py")
START_TIMEOUT = 60
DISMISS = "Got it"
# Long enough for an answer to the page's question that is still on its way.
SETTLE = 3


class SessionFactsTest(unittest.TestCase):
    def setUp(self):
        self.session = SwaySession(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.session.stop)
        self.data = self.session.mkdir(self.session.root / "data")

    def show_year_view(self):
        env = dict(self.session.env, OSTREL_DATA=str(self.data))
        # The other suites keep GTK off the accessibility bus; this one reads it.
        env.pop("NO_AT_BRIDGE", None)
        self.env = env
        app = self.session.spawn([executable("OSTREL_EXE"), "--show"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop_group, app)
        self.session.wait_view("Ostrel", START_TIMEOUT)

    def heard(self):
        result = self.session.run(["/usr/bin/python3", str(NAMES), "ostrel"], env=self.env,
                                  timeout=120, check=False)
        return result.stdout.splitlines()

    def test_a_first_run_tells_what_the_desktop_allows(self):
        self.show_year_view()
        wait_until(lambda: DISMISS in self.heard(), START_TIMEOUT,
                   "the line about the desktop in the year view")

    def test_a_run_with_a_diary_keeps_quiet(self):
        day = today()
        self.session.write(self.data / "days.json",
                           '{"%s":{"rating":7.0,"clicks":0,"secs":60,"apps":{},"shot":false}}'
                           % day)
        self.show_year_view()
        wait_until(lambda: f"{day}, rating 7.0" in self.heard(), START_TIMEOUT,
                   "the year view to draw the diary's day")
        time.sleep(SETTLE)
        self.assertNotIn(DISMISS, self.heard())


if __name__ == "__main__":
    unittest.main()
