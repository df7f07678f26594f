"""The look as the real application draws it with WebKitGTK: the sheets,
fonts and snapshots reach the pages through the app's own origin, and
screenshots of a realistic year and of the card are kept for looking at."""

import json
import subprocess
import time
import unittest
from pathlib import Path

from PIL import Image

from harness import LOG_TITLE, MAIN_TITLE, DesktopTest, today, wait_until

PAGES_TESTS = Path(__file__).resolve().parent.parent / "pages"
TODAY_RATING = 8.6
PAINT_TIMEOUT = 40  # software rendering under Xvfb is slow to first paint

# Flat theme colours, as they should come out on screen.
INK = (0x14, 0x17, 0x16)
CREAM = (0xD4, 0xF7, 0x8A)
CARD_BORDER = (0x46, 0x50, 0x3F)
# The stand-in snapshot: a colour no part of the pages uses.
SNAPSHOT_COLOUR = (0xC0, 0x3C, 0xA0)

# Where the flat look puts things inside the main window (window pixels).
HEADER_POINT = (400, 20)
PRIMARY_PATCH = (74, 184, 8, 8)  # the left padding of "Log today"
YEAR_BAND = (60, 76, 300, 132)  # left, top, right, bottom around the big year
MONTHS_TOP = 350  # below the skyline
NUMBER_BAND = (140, 75, 300, 140)  # around the card's big number (window pixels)
# Hanken Grotesk sets the year about 127 px wide; a stand-in face (DejaVu
# Sans, the system's sans-serif) needs about 161 px for the same four digits.
YEAR_WIDTH_MAX = 140
YEAR_WIDTH_MIN = 110


def close(colour, want, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(colour[:3], want))


def realistic_days():
    """The year the page tests draw, up to today, with today rated and
    pictured, written in the full form days.json keeps."""
    script = (
        "import { realisticYear } from './style-data.js';"
        f"const days = realisticYear({today()[:4]}, '{today()}');"
        "process.stdout.write(JSON.stringify(days));"
    )
    out = subprocess.run(["node", "--input-type=module", "-e", script], cwd=PAGES_TESTS,
                         capture_output=True, text=True, check=True, timeout=30).stdout
    days = {}
    for key, day in json.loads(out).items():
        days[key] = {"rating": day.get("rating"), "clicks": day["clicks"], "secs": day["secs"],
                     "apps": day["apps"], "shot": False}
    days[today()].update(rating=TODAY_RATING, shot=True)
    return days


def lift_of(rating):
    """The colour the pages write a rating in, from their own tier table."""
    script = (
        "import { tierFor } from '../../ui/tiers.js';"
        f"process.stdout.write(tierFor({rating}).lift);"
    )
    out = subprocess.run(["node", "--input-type=module", "-e", script], cwd=PAGES_TESTS,
                         capture_output=True, text=True, check=True, timeout=30).stdout
    return tuple(int(out[i:i + 2], 16) for i in (1, 3, 5))


def year_width(image):
    """Width of the bright text inside the band that holds the big year."""
    left, top, right, bottom = YEAR_BAND
    columns = [x for x in range(left, right)
               if any(sum(image.getpixel((x, y))[:3]) > 600 for y in range(top, bottom))]
    return columns[-1] - columns[0] + 1 if columns else 0


def cream_edge(image):
    """Top edge of today's outline in the month grids: the first row with a
    long run of cream. Returns (left, right, y) or None."""
    width, height = image.size
    for y in range(MONTHS_TOP, height - 60):
        run = [x for x in range(width) if close(image.getpixel((x, y)), CREAM, 12)]
        if len(run) >= 30:
            return run[0], run[-1], y
    return None


