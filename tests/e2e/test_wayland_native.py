"""Ostrel on a Wayland session without Xwayland: its windows go through GTK's
Wayland backend. On headless sway (as an ordinary user) `ostrel --log` brings
the card up as a layer surface at the bottom-right corner, clear of a panel at
the bottom; a key typed into it rates the day; the tray icon is a
StatusNotifierItem whose activation brings the year view, a window of its
own; Quit ends it. On Mutter, which has no layer shell, the card is an
ordinary window where Mutter puts a new one: across the middle."""

import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

from PIL import Image

from harness import (CARD_OFFSET, CARD_SIZE, MAIN_TITLE, Desktop, executable, spawn_logged,
                     stop_group, today, wait_until)
from sway import SCREEN, SwaySession

ARTEFACTS = Path(os.environ.get("OSTREL_ARTEFACTS", "artefacts/e2e"))
START_TIMEOUT = 30
EXIT_TIMEOUT = 15
SHOW_TIMEOUT = 15
# Long enough for a rating to reach days.json before the key is typed again.
KEY_RETRY = 2
# How long wtype's keyboard is there before its key: time for the program to
# take it up. Typed at once, one key in two was lost on an idle machine.
KEYBOARD_TAKEN_UP_MS = 300
PANEL_HEIGHT = 40
# Where the page draws the card inside its window.
CARD_MARGIN = (30, 27)
# A corner of the card may be drawn a pixel off its box (its border's antialiasing).
SLACK = 2
NEAR_BLACK = 24
# Longer than the card's arrival, a movement of 0.42 s.
ARRIVAL = 0.6
# Brighter than the card's shadow on the black background, darker than the card.
DRAWN = 12
SNI_DOUBLE = str(Path(__file__).resolve().parent / "sni_double.py")
WATCHER = "org.kde.StatusNotifierWatcher"
# Mutter's window on the X screen when nested, at its top-left corner.
NESTED_OUTPUT = (800, 600)
# The card's first showing waits for the day's picture, which Mutter does not give.
MUTTER_SHOW_TIMEOUT = 30
# sway's own bar, docked at the bottom: it reserves its height as panels do.
PANEL = ["bar {", "  position bottom", f"  height {PANEL_HEIGHT}",
         "  colors {", "    background #203040", "  }", "}"]


def drawn_box(image, drawn, middle):
    """Left, top, right and bottom (exclusive) of the drawn pixels along the
    row and the column through middle, or None when there are none."""
    width, height = image.size
    row = [x for x in range(width) if drawn(image.getpixel((x, middle[1])))]
    column = [y for y in range(height) if drawn(image.getpixel((middle[0], y)))]
    if not row or not column:
        return None
    return row[0], column[0], row[-1] + 1, column[-1] + 1


def card_not_backdrop(pixel):
    """Mutter's own backdrop is blue, and so is the card's shadow where it
    falls on it, only darker, down to all but black next to the card's
    edge, where a step of one in a channel decides the hue. The card's greys
    lean green and are never that dark."""
    red, green, blue = pixel
    return max(red, green) >= blue and red + green + blue >= NEAR_BLACK


def settled(read_box):
    """A condition that holds, with the box, once reads have agreed for
    longer than the card's arrival lasts: a compositor slowed by a busy
    machine may show one frame of the movement twice."""
    last = {"box": None, "since": 0.0}

    def check():
        box = read_box()
        if box != last["box"]:
            last.update(box=box, since=time.monotonic())
            return None
        return box if box is not None and time.monotonic() - last["since"] >= ARRIVAL else None
    return check


