"""The year view's footer follows the pause of tracking: one kept from before
the start shows at once, and one ended or started from the tray reaches the
open year view. The page is read through the accessibility bus; the
wording, and the note's going at the pause's end, are the page tests'."""

import time
import unittest
from pathlib import Path

import test_pause
from harness import MAIN_TITLE, DesktopTest, wait_until

NAMES = Path(__file__).with_name("a11y_names.py")
SHOWN_TIMEOUT = 60
HALF_HOUR = 30 * 60
RESUME_DOWNS = 3  # below "For 30 minutes": the hour, tomorrow, then "Resume tracking"


def paused_until(epoch_seconds):
    return f"Paused until {test_pause.hhmm(epoch_seconds)}"


class YearFooterTest(DesktopTest):
    open_menu = test_pause.XembedPauseTest.open_menu
    choose_from_pause_menu = test_pause.XembedPauseTest.choose_from_pause_menu

    def heard(self):
        result = self.desktop.run(["/usr/bin/python3", str(NAMES), "ostrel"], timeout=120,
                                  check=False)
        return [line for line in result.stdout.splitlines() if line.startswith("Paused until")]

    def test_the_footer_says_until_when_tracking_is_paused(self):
        data = self.desktop.root / "data"
        data.mkdir(mode=0o700)
        kept_until = int(time.time()) + HALF_HOUR
        (data / "pause").write_text(f"{kept_until} time\n")
        app = self.launch_ready(data=data, args=["--show"], env={"NO_AT_BRIDGE": None})
        self.wait_shown(MAIN_TITLE, SHOWN_TIMEOUT)
        wait_until(lambda: self.heard() == [paused_until(kept_until)], SHOWN_TIMEOUT,
                   "the kept pause in the footer")

        self.choose_from_pause_menu(RESUME_DOWNS, "footer-resume")
        wait_until(lambda: self.heard() == [], SHOWN_TIMEOUT, "the note to go on resuming")

        chosen = time.time()
        self.choose_from_pause_menu(0, "footer-pause")  # "For 30 minutes"
        # The minute may turn between the choice and this reading.
        ends = {paused_until(chosen + HALF_HOUR), paused_until(time.time() + HALF_HOUR)}
        said = wait_until(lambda: self.heard(), SHOWN_TIMEOUT, "the new pause in the footer")
        self.assertEqual(len(said), 1)
        self.assertIn(said[0], ends)
        self.assertTrue(app.running(), app.stderr())


if __name__ == "__main__":
    unittest.main()
