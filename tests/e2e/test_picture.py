"""The year as a picture with the real executable: ostrel --export FILE.png
drawn from days.json when no Ostrel runs and from the running Ostrel's
memory when one does, and the year view's "Save as picture…", which asks
through GTK's save dialog where to write. The PNG is read back: twice the
page's pixels, one tile per day in the months' grids, each in its colour."""

import json
import re
import subprocess
import time
import unittest
from pathlib import Path

import numpy as np
from PIL import Image

from harness import MAIN_TITLE, DesktopTest, executable, wait_until

EXIT_TIMEOUT = 60
SHOWN_TIMEOUT = 60
BUTTON = "Save as picture…"
DIALOG = "Save as picture"
# The picture's page is 1120 of its pixels wide, its tiles 32 high.
WIDTH = 2 * 1120
TILE_HEIGHT = 2 * 32
# An unrated day's tile in the year view's look.
UNRATED = (0x1B, 0x1F, 0x1C)
# Days of one month's rows lie closer together than two months do.
MONTH_GAP = 40
TIERS = dict(re.findall(r"label: '([^']+)', color: '#([0-9a-f]{6})'",
                        (Path(__file__).parents[2] / "ui" / "tiers.js").read_text()))
TIER_RGB = {label: tuple(bytes.fromhex(color)) for label, color in TIERS.items()}

YEAR = int(time.strftime("%Y")) - 1  # a year wholly past: every day has its tile
EMPTY_YEAR = YEAR - 1
# (month, day): tier of its rating
RATED = {(3, 5): "Great", (3, 6): "Perfect", (11, 23): "Bad", (12, 31): "Excellent"}
RATINGS = {"Great": 7.5, "Perfect": 9.6, "Bad": 3.0, "Excellent": 8.8}


def diary():
    days = {f"{YEAR}-{m:02d}-{d:02d}": {
        "rating": RATINGS[tier], "clicks": 10, "secs": 3600,
        "apps": {"secret-editor": 3000}, "shot": True} for (m, d), tier in RATED.items()}
    days[f"{YEAR}-07-01"] = {"rating": None, "clicks": 4, "secs": 60, "apps": {}, "shot": False}
    return days


def runs(flags, gap=1):
    """(start, end) of each run of true values, runs closer than `gap` joined."""
    found = []
    for i in np.flatnonzero(flags):
        if found and i - found[-1][1] <= gap:
            found[-1][1] = i + 1
        else:
            found.append([i, i + 1])
    return [tuple(r) for r in found]


