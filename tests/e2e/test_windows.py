"""The card and the main window as a user handles them with keys, the pointer
and the tray."""

import os
import signal
import time
import unittest
from pathlib import Path

from harness import (CARD_OFFSET, CARD_SIZE, LOG_TITLE, MAIN_TITLE, SCREEN, TRAY_HEIGHT, WHITE,
                     DesktopTest, wait_until)

ROUNDS = 5
SCRIPT_SETTLE = 0.5  # the page's script runs a moment after its first paint
EXIT_TIMEOUT = 15
MOVED = (200, 150, 900, 600)  # x, y, width, height the user gives the main window
GRAB = 2  # pixels inside an edge where the drag starts
DRAG = (100, 50)
ICONS = Path(__file__).resolve().parents[2] / "icons"
A11Y_TIMEOUT = 60
LIT = 0.01  # the hover's lift of the button's mean brightness is about 0.04


def settled_value(read):
    """A condition that holds, with the value, once two reads agree."""
    last = []

    def check():
        value = read()
        agreed = bool(last) and abs(value - last[-1]) < LIT / 4
        last.append(value)
        return value if agreed else None
    return check


def frame(window):
    return (window.x, window.y, window.width, window.height)


class CardKeysTest(DesktopTest):
    def test_escape_puts_the_card_away_every_time(self):
        self.launch_ready()
        for round_ in range(ROUNDS):
            with self.subTest(round=round_):
                self.desktop.press_shortcut()
                card = self.wait_shown(LOG_TITLE)
                if round_ == 0:
                    # Keys pressed before the page has loaded reach nobody.
                    self.wait_painted(card, "escape-first")
                    time.sleep(SCRIPT_SETTLE)
                self.desktop.activate(card)
                self.desktop.key("Escape")
                self.wait_hidden(LOG_TITLE, timeout=5)


