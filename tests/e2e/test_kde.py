"""Ostrel on KDE Plasma 5.27 as its parts run headless here: KWin, and
xdg-desktop-portal with KDE's own backend. The shortcut is bound through
Plasma's GlobalShortcuts portal without System Settings being opened, and
Ctrl+Shift+Q typed on KWin brings up the card; the day's picture comes from
KWin's ScreenShot2 interface, which KWin opens to Ostrel through an
installed desktop entry."""

import json
import re
import time
import unittest
from pathlib import Path

from PIL import Image

from harness import executable, spawn_logged, stop_group, today, wait_until
from kwin import FAKE_INPUT, SCREEN, SCREENSHOT, KwinSession

START_TIMEOUT = 30
EXIT_TIMEOUT = 15
SETTLE = 2.0  # long enough for a settings window asked for at start to be asked
HINT = 'bind the command "ostrel --log" to a key'
SHOT_WIDTH = 640
# Ctrl+Shift+Q as Qt and KDE's kglobalaccel code it: the modifiers' bits and Qt::Key_Q.
CTRL_SHIFT_Q = 0x04000000 | 0x02000000 | 0x51
# The same keys as the Linux kernel numbers them: KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_Q.
KEYS_CTRL_SHIFT_Q = ("29", "42", "16")
WINDOW_LEFT = (0xd0, 0x30, 0x20)
WINDOW_RIGHT = (0x20, 0x50, 0xc0)


class KdeTest(unittest.TestCase):
    def start(self, **session):
        self.session = KwinSession(self.id().rsplit(".", 1)[-1], **session)
        self.addCleanup(self.session.stop)
        self.data = self.session.mkdir(self.session.root / "data")

    def launch(self, label, argv):
        process = spawn_logged(self.session, argv, dict(self.session.env,
                                                        OSTREL_DATA=str(self.data)), label)
        self.addCleanup(stop_group, process)
        return process

    def gdbus(self, path, method, dest="org.kde.kglobalaccel"):
        return self.session.run(["gdbus", "call", "--session", "--dest", dest, "--object-path",
                                 path, "--method", method], check=False).stdout

    def ostrel_shortcut(self):
        """What kglobalaccel, inside KWin, holds for a shortcut named "log":
        its component's listing, or None."""
        components = self.gdbus("/kglobalaccel", "org.kde.KGlobalAccel.allComponents")
        for path in re.findall(r"'(/component/[^']+)'", components):
            infos = self.gdbus(path, "org.kde.kglobalaccel.Component.allShortcutInfos")
            if "'log'" in infos:
                return infos
        return None

    def test_the_shortcut_is_bound_through_plasmas_portal_and_no_settings_window_opens(self):
        # Ostrel may take pictures: the card the keys bring up takes the day's.
        self.start(portal=True, grants=[(executable("OSTREL_EXE"), SCREENSHOT),
                                        (executable("KWIN_KEYS"), FAKE_INPUT)])
        app = self.launch("ostrel", [executable("OSTREL_EXE")])
        infos = wait_until(self.ostrel_shortcut, START_TIMEOUT, "Plasma to bind Ostrel's shortcut")
        self.assertIn("quick-log card", infos)
        self.assertIn(str(CTRL_SHIFT_Q), re.findall(r"\d+", infos), infos)

        keys = self.launch("keys", [executable("KWIN_KEYS"), *KEYS_CTRL_SHIFT_Q])
        self.assertEqual(keys.wait(EXIT_TIMEOUT), 0, keys.stderr_text())
        wait_until(self.shot_path().exists, START_TIMEOUT,
                   "the card, and with it the day's picture, after Ctrl+Shift+Q")

        time.sleep(SETTLE)
        # KDE's backend opens System Settings through this address, which
        # Qt's offscreen platform reports it cannot open.
        self.assertNotIn("systemsettings://", self.session.log("portal-kde.log"))
        self.assertNotIn("BindShortcuts called", self.session.log("portal-kde.log"))
        self.assertNotIn(HINT, app.stderr_text())
        self.assertIsNone(app.poll(), app.stderr_text())

    def shot_path(self):
        return self.data / "shots" / f"{today()}.jpg"

    def days(self):
        try:
            return json.loads((self.data / "days.json").read_text())
        except (OSError, ValueError):
            return None

    def test_the_days_picture_comes_from_kwin_through_the_installed_entry(self):
        self.start(grants=[(executable("OSTREL_EXE"), SCREENSHOT)])
        window_exe = executable("OSTREL_WAYLAND_WINDOW")
        self.launch("window", [window_exe, Path(window_exe).name])
        app = self.launch("ostrel", [executable("OSTREL_EXE")])
        facts = wait_until(lambda: re.search(r"ostrel: Wayland[^\n]*", app.stderr_text()),
                           START_TIMEOUT, "Ostrel to say what the session gives")
        self.assertRegex(facts.group(0), r": idle, programs, snapshot; clicks not counted$")

        card = self.launch("log", [executable("OSTREL_EXE"), "--log"])
        self.assertEqual(card.wait(EXIT_TIMEOUT), 0, card.stderr_text())
        wait_until(self.shot_path().exists, START_TIMEOUT, "the day's picture")
        quit_ = self.launch("quit", [executable("OSTREL_EXE"), "--quit"])
        self.assertEqual(quit_.wait(EXIT_TIMEOUT), 0, quit_.stderr_text())
        self.assertEqual(app.wait(EXIT_TIMEOUT), 0, app.stderr_text())
        self.assertIs(self.days()[today()]["shot"], True)

        with Image.open(self.shot_path()) as shot:
            self.assertEqual(shot.size, (SHOT_WIDTH, round(SHOT_WIDTH * SCREEN[1] / SCREEN[0])))
            pixels = shot.convert("RGB").load()
            width, height = shot.size
            halves = {WINDOW_LEFT: [], WINDOW_RIGHT: []}
            for y in range(height):
                for x in range(width):
                    for colour, found in halves.items():
                        if all(abs(a - b) <= 24 for a, b in zip(pixels[x, y], colour)):
                            found.append(x)
        # Each half of the 400x300 window is about 67x100 pixels of the picture.
        for colour, found in halves.items():
            self.assertGreater(len(found), 5000, f"the window's colour {colour} in the picture")
        self.assertLess(sum(halves[WINDOW_LEFT]) / len(halves[WINDOW_LEFT]),
                        sum(halves[WINDOW_RIGHT]) / len(halves[WINDOW_RIGHT]))


if __name__ == "__main__":
    unittest.main()
