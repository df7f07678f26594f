"""A past day in the real application: open the year view, open yesterday in
the day panel with the keyboard, see its snapshot large, rate it on the card,
and find the rating in days.json under yesterday's key."""

import datetime
import json
import time
import unittest

from PIL import Image

from harness import LOG_TITLE, MAIN_TITLE, DesktopTest, today, wait_until

PAINT_TIMEOUT = 40  # software rendering under Xvfb is slow to first paint
INK = (0x14, 0x17, 0x16)
CREAM = (0xD4, 0xF7, 0x8A)
MONTHS_TOP = 350  # below the skyline, where the month grids begin
HEADER_POINT = (400, 20)
# The stand-in snapshot: a colour no part of the pages uses.
SNAPSHOT_COLOUR = (0xC0, 0x3C, 0xA0)
# The tooltip's picture area is 290 by 136 at most; the panel's is far larger.
TOOLTIP_PICTURE = 290 * 136
NUMBER_BAND = (140, 75, 300, 140)  # around the card's big number (window pixels)
GREAT = (0xC2, 0xDC, 0x82)  # the colour of the 7.0 an unrated day's card starts at


def close(colour, want, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour[:3], want))


def days_ago(n):
    return (datetime.date.today() - datetime.timedelta(days=n)).isoformat()


def yesterday():
    return days_ago(1)


def today_outline(image):
    """Left, right and top of today's accent outline in the month grids: the
    first row below the skyline with a long run of the accent colour."""
    for y in range(MONTHS_TOP, image.height - 60):
        run = [x for x in range(image.width) if close(image.getpixel((x, y)), CREAM, 12)]
        if len(run) >= 30:
            return run[0], run[-1], y
    return None


def cream_box(image):
    """The bounding box of the accent colour at full strength: the scrim under
    the panel dims every other use of it."""
    pixels = [(i % image.width, i // image.width) for i, p in enumerate(image.getdata())
              if close(p, CREAM, 12)]
    if not pixels:
        return None
    xs = [x for x, _ in pixels]
    ys = [y for _, y in pixels]
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def record(**fields):
    return {"rating": None, "clicks": 0, "secs": 0, "apps": {}, "shot": False, **fields}


class PanelTest(DesktopTest):
    def setUp(self):
        super().setUp()
        self.data = self.desktop.root / "data"
        shots = self.data / "shots"
        shots.mkdir(parents=True)
        days = {
            yesterday(): record(clicks=1200, secs=18000, shot=True,
                                apps={"firefox": 9000, "Code": 6000, "Slack": 3000}),
            today(): record(clicks=3, secs=60),
            # One rated day, so that the year view opens on this month.
            days_ago(3): record(rating=6.0),
        }
        (self.data / "days.json").write_text(json.dumps(days, separators=(",", ":")))
        Image.new("RGB", (640, 360), SNAPSHOT_COLOUR).save(shots / f"{yesterday()}.jpg", quality=90)

    def snapshot_box(self, window, label):
        """The bounding box of the snapshot's colour in the window, once it
        covers more than the tooltip ever could."""
        def shown():
            image = self.desktop.window_image(window, label)
            pixels = [(i % image.width, i // image.width) for i, p in enumerate(image.getdata())
                      if close(p, SNAPSHOT_COLOUR)]
            if len(pixels) <= TOOLTIP_PICTURE:
                return None
            xs = [x for x, _ in pixels]
            ys = [y for _, y in pixels]
            return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
        return wait_until(shown, PAINT_TIMEOUT, f"the panel's snapshot ({label})")

    def test_open_a_past_day_and_rate_it(self):
        app = self.launch_ready(data=self.data)
        self.desktop.run(["xdotool", "mousemove", "0", "0"])
        self.launch(label="second").wait_exit(20)
        window = self.wait_shown(MAIN_TITLE)
        wait_until(lambda: close(self.desktop.window_image(window, "year").getpixel(HEADER_POINT), INK, 6),
                   PAINT_TIMEOUT, "the year view to be painted")
        # Today's tile, found by its accent outline, opens today's day; the
        # left arrow steps to yesterday, whose snapshot shows large.
        # The months arrive moving; the outline must stand still first.
        seen = []

        def outline_still():
            seen.append(today_outline(self.desktop.window_image(window, "year")))
            return seen[-1] if len(seen) > 1 and seen[-1] and seen[-1] == seen[-2] else None
        left, right, top = wait_until(outline_still, PAINT_TIMEOUT, "today's outline, still")
        self.desktop.click(window.x + (left + right) // 2, window.y + top + 16)
        time.sleep(1)
        self.desktop.run(["xdotool", "mousemove", "0", "0"])
        self.desktop.key("Left")
        left, top, width, height = self.snapshot_box(window, "panel-1120x760")
        self.assertEqual(width, 640, "a 640-pixel snapshot shows at its own size")
        self.assertAlmostEqual(width / height, 640 / 360, delta=0.02)

        self.desktop.run(["xdotool", "windowsize", window.id, "760", "520"])
        small = wait_until(lambda: self.desktop.window(MAIN_TITLE)
                           if self.desktop.window(MAIN_TITLE).width == 760 else None,
                           10, "the main window at its smallest")
        time.sleep(1)
        left, top, width, height = self.snapshot_box(small, "panel-760x520")
        self.assertLess(width, 640, "scaled down to fit the smallest window")
        self.assertAlmostEqual(width / height, 640 / 360, delta=0.02)
        self.assertTrue(left >= 0 and top >= 0 and left + width <= 760 and top + height <= 520)

        # The rate button is the one thing in the accent colour not dimmed.
        button = cream_box(self.desktop.window_image(small, "panel-rate"))
        self.desktop.click(small.x + button[0] + button[2] // 2, small.y + button[1] + button[3] // 2)
        card = self.wait_shown(LOG_TITLE)

        def drawn():
            image = self.desktop.window_image(card, "card")
            left, top, right, bottom = NUMBER_BAND
            number = [image.getpixel((x, y)) for x in range(left, right, 2)
                      for y in range(top, bottom, 2)]
            return sum(1 for p in number if close(p, GREAT, 10)) > 50
        wait_until(drawn, PAINT_TIMEOUT, "the card to show the day at 7.0")
        self.desktop.key("8")

        def stored():
            days = app.days()
            return days if days.get(yesterday(), {}).get("rating") == 8.0 else None
        days = wait_until(stored, 10, "yesterday's rating in days.json")
        self.assertEqual(days[yesterday()]["clicks"], 1200, "the rest of the day is kept")
        self.assertIsNone(days[today()]["rating"], "today is not rated")
        self.assertIn(f'"{yesterday()}":{{"rating":8.0,', app.days_text())
        self.wait_hidden(LOG_TITLE)
        self.assertTrue(app.running(), app.stderr())


if __name__ == "__main__":
    unittest.main()