class CardMarginTest(DesktopTest):
    """openbox on Xvfb runs no compositing manager: the card's see-through
    margin has to show the white root window behind it, not black."""

    def test_the_margin_shows_what_lies_behind_the_card(self):
        self.launch_ready()
        self.desktop.press_shortcut()
        card = self.wait_shown(LOG_TITLE)
        self.wait_painted(card, "card-margin")

        def margin_is_white():
            shot = self.desktop.screenshot("card-margin")
            patches = [(card.x + 4, card.y + 4), (card.x + CARD_SIZE[0] - 12, card.y + 12),
                       (card.x + 4, card.y + CARD_SIZE[1] // 2)]
            return all(self.desktop.region_mean(shot, x, y, 6, 6) > WHITE for x, y in patches)
        wait_until(margin_is_white, 10, "the margin to show the white root window")


class MainWindowTest(DesktopTest):
    def show_main(self):
        self.desktop.click_tray_icon()
        return self.wait_shown(MAIN_TITLE)

    def wait_frame(self, want):
        def there():
            window = self.desktop.window(MAIN_TITLE)
            return window if window and frame(window) == want else None
        try:
            return wait_until(there, 5, f"the main window at {want}")
        except AssertionError:
            window = self.desktop.window(MAIN_TITLE)
            raise AssertionError(f"the main window is at {window and frame(window)}, "
                                 f"not at {want}") from None

    def test_the_main_window_comes_back_where_the_user_left_it(self):
        app = self.launch_ready()
        window = self.show_main()
        x, y, width, height = MOVED
        self.desktop.run(["xdotool", "windowmove", window.id, str(x), str(y),
                          "windowsize", window.id, str(width), str(height)])
        self.wait_frame(MOVED)

        self.desktop.click_tray_icon()
        self.wait_hidden(MAIN_TITLE)
        self.assertEqual(frame(self.show_main()), MOVED, "shown again from the tray")

        # The page's own hide button is another way away.
        self.desktop.click_tray_icon()
        self.wait_hidden(MAIN_TITLE)
        os.kill(app.pid, signal.SIGTERM)
        self.assertEqual(app.wait_exit(EXIT_TIMEOUT), 0, app.stderr())

        self.launch_ready(label="second-run")
        self.assertEqual(frame(self.show_main()), MOVED, "shown in the next run")
        self.desktop.screenshot("main-kept-place")

    def test_hidden_to_tray_the_close_button_comes_back_unlit(self):
        """A window hidden under the pointer gets its leave where the pointer
        was, inside the page: taken as it came, the page would still hold the
        pointer over "Hide to tray" when the window comes back, and show the
        button lit, with its tooltip, wherever the pointer really is."""
        self.launch_ready(args=["--show"], env={"NO_AT_BRIDGE": None})
        self.wait_shown(MAIN_TITLE)
        x, y, width, height = wait_until(self.close_button_box, A11Y_TIMEOUT,
                                         "the Hide to tray button")
        middle = (x + width // 2, y + height // 2)
        self.desktop.run(["xdotool", "mousemove", "0", "0"])

        def shade(label):
            return self.desktop.region_mean(self.desktop.screenshot(label), x, y, width, height)
        unlit = wait_until(settled_value(lambda: shade("close-unlit")), 10, "the button at rest")
        self.desktop.run(["xdotool", "mousemove", *map(str, middle)])
        lit = wait_until(lambda: (v := shade("close-lit")) > unlit + LIT and v, 10,
                         "the button lit under the pointer")

        self.desktop.click(*middle)
        self.wait_hidden(MAIN_TITLE)
        self.show_main()
        try:
            wait_until(lambda: shade("close-back") < unlit + LIT, 5, "the button unlit")
        except AssertionError:
            self.fail(f"the button came back lit: {shade('close-back'):.4f}, "
                      f"at rest {unlit:.4f}, under the pointer {lit:.4f}")

    def close_button_box(self):
        found = [int(n) for n in self.accessible_names("Hide to tray").split()]
        return found if len(found) == 4 and found[2] > 0 else None

    def test_edges_and_corners_resize_with_their_cursor(self):
        self.launch_ready()
        start = self.show_main()
        x, y, width, height = frame(start)
        dx, dy = DRAG
        cases = [
            # where the drag starts, the cursor there, how far it goes, the frame after it
            ("right edge", (x + width - GRAB, y + height // 2), "e-resize", (dx, 0),
             (x, y, width + dx, height)),
            ("bottom-right corner", (x + width + dx - GRAB, y + height - GRAB), "se-resize",
             (dx, dy), (x, y, width + 2 * dx, height + dy)),
            ("left edge near the top", (x + GRAB, y + 10), "nw-resize", (dx, dy),
             (x + dx, y + dy, width + dx, height)),
        ]
        for name, (px, py), cursor, (mx, my), after in cases:
            with self.subTest(name):
                wait_until(lambda: self.hover(px, py) == cursor, 5, f"the {cursor} cursor")
                self.drag((px + mx, py + my), after)
        # Back inside the page, the page's own cursor returns.
        self.desktop.run(["xdotool", "mousemove", str(x + 400), str(y + 400)])
        wait_until(lambda: not self.cursor().endswith("-resize"), 5, "the page's cursor")

    def drag(self, end, want):
        """Presses where the pointer is and moves to end until the frame is
        want, then lets go. The window manager takes the pointer once Ostrel, maybe still
        busy with its first draw, has asked it to, and never sees a move made
        before then: the pointer keeps moving, as a hand's would."""
        self.desktop.run(["xdotool", "mousedown", "1"])
        try:
            def followed():
                self.desktop.run(["xdotool", "mousemove", str(end[0] - 1), str(end[1]),
                                  "mousemove", str(end[0]), str(end[1])])
                window = self.desktop.window(MAIN_TITLE)
                return window is not None and frame(window) == want
            wait_until(followed, 5, f"the main window to follow the drag to {want}")
        finally:
            self.desktop.run(["xdotool", "mouseup", "1"])
        self.wait_frame(want)

    def cursor(self):
        return self.desktop.run([self.desktop.probe, "cursor"]).stdout.split(" ")[0]

    def hover(self, x, y):
        """The cursor with the pointer at x, y, come from a pixel beside it: the
        strips along the edges follow a resize a moment after the frame, and
        moving again asks for the cursor of what lies there by then."""
        self.desktop.run(["xdotool", "mousemove", str(x - 1), str(y), "mousemove", str(x), str(y)])
        return self.cursor()


def icon_pixels(png):
    """The picture as _NET_WM_ICON holds it: its size, then one ARGB number a pixel."""
    from PIL import Image
    with Image.open(png) as image:
        rgba = image.convert("RGBA")
        return [*rgba.size, *((a << 24) | (r << 16) | (g << 8) | b for r, g, b, a in rgba.getdata())]


def sizes(icon):
    found = []
    while len(icon) >= 2:
        found.append((icon[0], icon[1]))
        icon = icon[2 + icon[0] * icon[1]:]
    return found


class WindowIconTest(DesktopTest):
    def icon_of(self, window):
        out = self.desktop.run(["xprop", "-id", window.id, "-notype", "-f", "_NET_WM_ICON", "32c",
                                "_NET_WM_ICON"], check=False).stdout
        if "=" not in out:
            return None
        return [int(n) for n in out.split("=", 1)[1].replace(",", " ").split()]

    def test_both_windows_carry_the_application_icon(self):
        """A taskbar shows the icon a window carries; a window without one
        gets the desktop's generic icon."""
        want = icon_pixels(ICONS / "32x32.png") + icon_pixels(ICONS / "128x128.png")
        self.launch_ready()
        self.desktop.click_tray_icon()
        main = self.wait_shown(MAIN_TITLE)
        self.desktop.press_shortcut()
        card = self.wait_shown(LOG_TITLE)
        for window in (main, card):
            with self.subTest(window.title):
                icon = self.icon_of(window)
                self.assertIsNotNone(icon, "no _NET_WM_ICON")
                self.assertEqual(sizes(icon), [(32, 32), (128, 128)])
                self.assertTrue(icon == want, "the pixels are not those of icons/*.png")


class NoWorkAreaTest(DesktopTest):
    """A desktop whose window manager publishes no work area, as i3 does:
    here none at all, with trayer as the dock at the bottom."""

    window_manager = False

    def test_the_card_stays_clear_of_the_docks_band(self):
        self.assertIsNone(self.desktop.work_area())
        self.launch_ready()
        self.desktop.press_shortcut()
        card = self.wait_shown(LOG_TITLE)
        self.desktop.screenshot("card-above-the-dock")
        self.assertEqual((card.x, card.y),
                         (SCREEN[0] - CARD_SIZE[0] + CARD_OFFSET[0],
                          SCREEN[1] - TRAY_HEIGHT - CARD_SIZE[1] + CARD_OFFSET[1]))


if __name__ == "__main__":
    unittest.main()
