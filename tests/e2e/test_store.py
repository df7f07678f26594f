"""The diary on disk as the real app keeps it: under a locale whose decimal
point is a comma, a load and a save leave every rating as it was."""

import re
import shutil
import subprocess
import tempfile
import unittest
from datetime import date, timedelta
from pathlib import Path

from harness import LOG_TITLE, DesktopTest, today

LOCALE = "de_DE.UTF-8"
RECORD = re.compile(r'"(\d{4}-\d{2}-\d{2})":(\{[^{}]*\{[^{}]*\}[^{}]*\})')


def year_of_decimal_ratings():
    """365 records of 2025 with ratings 1.0 to 10.0 in tenths, in the
    written form of days.json."""
    records = []
    for n in range(365):
        key = (date(2025, 1, 1) + timedelta(days=n)).isoformat()
        rating = (n % 91 + 10) / 10
        records.append(f'"{key}":{{"rating":{rating!r},"clicks":{n},"secs":60,'
                       f'"apps":{{"zsh":60}},"shot":false}}')
    return "{" + ",".join(records) + "}"


class DecimalCommaLocaleTest(DesktopTest):
    @classmethod
    def setUpClass(cls):
        # Made in a private folder that LOCPATH names: nothing on the machine
        # changes, and no installed locale is needed.
        cls.locales = Path(tempfile.mkdtemp(prefix="ostrel-locale-"))
        subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(cls.locales / LOCALE)],
                       check=True, capture_output=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.locales, ignore_errors=True)

    def test_a_save_keeps_every_decimal_rating(self):
        data = self.desktop.root / "data"
        data.mkdir(mode=0o700)
        original = year_of_decimal_ratings()
        (data / "days.json").write_text(original)
        self.assertEqual(subprocess.run(
            ["locale", "decimal_point"], capture_output=True, text=True,
            env={"LOCPATH": str(self.locales), "LC_ALL": LOCALE}).stdout.strip(), ",")

        app = self.launch_ready(data=data, env={"LANG": LOCALE, "LOCPATH": str(self.locales)})
        self.desktop.press_shortcut()
        self.wait_shown(LOG_TITLE)
        today_rated = re.compile(r'"%s":\{"rating":8\.0,' % re.escape(today()))

        self.press_until("8", lambda: today_rated.search(app.days_text() or ""), 30,
                         "today's rating 8.0 in days.json")

        saved = dict(RECORD.findall(app.days_text()))
        before = dict(RECORD.findall(original))
        self.assertEqual(len(before), 365)
        changed = [k for k in before if saved.get(k) != before[k]]
        self.assertEqual(changed, [], f"{len(changed)} records changed, first {changed[:1]}")
        self.assertTrue(app.running(), app.stderr())


if __name__ == "__main__":
    unittest.main()
