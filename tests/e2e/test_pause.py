"""A pause of tracking, chosen from the tray as a user chooses it. On the
XEmbed tray, driven with the keyboard through "Pause tracking": presses made
while paused are not counted and the card opens without a snapshot, the
pause outlasts a restart, and once resumed presses count again. On a
StatusNotifier host (sni_double.py): the menu offers "Resume tracking" and
the tooltip says until when while a pause holds, and both change as a pause
starts, is resumed, or ends by itself at its time."""

import time
import unittest

from gi.repository import Gio, GLib

from harness import LOG_TITLE, SCREEN, DesktopTest, today, wait_until
from test_tray import MENU, TrayTest

CHOICES = ["For 30 minutes", "For an hour", "Until tomorrow"]
RESUME = "Resume tracking"
PAUSED_PRESSES = 10
CLICK_EVERY = 2.0
SAVE_TIMEOUT = 60  # the sampler saves what changed every 30 s
EXIT_TIMEOUT = 15
KEPT_PAUSE = 45  # seconds left of a pause kept from before the start
SAMPLER_TIMEOUT = 15  # for the sampler, which looks at the pause each second


def hhmm(epoch_seconds):
    return time.strftime("%H:%M", time.localtime(epoch_seconds))


def centre():
    return SCREEN[0] // 2, SCREEN[1] // 2


def pump():
    """Hands the signals that have come in to their handlers."""
    while GLib.MainContext.default().iteration(False):
        pass


class XembedPauseTest(DesktopTest):
    def open_menu(self, shown=None):
        """Right-clicks the tray icon and waits for its menu; the ids of the
        windows viewable once it shows."""
        before = {w.id for w in self.desktop.windows() if w.viewable}
        self.desktop.click_tray_icon(button=3)
        wait_until(lambda: [w for w in self.desktop.windows()
                            if w.viewable and w.id not in before], 5, "the tray menu")
        return {w.id for w in self.desktop.windows() if w.viewable}

    def choose_from_pause_menu(self, downs, label):
        """Chooses the entry `downs` below the first of "Pause tracking"."""
        shown = self.open_menu()
        # "Pause tracking" is the entry above "Quit", the menu's last.
        self.desktop.key("Up", "Up", "Right")
        wait_until(lambda: [w for w in self.desktop.windows()
                            if w.viewable and w.id not in shown], 5, "the pause submenu")
        self.desktop.screenshot(label)
        self.desktop.key(*["Down"] * downs, "Return")

    def quit(self, app):
        self.open_menu()
        self.desktop.key("Up", "Return")
        self.assertEqual(app.wait_exit(EXIT_TIMEOUT), 0, app.stderr())
        wait_until(lambda: not self.desktop.tray_icons(), 5, "the tray icon to go")

    def open_card_without_snapshot(self, app, label):
        self.desktop.press_shortcut()
        card = self.wait_shown(LOG_TITLE)
        self.assertFalse(app.shot_path().exists(), "a snapshot was taken while paused")
        self.wait_painted(card, label)
        return card

    def test_presses_while_paused_are_not_counted_until_resumed_after_a_restart(self):
        app = self.launch_ready()
        pause = app.data / "pause"
        self.choose_from_pause_menu(1, "pause-submenu")  # "For an hour"
        wait_until(pause.exists, 5, "the pause kept in the data folder")

        for _ in range(PAUSED_PRESSES):
            self.desktop.click(*centre())
        # The rating still works while paused, and its save writes whatever
        # the sampler would have credited to the day by then.
        self.open_card_without_snapshot(app, "paused-card")
        self.desktop.key("8")
        wait_until(lambda: app.days().get(today(), {}).get("rating") == 8.0, 10,
                   "the rating saved while paused")
        day = app.days()[today()]
        # The one press before the pause began opened the tray menu.
        self.assertLessEqual(day["clicks"], 1, "presses made while paused were counted")
        self.assertIs(day["shot"], False)
        self.wait_hidden(LOG_TITLE)

        self.quit(app)
        self.assertTrue(pause.exists(), "the pause went with the process")
        again = self.launch_ready(data=app.data, label="again")
        self.open_card_without_snapshot(again, "paused-card-after-restart")
        self.desktop.press_shortcut()
        self.wait_hidden(LOG_TITLE)

        # The fourth entry is there only while a pause holds; without it the
        # keys would wrap round to "For 30 minutes" and pause again.
        self.choose_from_pause_menu(3, "paused-submenu")
        wait_until(lambda: not pause.exists(), 5, "the pause to end")

        counted_before = again.days()[today()]["clicks"]
        clicked = [0.0]

        def counted():
            if time.monotonic() - clicked[0] > CLICK_EVERY:
                self.desktop.click(*centre())
                clicked[0] = time.monotonic()
            # More than the press that opened the menu could account for.
            return again.days().get(today(), {}).get("clicks", 0) >= counted_before + 2
        wait_until(counted, SAVE_TIMEOUT, "presses after resuming counted in days.json")
        self.assertFalse(again.shot_path().exists())


class StatusNotifierPauseTest(TrayTest):
    def pause_entries(self, item):
        return self.submenu_labels(item, "Pause tracking")

    def tooltip(self, item):
        return self.props(item)["ToolTip"][2]

    def test_menu_and_tooltip_follow_the_pause_as_it_starts_ends_and_is_resumed(self):
        data = self.desktop.root / "data"
        data.mkdir(mode=0o700)
        until = int(time.time()) + KEPT_PAUSE
        # As the pause chosen in an earlier run is kept: its end, in seconds.
        (data / "pause").write_text(f"{until} time\n")
        self.start_double("watcher", "--host")
        self.launch(data=data)
        self.wait_icon("item")
        item = self.wait_item()
        revisions = []
        self.bus.signal_subscribe(item, MENU, "LayoutUpdated", "/MenuBar", None,
                                  Gio.DBusSignalFlags.NONE,
                                  lambda *args: revisions.append(args[5].unpack()[0]))

        def entries_become(expected):
            pump()
            return self.pause_entries(item) == expected

        def told(after):
            pump()
            return len(revisions) > after

        self.assertEqual(self.pause_entries(item), CHOICES + [RESUME])
        self.assertEqual(self.tooltip(item), f"Paused until {hhmm(until)}")

        wait_until(lambda: entries_become(CHOICES), KEPT_PAUSE + SAMPLER_TIMEOUT,
                   "the kept pause to end by itself")
        self.assertFalse(self.tooltip(item).startswith("Paused"), self.tooltip(item))
        self.assertFalse((data / "pause").exists())
        wait_until(lambda: told(0), 5, "the host told that the menu changed")

        started = int(time.time())
        self.click_menu(item, "For 30 minutes")
        wait_until(lambda: entries_become(CHOICES + [RESUME]), 5, "the pause to start")
        self.assertIn(self.tooltip(item),
                      {f"Paused until {hhmm(t + 1800)}" for t in (started, int(time.time()))})
        self.assertTrue((data / "pause").exists())

        announced = len(revisions)
        self.click_menu(item, RESUME)
        wait_until(lambda: entries_become(CHOICES), 5, "the pause to end")
        self.assertFalse(self.tooltip(item).startswith("Paused"), self.tooltip(item))
        self.assertFalse((data / "pause").exists())
        wait_until(lambda: told(announced), 5, "the host told that the menu changed back")
        self.assertEqual(revisions, sorted(set(revisions)), "each layout has a revision of its own")


if __name__ == "__main__":
    unittest.main()
