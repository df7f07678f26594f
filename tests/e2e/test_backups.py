"""Daily backups and restores with the real executable: a save leaves today's
private copy; a diary that could not be read at start is restored from the
year view's note; ostrel --restore restores through the running Ostrel or,
with none, before it starts, and refuses a file that is not a day map."""

import datetime
import json
import re
import stat
import subprocess
import unittest

from harness import LOG_TITLE, MAIN_TITLE, DesktopTest, executable, today, wait_until

EXIT_TIMEOUT = 20
PAINT_TIMEOUT = 40  # software rendering under Xvfb is slow to first paint
CREAM = (0xD4, 0xF7, 0x8A)  # the filled buttons: "Log today", and the note's "Restore"
PERFECT = (0x82, 0xC8, 0xE5)  # the tiles of days rated 9.5 and above
BUTTON_WIDTH = 40
BUTTON_HEIGHT = 16
RESTORED_TILES = 20 * 20  # less than one tile's area

def close(colour, want, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(colour[:3], want))

def days_ago(n):
    return (datetime.date.today() - datetime.timedelta(days=n)).isoformat()

def record(**fields):
    return {"rating": None, "clicks": 0, "secs": 0, "apps": {}, "shot": False, **fields}

def as_days_json(days):
    return json.dumps(days, separators=(",", ":"))

def filled_blocks(image):
    """Boxes (left, top, right, bottom) of solid areas of the accent colour at
    least a button's size: rows with a long enough run, stacked."""
    pixels = image.load()
    blocks, start, span = [], None, None
    for y in range(image.height):
        run = [x for x in range(image.width) if close(pixels[x, y], CREAM)]
        wide = len(run) >= BUTTON_WIDTH
        if wide and start is None:
            start, span = y, (run[0], run[-1])
        elif not wide and start is not None:
            if y - start >= BUTTON_HEIGHT:
                blocks.append((span[0], start, span[1], y))
            start = None
    return blocks

def count_colour(image, colour):
    return sum(1 for p in image.getdata() if close(p, colour))