def tile_colours(png):
    """The colour of each day's tile by (month, day), read from the picture's
    lattice of tiles: three months across, seven days across a month, the
    rows of a month closer than the next month's; a pad cell holds no tile."""
    pixels = np.asarray(Image.open(png).convert("RGB"))
    unrated = np.all(pixels == UNRATED, axis=2)
    top = np.flatnonzero(unrated.any(axis=1))[0]
    tiles = unrated.copy()
    for rgb in TIER_RGB.values():
        tiles |= np.all(pixels == rgb, axis=2)
    tiles[:top - TILE_HEIGHT] = False  # the legend and the ribbon share the tiers' colours
    columns = runs(tiles.sum(axis=0) > TILE_HEIGHT // 2, gap=2)
    assert len(columns) == 21, f"{len(columns)} columns of tiles"
    colours = {}
    for across in range(3):
        month_columns = columns[7 * across:7 * across + 7]
        left, right = month_columns[0][0], month_columns[-1][1]
        rows = runs(tiles[:, left:right].any(axis=1), gap=2)
        months = []
        for row in rows:
            if months and row[0] - months[-1][-1][1] < MONTH_GAP:
                months[-1].append(row)
            else:
                months.append([row])
        assert len(months) == 4, f"{len(months)} months down"
        for down, weeks in enumerate(months):
            day = 0
            for y0, y1 in weeks:
                for x0, x1 in month_columns:
                    cell = pixels[y0:y1, x0:x1].reshape(-1, 3)
                    if not tiles[y0:y1, x0:x1].any():
                        continue
                    day += 1
                    values, counts = np.unique(cell, axis=0, return_counts=True)
                    colours[(3 * down + across + 1, day)] = (tuple(values[counts.argmax()]), y1 - y0)
    return colours


class PictureTest(DesktopTest):
    def setUp(self):
        super().setUp()
        self.data = self.desktop.root / "data"
        self.data.mkdir(mode=0o700)
        self.days_json = self.data / "days.json"
        self.days_json.write_text(json.dumps(diary()))

    def command(self, *args):
        env = dict(self.desktop.env, OSTREL_DATA=str(self.data))
        return subprocess.run([executable("OSTREL_EXE"), *args], env=env, capture_output=True,
                              text=True, timeout=EXIT_TIMEOUT, cwd=self.desktop.root)

    def picture(self, name, *year):
        result = self.command("--export", name, *year)
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.desktop.root / name

    def assert_year_drawn(self, png, year, rated):
        with Image.open(png) as image:
            self.assertEqual(image.format, "PNG")
            self.assertEqual(image.width, WIDTH)
        colours = tile_colours(png)
        leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
        self.assertEqual(len(colours), 366 if leap else 365)
        for (month, day), (colour, height) in colours.items():
            tier = rated.get((month, day))
            self.assertEqual(colour, TIER_RGB[tier] if tier else UNRATED, f"{month}-{day}")
            if tier:
                self.assertEqual(height, TILE_HEIGHT, f"{month}-{day}")

    def test_without_a_running_ostrel_the_diary_on_disk_is_drawn(self):
        before = self.days_json.read_text()
        with self.subTest("a year with ratings"):
            png = self.picture("year.png", "--year", str(YEAR))
            self.assert_year_drawn(png, YEAR, RATED)
        with self.subTest("a year without ratings gives its empty months"):
            png = self.picture("empty.png", "--year", str(EMPTY_YEAR))
            self.assert_year_drawn(png, EMPTY_YEAR, {})
        with self.subTest("this year when none is named"):
            png = self.picture("now.png")
            with Image.open(png) as image:
                self.assertEqual(image.width, WIDTH)
        with self.subTest("refusals"):
            result = self.command("--export", "year.csv", "--year", str(YEAR))
            self.assertEqual(result.returncode, 2)
            self.assertIn("'--year' goes with --export FILE.png", result.stderr)
            result = self.command("--export", str(self.desktop.root / "no" / "y.png"))
            self.assertEqual(result.returncode, 1)
            self.assertIn("No such file or directory", result.stderr)
        self.assertEqual(self.days_json.read_text(), before)
        self.assertEqual(self.desktop.tray_icons(), [])

    def test_a_running_ostrel_draws_from_memory(self):
        app = self.launch_ready(data=self.data)
        # What the file says now is not what the running Ostrel holds.
        self.days_json.write_text("{}")
        png = self.picture("memory.png", "--year", str(YEAR))
        self.assert_year_drawn(png, YEAR, RATED)
        self.assertTrue(app.running(), app.stderr())
        self.assertEqual(len(self.desktop.tray_icons()), 1)
        self.assertEqual(self.command("--quit").returncode, 0)
        self.assertEqual(app.wait_exit(EXIT_TIMEOUT), 0, app.stderr())

    def test_save_as_picture_in_the_year_view_writes_where_the_dialog_says(self):
        app = self.launch_ready(data=self.data, args=["--show"], env={"NO_AT_BRIDGE": None})
        self.wait_shown(MAIN_TITLE, SHOWN_TIMEOUT)
        # The picture is of the year shown: last year's, a click back.
        shown = f"{YEAR}-03-05, rating 7.5"
        def back():
            self.click_button("Previous year")
            try:
                return wait_until(lambda: shown in self.accessible_names(), 10, "")
            except AssertionError:
                return None
        wait_until(back, SHOWN_TIMEOUT, f"the year view to show {YEAR}")
        target = self.desktop.root / "home" / "chosen" / "my year.png"
        target.parent.mkdir()

        with self.subTest("cancelled"):
            self.press_for_dialog(BUTTON, DIALOG)
            self.desktop.screenshot("picture-dialog")
            self.desktop.key("Escape")
            self.wait_hidden(DIALOG)
            self.assertEqual(list(target.parent.iterdir()), [])

        with self.subTest("a path typed into the dialog"):
            self.save_through_dialog(BUTTON, DIALOG, target)
            wait_until(target.exists, 30, "the picture")
            self.assert_year_drawn(target, YEAR, RATED)

        self.assertTrue(app.running(), app.stderr())
        self.assertEqual(self.command("--quit").returncode, 0)
        self.assertEqual(app.wait_exit(EXIT_TIMEOUT), 0, app.stderr())


if __name__ == "__main__":
    unittest.main()