class NativeWaylandTest(unittest.TestCase):
    def start_session(self, name):
        self.session = SwaySession(name, xwayland=False, config=PANEL)
        self.addCleanup(self.session.stop)
        self.assertNotIn("DISPLAY", self.session.env)
        self.data = self.session.mkdir(self.session.root / "data")
        # A desktop's StatusNotifier watcher with a host, as waybar would bring.
        self.session.spawn([sys.executable, SNI_DOUBLE, "watcher", "--host"],
                           stdout=subprocess.DEVNULL)
        wait_until(lambda: self.bus_call(WATCHER, "/StatusNotifierWatcher",
                                         "org.freedesktop.DBus.Peer.Ping").returncode == 0,
                   START_TIMEOUT, "the StatusNotifier watcher")

    def bus_call(self, name, path, method, *args):
        """A call on the session's bus, as its user: the bus lets no one else in."""
        return self.session.run(["gdbus", "call", "--session", "--dest", name,
                                 "--object-path", path, "--method", method, *args], check=False)

    def tray_items(self):
        listed = self.bus_call(WATCHER, "/StatusNotifierWatcher",
                               "org.freedesktop.DBus.Properties.Get", WATCHER,
                               "RegisteredStatusNotifierItems")
        return re.findall(r"'([^'/]+)/", listed.stdout) if listed.returncode == 0 else []

    def start(self, place, env, label, args=()):
        process = spawn_logged(place, [executable("OSTREL_EXE"), *args], env, label)
        self.addCleanup(stop_group, process)
        return process

    def launch(self, label, args=(), env=None):
        env = dict(self.session.env, OSTREL_DATA=str(self.data), **(env or {}))
        return self.start(self.session, env, label, args)

    def ask(self, label, *args):
        process = self.launch(label, args)
        self.assertEqual(process.wait(EXIT_TIMEOUT), 0, process.stderr_text())

    def screen(self):
        """The output as grim reads it; the last one is kept as an artefact."""
        path = self.session.root / "screen.png"
        self.session.run(["grim", str(path)])
        ARTEFACTS.mkdir(parents=True, exist_ok=True)
        shutil.copy(path, ARTEFACTS / f"wayland-native-{self.session.name}.png")
        with Image.open(path) as image:
            return image.convert("RGB")

    def card_box(self):
        above_panel = self.screen().crop((0, 0, SCREEN[0], SCREEN[1] - PANEL_HEIGHT))
        return drawn_box(above_panel, lambda pixel: max(pixel) > DRAWN, self.expected_middle)

    @property
    def expected_box(self):
        # The window sits past the free area's corner by the card's offsets;
        # the free area ends at the panel.
        right = SCREEN[0] + CARD_OFFSET[0] - CARD_MARGIN[0]
        bottom = SCREEN[1] - PANEL_HEIGHT + CARD_OFFSET[1] - CARD_MARGIN[1]
        return (right - CARD_SIZE[0] + 2 * CARD_MARGIN[0],
                bottom - CARD_SIZE[1] + 2 * CARD_MARGIN[1], right, bottom)

    @property
    def expected_middle(self):
        left, top, right, bottom = self.expected_box
        return (left + right) // 2, (top + bottom) // 2

    def test_card_on_the_layer_shell_rates_the_day(self):
        cases = [
            # how the X display is missing, the environment Ostrel starts with
            ("not named", {}),
            ("named but not there", {"DISPLAY": ":9999"}),
        ]
        for name, env in cases:
            with self.subTest(name):
                self.start_session(name.replace(" ", "-"))
                self.check_card_year_view_and_quit(self.launch("ostrel", env=env))
                self.session.stop()

    def check_card_year_view_and_quit(self, app):
        wait_until(lambda: "Wayland (sway)" in app.stderr_text() or app.poll() is not None,
                   START_TIMEOUT, "Ostrel to say what the session gives")
        self.assertIsNone(app.poll(), app.stderr_text())

        self.ask("log", "--log")
        box = wait_until(settled(self.card_box), SHOW_TIMEOUT, "the card to settle on screen")
        # Its bottom edge is left out: the card rises as it arrives, and a faint
        # trail of its way up may stay below it on this compositor.
        for edge, (seen, expected) in zip(("left", "top", "right"), zip(box, self.expected_box)):
            self.assertLessEqual(abs(seen - expected), SLACK, f"the card's {edge} edge: {box}")
        # A layer surface is none of the windows sway tiles or floats.
        self.assertEqual(self.session.views(), [])

        # The card takes the keyboard as it comes up: a digit rates the day.
        self.typed = -KEY_RETRY
        wait_until(self.rated_by_key, SHOW_TIMEOUT, "today's rating 8.0 in days.json")
        wait_until(lambda: self.card_box() is None, SHOW_TIMEOUT,
                   "the card to go once the day is rated")

        # The tray's left click.
        (item,) = wait_until(self.tray_items, START_TIMEOUT, "Ostrel's StatusNotifierItem")
        activated = self.bus_call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate",
                                  "0", "0")
        self.assertEqual(activated.returncode, 0, activated.stderr)
        main = self.session.wait_view(MAIN_TITLE)
        self.assertEqual(main["shell"], "xdg_shell")
        self.assertEqual(main["pid"], app.pid)

        self.ask("quit", "--quit")
        self.assertEqual(app.wait(EXIT_TIMEOUT), 0, app.stderr_text())
        self.assertEqual(self.rating(), 8.0)
        self.assertNotIn("CRITICAL", app.stderr_text())
        self.assertNotIn("WARNING", app.stderr_text())

    def rated_by_key(self):
        """Types 8 until the day has that rating. The session has no keyboard
        but the one each wtype brings and takes away again, and a key that
        reaches the seat before the program has taken up the new keyboard is
        lost: wtype waits before it types, and types again if it was."""
        if self.rating() == 8.0:
            return True
        if time.monotonic() - self.typed >= KEY_RETRY:
            self.session.run(["wtype", "-s", str(KEYBOARD_TAKEN_UP_MS), "8"])
            self.typed = time.monotonic()
        return False

    def test_without_layer_shell_the_compositor_places_the_card(self):
        desktop = Desktop("wayland-native-mutter", window_manager=False, tray=False)
        self.addCleanup(desktop.stop)
        with open(desktop.root / "mutter.log", "wb") as log:
            desktop.spawn(["mutter", "--nested", "--wayland", "--no-x11"], stdout=log, stderr=log)
        socket = Path(desktop.env["XDG_RUNTIME_DIR"]) / "wayland-0"
        wait_until(socket.exists, START_TIMEOUT, "Mutter's Wayland socket")
        env = {k: v for k, v in desktop.env.items() if k != "DISPLAY"}
        env.update(WAYLAND_DISPLAY=socket.name, OSTREL_DATA=str(desktop.root / "data"))

        def launch(label, *args):
            return self.start(desktop, env, label, args)

        app = launch("ostrel")
        wait_until(lambda: "Wayland" in app.stderr_text() or app.poll() is not None,
                   START_TIMEOUT, "Ostrel to say what the session gives")
        self.assertIsNone(app.poll(), app.stderr_text())
        self.assertEqual(launch("log", "--log").wait(EXIT_TIMEOUT), 0)

        def card_box():
            with Image.open(desktop.screenshot("mutter-card")) as image:
                output = image.convert("RGB").crop((0, 0, *NESTED_OUTPUT))
            middle = (NESTED_OUTPUT[0] // 2, NESTED_OUTPUT[1] // 2)
            return drawn_box(output, card_not_backdrop, middle)

        left, top, right, bottom = wait_until(settled(card_box), MUTTER_SHOW_TIMEOUT,
                                              "the card to settle on screen")
        self.assertLessEqual(abs(right - left - (CARD_SIZE[0] - 2 * CARD_MARGIN[0])), SLACK)
        self.assertLessEqual(abs((left + right) // 2 - NESTED_OUTPUT[0] // 2), SLACK)
        self.assertGreaterEqual(top, 0)
        self.assertLessEqual(bottom, NESTED_OUTPUT[1])

        self.assertEqual(launch("quit", "--quit").wait(EXIT_TIMEOUT), 0)
        self.assertEqual(app.wait(EXIT_TIMEOUT), 0, app.stderr_text())
        self.assertNotIn("CRITICAL", app.stderr_text())
        self.assertNotIn("WARNING", app.stderr_text())

    def rating(self):
        try:
            return json.loads((self.data / "days.json").read_text()).get(today(), {}).get("rating")
        except (OSError, ValueError):
            return None


if __name__ == "__main__":
    unittest.main()