class BackupsTest(DesktopTest):
    def setUp(self):
        super().setUp()
        self.data = self.desktop.root / "data"
        self.data.mkdir(mode=0o700)

    def command(self, *args):
        env = dict(self.desktop.env, OSTREL_DATA=str(self.data))
        return subprocess.run([executable("OSTREL_EXE"), *args], env=env, capture_output=True,
                              text=True, timeout=EXIT_TIMEOUT)

    def days_on_disk(self):
        try:
            return json.loads((self.data / "days.json").read_text())
        except FileNotFoundError:
            return {}

    def main_window_image(self, label):
        window = self.wait_shown(MAIN_TITLE)
        return self.desktop.window_image(window, label), window

    def test_a_save_leaves_todays_private_copy(self):
        app = self.launch_ready(data=self.data)
        self.desktop.press_shortcut()
        self.wait_shown(LOG_TITLE)
        rated = re.compile(r'"%s":\{"rating":8\.0,' % re.escape(today()))

        self.press_until("8", lambda: rated.search(app.days_text() or ""), 30,
                         "today's rating in days.json")

        folder = self.data / "backups"
        copy = folder / f"days-{today()}.json"
        wait_until(copy.exists, 10, "today's backup")
        self.assertIn(today(), json.loads(copy.read_text()))
        self.assertEqual(stat.S_IMODE(copy.stat().st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(folder.stat().st_mode), 0o700)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), [copy.name])
        self.assertTrue(app.running(), app.stderr())

    def test_a_set_aside_diary_is_restored_from_the_note(self):
        # Early January, never after today: the months the year view shows
        # first when it has no days.
        now = datetime.date.today()
        january = {min(datetime.date(now.year, 1, d), now).isoformat() for d in (2, 3, 4)}
        backup = {day: record(rating=9.8, clicks=10, secs=60) for day in january}
        (self.data / "backups").mkdir(mode=0o700)
        (self.data / "backups" / f"days-{days_ago(1)}.json").write_text(as_days_json(backup))
        (self.data / "days.json").write_text('{"torn')

        app = self.launch_ready(data=self.data, args=["--show"])
        self.assertIn("days.bad.json", app.stderr())

        # The note's "Restore" is the second filled button, below "Log today".
        def offered():
            image, window = self.main_window_image("offered")
            blocks = filled_blocks(image)
            return (image, window, blocks[-1]) if len(blocks) >= 2 else None
        before, _, _ = wait_until(offered, PAINT_TIMEOUT, "the note's restore button")

        # The page may still be settling when the first click comes; a restore
        # done twice changes nothing, so click until the days are back.
        def restored():
            return set(backup) <= set(self.days_on_disk())

        def restore():
            if restored():
                return True
            found = offered()
            if not found:
                return None
            _, window, (left, top, right, bottom) = found
            self.desktop.click(window.x + (left + right) // 2, window.y + (top + bottom) // 2)
            try:
                return wait_until(restored, 3, "")
            except AssertionError:
                return None
        wait_until(restore, 30, "the backup's days in days.json")
        self.assertEqual({k: self.days_on_disk()[k] for k in backup}, backup)

        def redrawn():
            image, _ = self.main_window_image("restored")
            return count_colour(image, PERFECT) - count_colour(before, PERFECT) >= RESTORED_TILES
        wait_until(redrawn, PAINT_TIMEOUT, "the restored days in the year view")
        self.assertEqual((self.data / "days.bad.json").read_text(), '{"torn')
        self.assertTrue(app.running(), app.stderr())

    def test_restore_from_the_command_line(self):
        good = self.desktop.root / "copy.json"
        good.write_text(as_days_json({days_ago(2): record(rating=6.0, clicks=5, secs=30),
                                      days_ago(3): record(rating=9.5, secs=10)}))
        bad = self.desktop.root / "bad.json"
        bad.write_text("[1, 2")

        with self.subTest("a refused file, none running"):
            result = self.command("--restore", str(bad))
            self.assertEqual(result.returncode, 1)
            self.assertIn(f"{bad} was not restored: not a valid day map", result.stderr)
            self.assertEqual(result.stdout, "")
            self.assertEqual(self.desktop.tray_icons(), [])
            self.assertFalse((self.data / "days.json").exists())

        with self.subTest("none running: restored, then Ostrel starts with it"):
            app = self.launch_ready(data=self.data, args=["--restore", str(good)])
            self.assertEqual(self.days_on_disk()[days_ago(2)]["rating"], 6.0)
            self.assertEqual(self.wait_shown(MAIN_TITLE).pid, app.pid)

        later = self.desktop.root / "later.json"
        later.write_text(as_days_json({days_ago(4): record(rating=3.0)}))
        with self.subTest("running: its answer is the command's"):
            result = self.command("--restore", str(later))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout, f"Restored 1 day from {later}.\n")
            days = self.days_on_disk()
            self.assertEqual(days[days_ago(4)]["rating"], 3.0)
            self.assertEqual(days[days_ago(2)]["rating"], 6.0)

            result = self.command("--restore", str(bad))
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr, f"ostrel: {bad} was not restored: not a valid day map.\n")
            result = self.command("--restore", str(self.desktop.root / "none.json"))
            self.assertEqual(result.returncode, 1)
            self.assertIn("No such file or directory", result.stderr)
            self.assertTrue(app.running(), app.stderr())
            self.assertEqual(len(self.desktop.tray_icons()), 1)

        self.assertEqual(self.command("--quit").returncode, 0)
        self.assertEqual(app.wait_exit(EXIT_TIMEOUT), 0, app.stderr())
        self.assertEqual(self.days_on_disk()[days_ago(4)]["rating"], 3.0)

if __name__ == "__main__":
    unittest.main()
