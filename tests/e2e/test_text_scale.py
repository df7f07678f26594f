"""A desktop that asks for larger text: the pages are drawn larger, and the
card and the year view must still show whole. X11 desktops scale text by
setting Xft.dpi (120 for 1.25, 144 for 1.5, 192 for 2) in the X server's
resources; GTK also takes GDK_DPI_SCALE, and GDK_SCALE scales whole windows.
Each case starts a desktop of its own with that setting before Ostrel
starts, and keeps its screenshots as artefacts."""

import datetime
import json
import math
import subprocess
import unittest

from harness import (CARD_OFFSET, CARD_SIZE, LOG_TITLE, MAIN_TITLE, Desktop, Ostrel, today,
                     wait_until)

PAINT_TIMEOUT = 40  # software rendering under Xvfb is slow to first paint

# name, Xft.dpi, environment, how many screen pixels one of the page's takes
CASES = [
    ("96dpi", 96, {}, 1.0),
    ("120dpi", 120, {}, 1.25),
    ("144dpi", 144, {}, 1.5),
    ("192dpi", 192, {}, 2.0),
    ("dpi-scale-1.5", 96, {"GDK_DPI_SCALE": "1.5"}, 1.5),
    ("window-scale-2", 96, {"GDK_SCALE": "2"}, 2.0),
]

MAIN_MINIMUM = (760, 520)  # in the page's pixels
# The card inside its window and its bottom padding, in the page's pixels.
CARD_BOX = (30, 27, 380, 276)
CARD_PADDING_BOTTOM = 14
INK = (0x14, 0x17, 0x16)
CREAM = (0xD4, 0xF7, 0x8A)
CARD_BORDER = (0x46, 0x50, 0x3F)

# The year view at its minimum size, in the page's pixels: below the title
# bar and above the ribbon's lower rule the head holds the year, the figures
# and the legend; the months come between that rule and the footer.
HEAD_ROWS = (52, 335)
MONTH_ROWS = (350, 476)
FOOTER_HEIGHT = 40
# The side margin that the page keeps clear of text and bars; the last few
# pixels hold the months' scroll bar.
SIDE_MARGIN = (20, 4)
BRIGHT = 90  # any channel above this is a drawn mark, not the dark ground
COLOURFUL = 60  # spread between channels of a rated day's tile
# Marks of the months at scale 1: a month's name and weekday letters alone
# give about twice this, so it holds early in January too, when only a few
# tiles are rated.
MONTH_MARKS = 600


def close(colour, want, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(colour[:3], want))


def scaled(values, scale):
    """Halves go up, as the shell rounds."""
    return tuple(math.floor(v * scale + 0.5) for v in values)


def rated_year():
    """Every day of this year up to today rated, so that the month grids
    draw coloured tiles."""
    day = datetime.date(datetime.date.today().year, 1, 1)
    days = {}
    while day.isoformat() <= today():
        n = day.toordinal()
        days[day.isoformat()] = {"rating": float(n % 10 + 1), "clicks": n % 500, "secs": 3600,
                                 "apps": {}, "shot": False}
        day += datetime.timedelta(days=1)
    return days


def card_problems(image, scale):
    """What keeps the card from showing whole in an image of its window."""
    left, top, width, height = scaled(CARD_BOX, scale)
    right, bottom = left + width - 1, top + height - 1
    if image.width < right + 1 or image.height < bottom + 1:
        return [f"the {image.width}x{image.height} window cannot hold the card at "
                f"{left},{top} {width}x{height}"]
    problems = []

    def border_at(points):
        return any(close(image.getpixel(p), CARD_BORDER, 14) for p in points)
    middle_x, middle_y = (left + right) // 2, (top + bottom) // 2
    edges = {
        "left": [(left + d, middle_y) for d in (-1, 0, 1)],
        "right": [(right + d, middle_y) for d in (-1, 0, 1)],
        "top": [(middle_x, top + d) for d in (-1, 0, 1)],
        "bottom": [(middle_x, bottom + d) for d in (-1, 0, 1)],
    }
    problems += [f"no card border at its {name} edge" for name, points in edges.items()
                 if not border_at(points)]

    inner = range(left + round(6 * scale), right - round(6 * scale))
    cream = [(x, y) for y in range(top, bottom) for x in inner[::2]
             if close(image.getpixel((x, y)), CREAM, 12)]
    if len(cream) < 150 * scale * scale:
        return problems + ["the Save button is not shown"]
    save_bottom = max(y for _, y in cream)

    # Below the buttons: the row of hints, then the card's bottom padding.
    marked = [y for y in range(save_bottom + 1, bottom - 1)
              if any(not close(image.getpixel((x, y)), INK, 16) for x in inner)]
    if not marked:
        problems.append("no hints below the buttons")
    elif bottom - max(marked) < (CARD_PADDING_BOTTOM - 4) * scale:
        problems.append(f"the hints reach {bottom - max(marked)} px from the card's bottom edge: "
                        "cut off")
    return problems


