"""The quick-log card and the windows as the shortcut, the tray and the
window manager reach them."""

import re
import time
import unittest

from harness import (CARD_SIZE, LOG_TITLE, MAIN_TITLE, SCREEN, WHITE, DesktopTest, today,
                     wait_until)

JPEG_START = b"\xff\xd8\xff"
SHOT_WIDTH = 640
HOLD = 0.7       # how long Ctrl+Shift+Q stays down before Q is let go


class QuickLogTest(DesktopTest):
    def test_shortcut_takes_the_snapshot_first_then_toggles_the_card(self):
        app = self.launch_ready()
        shot = app.shot_path()
        self.assertFalse(shot.exists())

        # Nothing happens while the keys are held; the release opens the card.
        self.desktop.run(["xdotool", "keydown", "ctrl+shift+q"])
        time.sleep(HOLD)
        self.assertIsNone(self.desktop.window(LOG_TITLE))
        self.assertFalse(shot.exists())
        self.desktop.run(["xdotool", "keyup", "q", "keyup", "shift", "keyup", "ctrl"])

        card = self.wait_shown(LOG_TITLE)
        self.assertTrue(shot.exists(), "the snapshot is written before the card shows")
        picture = shot.read_bytes()
        self.assertEqual(picture[:3], JPEG_START)

        self.assertEqual((card.width, card.height), CARD_SIZE)
        self.assertEqual((card.x, card.y), self.desktop.expected_card_place())
        self.assertEqual(self.desktop.shown_titles(app.pid), [LOG_TITLE])

        # The snapshot shows the screen as it was before the card appeared.
        self.wait_painted(card, "card-open")
        reduced = self.card_patch(card, SHOT_WIDTH / SCREEN[0])
        self.assertGreater(self.desktop.region_mean(shot, *reduced), WHITE)

        self.desktop.press_shortcut()
        self.wait_hidden(LOG_TITLE)

        # A later opening the same day shows the card again and keeps the picture.
        self.desktop.press_shortcut()
        again = self.wait_shown(LOG_TITLE)
        self.assertEqual((again.x, again.y), (card.x, card.y))
        self.assertEqual(shot.read_bytes(), picture)
        self.assertEqual(sorted(p.name for p in shot.parent.iterdir()), [shot.name])

    def test_a_rating_keyed_into_the_card_is_saved(self):
        app = self.launch_ready()
        self.desktop.press_shortcut()
        card = self.wait_shown(LOG_TITLE)
        self.wait_painted(card, "before-rating")

        self.desktop.key("8")

        record = re.compile(r'"%s":\{"rating":8\.0,' % re.escape(today()))
        wait_until(lambda: record.search(app.days_text() or ""), 10,
                   "today's rating 8.0 in days.json")
        self.assertEqual(app.days()[today()]["rating"], 8.0)
        self.desktop.screenshot("after-rating")
        # The card puts itself away once the day is saved.
        self.wait_hidden(LOG_TITLE)
        self.assertTrue(app.running(), app.stderr())

    def test_windows_carry_their_settings(self):
        self.launch_ready()
        self.desktop.click_tray_icon()
        self.desktop.press_shortcut()
        cases = [
            # title, size, state atoms present, absent, size hints, colour depth
            (MAIN_TITLE, (1120, 760), [], ["_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"],
             [r"minimum size: 760 by 520"], None),
            (LOG_TITLE, CARD_SIZE, ["_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"], [],
             [r"minimum size: 440 by 330", r"maximum size: 440 by 330"], 32),
        ]
        for title, size, present, absent, hints, depth in cases:
            with self.subTest(title):
                window = self.wait_shown(title)
                self.assertEqual((window.width, window.height), size)
                state = self.desktop.run(["xprop", "-id", window.id, "_NET_WM_STATE"]).stdout
                for atom in present:
                    self.assertIn(atom, state)
                for atom in absent:
                    self.assertNotIn(atom, state)
                normal = self.desktop.run(["xprop", "-id", window.id, "WM_NORMAL_HINTS"]).stdout
                for hint in hints:
                    self.assertRegex(normal, hint)
                # No frame: the pages draw their own title bar and card.
                motif = self.desktop.run(["xprop", "-id", window.id, "_MOTIF_WM_HINTS"]).stdout
                flags, _, decorations = [int(v, 16) for v in
                                         re.findall(r"0x[0-9a-f]+", motif)[:3]]
                self.assertTrue(flags & 2 and decorations == 0, motif)
                if depth:
                    info = self.desktop.run(["xwininfo", "-id", window.id]).stdout
                    self.assertRegex(info, rf"Depth: {depth}\b")
        self.desktop.screenshot("both-windows")

    def test_system_close_only_hides_a_window(self):
        app = self.launch_ready()
        cases = [
            # window, how a user brings it up (and, done again, puts it away)
            (MAIN_TITLE, self.desktop.click_tray_icon),
            (LOG_TITLE, self.desktop.press_shortcut),
        ]
        for title, toggle in cases:
            with self.subTest(title):
                toggle()
                window = self.wait_shown(title)
                self.desktop.activate(window)
                self.desktop.key("alt+F4")
                self.wait_hidden(title)
                time.sleep(0.5)
                self.assertTrue(app.running(), app.stderr())
                self.assertEqual(len(self.desktop.tray_icons()), 1)

                # The window was kept, not destroyed: it comes back as it was.
                toggle()
                back = self.wait_shown(title)
                self.assertEqual((back.width, back.height), (window.width, window.height))
                self.desktop.screenshot(f"{title.replace(' ', '-').lower()}-back")
                toggle()
                self.wait_hidden(title)


if __name__ == "__main__":
    unittest.main()
