"""ostrel --patterns with the real executable, on a diary with effects planted
in it: each is found, the program planted without one is named nowhere, and
a diary of ten days gets the one line; read from days.json when no Ostrel
runs, and from the running Ostrel's memory when one does."""

import datetime
import json
import random
import subprocess
import unittest
from pathlib import Path

from harness import MAIN_TITLE, DesktopTest, executable, wait_until

EXIT_TIMEOUT = 20
YEAR = 2025
# Wednesdays rated higher; days with an hour of "slack" lower; "calm" in front
# on half the days to no effect; ratings falling as screen time grows.
BEST_WEEKDAY = "Wednesday"
LOWERING = "slack"
NO_EFFECT = "calm"
NOT_ENOUGH = "Patterns need at least 14 rated days; this year has 10."
NAMES = Path(__file__).with_name("a11y_names.py")
SHOWN_TIMEOUT = 60


def planted_diary(days=365):
    """Days come in pairs that share their scatter, screen time and "slack";
    "calm" is on the first of each pair only, so it has truly no effect
    rather than one that chance lends it."""
    chance = random.Random(7)
    diary = {}
    start = datetime.date(YEAR, 1, 1)
    for n in range(days):
        day = start + datetime.timedelta(days=n)
        if n % 2 == 0:
            hours, scatter, slack = chance.uniform(1, 10), chance.uniform(-1, 1), chance.random() < 0.3
        rating = 6.5 + scatter - 0.3 * (hours - 5)
        apps = {"code": int(hours * 1800)}
        if day.weekday() == 2:
            rating += 1.5
        if slack:
            apps[LOWERING] = 3600
            rating -= 1.5
        if n % 2 == 0:
            apps[NO_EFFECT] = 2700
        diary[day.isoformat()] = {
            "rating": round(min(10, max(1, rating)), 1), "clicks": chance.randint(200, 9000),
            "secs": int(hours * 3600), "apps": apps, "shot": False}
    return diary


class PatternsTest(DesktopTest):
    def setUp(self):
        super().setUp()
        self.data = self.desktop.root / "data"
        self.data.mkdir(mode=0o700)
        self.days_json = self.data / "days.json"
        self.days_json.write_text(json.dumps(planted_diary()))

    def command(self, *args):
        env = dict(self.desktop.env, OSTREL_DATA=str(self.data))
        return subprocess.run([executable("OSTREL_EXE"), *args], env=env, capture_output=True,
                              text=True, timeout=EXIT_TIMEOUT, cwd=self.desktop.root)

    def patterns(self, *args):
        result = self.command("--patterns", *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def assert_planted_effects_found(self, found):
        self.assertEqual(found["year"], YEAR)
        self.assertEqual(found["rated_days"], 365)
        self.assertEqual(found["week"]["best"], BEST_WEEKDAY)
        self.assertTrue(found["screen"]["clear"])
        self.assertLess(found["screen"]["high"], 0)
        self.assertTrue(found["screen"]["text"].startswith(
            "Days with more screen time tend to be rated lower (ρ = −"), found["screen"]["text"])
        harder = [f["program"] for f in found["programs"]["harder"]]
        self.assertEqual(harder, [LOWERING])
        self.assertEqual(found["programs"]["better"], [])
        # Compared and found wanting, so never named.
        self.assertEqual(found["programs"]["compared"], 2)

    def test_the_planted_effects_are_found_in_days_json(self):
        text = self.patterns("--year", str(YEAR), "--json")
        self.assert_planted_effects_found(json.loads(text))
        self.assertNotIn(NO_EFFECT, text.lower())
        with self.subTest("all years, as sentences"):
            said = self.patterns()
            self.assertIn("Patterns — All years", said)
            self.assertIn(f"Your best days fall on {BEST_WEEKDAY}s", said)
            self.assertIn("Days with more screen time tend to be rated lower", said)
            self.assertIn(f"On days with at least 30 minutes of {LOWERING.capitalize()}: ", said)
            self.assertIn("A pattern shows what happened together, not what caused what.", said)
            self.assertNotIn(NO_EFFECT, said.lower())
        with self.subTest("a year without days"):
            self.assertIn("Patterns need at least 14 rated days; this year has 0.",
                          self.patterns("--year", "1999"))

    def test_ten_days_are_not_enough(self):
        self.days_json.write_text(json.dumps(planted_diary(days=10)))
        found = json.loads(self.patterns("--year", str(YEAR), "--json"))
        self.assertEqual(found["enough"], False)
        self.assertEqual(found["summary"], NOT_ENOUGH)
        self.assertIsNone(found["week"])
        self.assertIn(NOT_ENOUGH, self.patterns("--year", str(YEAR)))

    def test_a_running_ostrel_answers_from_memory(self):
        app = self.launch_ready(data=self.data)
        # What the file says now is not what the running Ostrel holds.
        self.days_json.write_text("{}")
        self.assert_planted_effects_found(json.loads(self.patterns("--year", str(YEAR), "--json")))
        self.assertTrue(app.running(), app.stderr())
        self.assertEqual(self.command("--quit").returncode, 0)
        self.assertEqual(app.wait_exit(EXIT_TIMEOUT), 0, app.stderr())

    def names(self):
        """What a screen reader hears of the running Ostrel, one name a line."""
        return self.desktop.run(["/usr/bin/python3", str(NAMES), "ostrel"], timeout=120,
                                check=False).stdout.splitlines()

    # A first draw still under way may move a button after it was found, so
    # it is looked up and pressed again until what it opens is heard.
    def press(self, name, heard):
        def box():
            result = self.desktop.run(["/usr/bin/python3", str(NAMES), "ostrel", name],
                                      timeout=120, check=False)
            found = [int(n) for n in result.stdout.split()]
            return found if len(found) == 4 and found[2] > 0 else None

        def pressed():
            x, y, width, height = wait_until(box, SHOWN_TIMEOUT, f"the {name} button")
            self.desktop.click(x + width // 2, y + height // 2)
            try:
                return wait_until(lambda: heard(self.names()), 10, "")
            except AssertionError:
                return None
        return wait_until(pressed, SHOWN_TIMEOUT, f"what {name} opens")

    def test_the_dialog_and_its_charts_reach_a_screen_reader(self):
        app = self.launch_ready(data=self.data, args=["--show"], env={"NO_AT_BRIDGE": None})
        self.wait_shown(MAIN_TITLE, SHOWN_TIMEOUT)
        self.press("Patterns", lambda names: "All years" in names)
        names = self.press("All years", lambda names: any(
            n.startswith("Mean rating by weekday. Monday: ") for n in names) and names)
        self.desktop.screenshot("patterns-dialog")
        for heard in ("Your week", "Screen time", "Programs", "Over the year", "Findings",
                      "A pattern shows what happened together, not what caused what."):
            self.assertIn(heard, names)
        for chart in ("Mean rating by screen time. under 2 h: ", "Mean rating by month. January: "):
            self.assertTrue(any(n.startswith(chart) for n in names), chart)
        self.assertFalse(any(NO_EFFECT in n.lower() for n in names))
        self.assertTrue(app.running(), app.stderr())
        self.assertEqual(self.command("--quit").returncode, 0)
        self.assertEqual(app.wait_exit(EXIT_TIMEOUT), 0, app.stderr())


if __name__ == "__main__":
    unittest.main()