def year_problems(image, scale):
    """What runs off the year view or is missing, in an image of its window."""
    width, height = image.size
    problems = []
    margin = range(width - round(SIDE_MARGIN[0] * scale), width - round(SIDE_MARGIN[1] * scale))

    def bright_in(rows):
        return [(x, y) for y in rows if y < height for x in margin
                if max(image.getpixel((x, y))[:3]) > BRIGHT]
    head = bright_in(range(*scaled(HEAD_ROWS, scale)))
    if head:
        problems.append(f"the figures or legend run into the right margin, first at {head[0]}")
    foot = bright_in(range(height - round(FOOTER_HEIGHT * scale), height))
    if foot:
        problems.append(f"the footer runs into the right margin, first at {foot[0]}")

    months_top, months_bottom = scaled(MONTH_ROWS, scale)
    side = round(24 * scale)
    def marked(pixel):
        return max(pixel) > BRIGHT or max(pixel) - min(pixel) > COLOURFUL
    marks = 2 * sum(1 for y in range(months_top, min(months_bottom, height))
                    for x in range(side, width - side, 2) if marked(image.getpixel((x, y))[:3]))
    if marks < MONTH_MARKS * scale * scale:
        problems.append(f"the months are not shown ({marks} marked pixels)")
    return problems


class TextScaleTest(unittest.TestCase):
    def start(self, desktop, env=None):
        data = desktop.root / "data"
        data.mkdir()
        (data / "days.json").write_text(json.dumps(rated_year()))
        app = Ostrel(desktop, data=data, env=env)
        app.wait_ready()
        # Nothing hovered: no tooltip over the months.
        desktop.run(["xdotool", "mousemove", "0", "0"])
        return app

    def wait_whole(self, desktop, title, label, problems_of):
        """Waits for the shown window of that title to pass problems_of."""
        seen = {"problems": [f"no {title} window shown"]}

        def whole():
            window = desktop.window(title)
            if window:
                seen["problems"] = problems_of(desktop.window_image(window, label))
            return window and not seen["problems"]
        try:
            wait_until(whole, PAINT_TIMEOUT, f"{label} to show whole")
        except AssertionError:
            self.fail(f"{label}: {'; '.join(seen['problems'])}")

    def wait_card_whole(self, desktop, scale, label="card"):
        self.wait_whole(desktop, LOG_TITLE, label, lambda image: card_problems(image, scale))

    def put_card_away(self, desktop):
        """So that it does not cover the year view."""
        desktop.press_shortcut()
        wait_until(lambda: desktop.window(LOG_TITLE) is None, 10, "the card to be hidden")

    def check_card(self, desktop, scale):
        desktop.press_shortcut()
        card = wait_until(lambda: desktop.window(LOG_TITLE), 20, "the card")
        try:
            self.wait_card_whole(desktop, scale)
            want_size = scaled(CARD_SIZE, scale)
            self.assertEqual((card.width, card.height), want_size, "the card's window size")
            left, top, width, height = desktop.work_area()
            offset = tuple(math.trunc(v * scale) for v in CARD_OFFSET)
            self.assertEqual((card.x, card.y), (left + width - want_size[0] + offset[0],
                                                top + height - want_size[1] + offset[1]),
                             "the card's place")
        finally:
            self.put_card_away(desktop)

    def wait_year_minimum(self, desktop, scale):
        want = scaled(MAIN_MINIMUM, scale)
        wait_until(lambda: (lambda w: w and (w.width, w.height) == want)(
            desktop.window(MAIN_TITLE)), 10, f"the year view at its minimum size {want}")
        self.wait_whole(desktop, MAIN_TITLE, "year-minimum",
                        lambda image: year_problems(image, scale))

    def check_year_view(self, desktop, scale):
        Ostrel(desktop, label="second").wait_exit(20)
        window = wait_until(lambda: desktop.window(MAIN_TITLE), 20, "the year view")
        left, top, width, height = desktop.work_area()
        self.assertTrue(window.width <= width and window.height <= height,
                        f"the year view opens at {window.width}x{window.height}, larger than "
                        f"the {width}x{height} work area")
        # Asked for less, the window stops at its minimum size.
        desktop.run(["xdotool", "windowsize", window.id, "200", "200"])
        self.wait_year_minimum(desktop, scale)

    def test_the_card_and_the_year_view_show_whole_at_each_text_scale(self):
        for name, dpi, env, scale in CASES:
            # One desktop at a time: each is stopped, Ostrel with it, before
            # the next starts.
            desktop = Desktop(f"text-scale-{name}")
            try:
                subprocess.run(["xrdb", "-merge"], input=f"Xft.dpi: {dpi}\n", text=True,
                               env=desktop.env, check=True, timeout=10)
                app = self.start(desktop, env)
                with self.subTest(name, window="card"):
                    self.check_card(desktop, scale)
                with self.subTest(name, window="year view"):
                    self.check_year_view(desktop, scale)
                self.assertTrue(app.running(), app.stderr())
            finally:
                desktop.stop()

    def test_a_text_scale_changed_while_running_reaches_the_shown_windows(self):
        """Desktops change the text scale through their settings manager
        (XSETTINGS), which GTK and WebKit follow at once."""
        desktop = Desktop("text-scale-changed")
        self.addCleanup(desktop.stop)
        settings = desktop.spawn([desktop.probe, "xsettings", "96"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        self.assertEqual(settings.stdout.readline().strip(), "ready")

        def set_dpi(dpi):
            settings.stdin.write(f"{dpi}\n")
            settings.stdin.flush()
        app = self.start(desktop)

        desktop.press_shortcut()
        wait_until(lambda: desktop.window(LOG_TITLE), 20, "the card")
        self.wait_card_whole(desktop, 1.0, "card-before")
        set_dpi(144)
        # The shown card grows where it is; its next opening places it anew.
        self.wait_card_whole(desktop, 1.5, "card-after")
        self.put_card_away(desktop)
        self.check_card(desktop, 1.5)

        set_dpi(96)
        self.check_year_view(desktop, 1.0)
        set_dpi(120)
        self.wait_year_minimum(desktop, 1.25)
        self.assertTrue(app.running(), app.stderr())


if __name__ == "__main__":
    unittest.main()