class LookTest(DesktopTest):
    def setUp(self):
        super().setUp()
        self.data = self.desktop.root / "data"
        shots = self.data / "shots"
        shots.mkdir(parents=True)
        (self.data / "days.json").write_text(json.dumps(realistic_days(), separators=(",", ":")))
        Image.new("RGB", (640, 360), SNAPSHOT_COLOUR).save(shots / f"{today()}.jpg", quality=90)

    def window_image(self, window, label):
        return self.desktop.window_image(window, label)

    def wait_year_drawn(self, window, label):
        """The page is painted in its own fonts: the header has the flat ground
        and the big year is set at Hanken Grotesk's width."""
        def drawn():
            image = self.window_image(window, label)
            ready = close(image.getpixel(HEADER_POINT), INK) and year_width(image) > 0
            return image if ready else None
        return wait_until(drawn, PAINT_TIMEOUT, "the year view to be painted")

    def test_year_view_and_tooltip(self):
        app = self.launch_ready(data=self.data)
        # The pointer stays off the window, so no tile shows its hover outline.
        self.desktop.run(["xdotool", "mousemove", "0", "0"])
        self.launch(label="second").wait_exit(20)
        window = self.wait_shown(MAIN_TITLE)
        image = self.wait_year_drawn(window, "year-1120x760")

        width = year_width(image)
        self.assertTrue(YEAR_WIDTH_MIN <= width <= YEAR_WIDTH_MAX,
                        f"the year is {width} px wide: not set in Hanken Grotesk")
        left, top, w, h = PRIMARY_PATCH
        patch = [image.getpixel((x, y)) for x in range(left, left + w) for y in range(top, top + h)]
        self.assertTrue(all(close(p, CREAM) for p in patch), patch[:3])

        # The months arrive staggered and the view then settles on this month,
        # so today's tile can take a moment to stand still on screen.
        edge = wait_until(lambda: cream_edge(self.window_image(window, "year-1120x760")),
                          PAINT_TIMEOUT, "today's outline on screen")
        tile_left, tile_right, tile_top = edge
        point = (window.x + (tile_left + tile_right) // 2, window.y + tile_top + 18)
        self.desktop.run(["xdotool", "mousemove", str(point[0]), str(point[1])])

        def pictured():
            shown = self.window_image(window, "year-tooltip")
            pixels = shown.getdata()
            return sum(1 for p in pixels if close(p, SNAPSHOT_COLOUR, 24)) > 5000
        wait_until(pictured, PAINT_TIMEOUT, "the tooltip with today's snapshot")

        self.desktop.run(["xdotool", "mousemove", "0", "0"])
        self.desktop.run(["xdotool", "windowsize", window.id, "950", "760"])
        narrow = wait_until(lambda: self.desktop.window(MAIN_TITLE)
                            if self.desktop.window(MAIN_TITLE).width == 950 else None,
                            10, "the main window at 950 px")
        time.sleep(2)
        self.window_image(narrow, "year-950x760")
        self.assertTrue(app.running(), app.stderr())

    def test_quick_log_card(self):
        app = self.launch_ready(data=self.data)
        self.desktop.press_shortcut()
        window = self.wait_shown(LOG_TITLE)
        accent = lift_of(TODAY_RATING)

        def drawn():
            image = self.window_image(window, "card")
            # The script has painted today's rating in its tier's colour.
            left, top, right, bottom = NUMBER_BAND
            number = [image.getpixel((x, y)) for x in range(left, right, 2)
                      for y in range(top, bottom, 2)]
            ready = sum(1 for p in number if close(p, accent, 10)) > 50
            return image if ready else None
        image = wait_until(drawn, PAINT_TIMEOUT, "the card to show today's rating")
        # Inside the card, clear of its texts; then its left border.
        self.assertTrue(close(image.getpixel((40, 120)), INK), image.getpixel((40, 120)))
        self.assertTrue(close(image.getpixel((30, 150)), CARD_BORDER, 10),
                        image.getpixel((30, 150)))
        self.assertTrue(app.running(), app.stderr())


if __name__ == "__main__":
    unittest.main()
