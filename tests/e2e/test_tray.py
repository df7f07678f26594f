"""The tray icon on either kind of tray: the XEmbed icon in trayer, and the
StatusNotifierItem that a desktop's watcher and host show, with the switch
between them as watchers come and go. The StatusNotifier side is played by
sni_double.py, and once by Debian's own watcher and host."""

import shutil
import subprocess
import sys
import time
from pathlib import Path

from gi.repository import Gio, GLib

from harness import (LOG_TITLE, MAIN_TITLE, SCREEN, DesktopTest, on_screen, stop_group,
                     wait_until)

DOUBLE = str(Path(__file__).resolve().parent / "sni_double.py")
WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
ICONS = Path(__file__).resolve().parents[2] / "icons"
SUMMARY_TIMEOUT = 45  # the tracker writes the tooltip every 30 s
CLICK_EVERY = 2.0
SETTLE = 1.5  # long enough for a switch that should not happen to show
DOUBLE_CLICK_GAP = 1.0  # past GTK's 400 ms double-click time


def argb(png):
    """The picture's pixels as a StatusNotifier host receives them."""
    from PIL import Image
    image = Image.open(png).convert("RGBA")
    return image.size, bytes(b for r, g, b_, a in image.getdata() for b in (a, r, g, b_))


class TrayTest(DesktopTest):
    """Ostrel beside trayer, so that an XEmbed icon, if made, is seen."""

    def setUp(self):
        super().setUp()
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.desktop.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.addCleanup(self.bus.close_sync, None)

    # --- the StatusNotifier side ----------------------------------------

    def start(self, argv):
        process = self.desktop.spawn(argv, stdout=subprocess.DEVNULL)
        self.addCleanup(stop_group, process)
        return process

    def start_double(self, *args):
        process = self.start([sys.executable, DOUBLE, *args])
        if args[0] == "watcher":
            wait_until(lambda: self.has_owner(WATCHER), 10, "the watcher on the bus")
        return process

    def has_owner(self, name):
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner",
                                   GLib.Variant("(s)", (name,)), None,
                                   Gio.DBusCallFlags.NONE, -1, None)
        return reply.unpack()[0]

    def call(self, name, path, interface, method, args=None, signature=None):
        return self.bus.call_sync(name, path, interface, method, args,
                                  GLib.VariantType(signature) if signature else None,
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def registered(self):
        """The items the watcher shows, as bus names; none without a watcher."""
        if not self.has_owner(WATCHER):
            return []
        (items,) = self.call(WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")))
        return [item.split("/")[0] for item in items]

    def wait_item(self):
        return wait_until(self.registered, 30, "Ostrel's item to register")[0]

    def props(self, item):
        return self.call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                         "GetAll", GLib.Variant("(s)", (ITEM,)))[0]

    def layout(self, item):
        """The whole menu as (id, properties, children) below its root."""
        path = self.props(item)["Menu"]
        _, (_, root, children) = self.call(item, path, MENU, "GetLayout",
                                           GLib.Variant("(iias)", (0, -1, [])))
        self.assertEqual(root.get("children-display"), "submenu")
        return children

    def menu(self, item):
        """The menu's entries below its root: (id, properties) in order."""
        return [(number, props) for number, props, _ in self.layout(item)]

    def submenu_labels(self, item, label):
        """The labels of the entries of the submenu that opens from that entry."""
        return next([props.get("label") for _, props, _ in children]
                    for _, props, children in self.layout(item) if props.get("label") == label)

    def menu_id(self, item, label):
        """The id of the entry of that label, at any depth."""
        def walk(entries):
            for number, props, children in entries:
                yield number, props
                yield from walk(children)
        return next(n for n, p in walk(self.layout(item)) if p.get("label") == label)

    def click_menu(self, item, label):
        path = self.props(item)["Menu"]
        self.call(item, path, MENU, "Event",
                  GLib.Variant("(isvu)", (self.menu_id(item, label), "clicked",
                                          GLib.Variant("i", 0), 0)))

    def login_mark(self, item):
        return dict(self.menu(item))[self.menu_id(item, "Launch at login")]["toggle-state"]

    def activate(self, item):
        self.call(item, "/StatusNotifierItem", ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))

    def wait_icon(self, kind, timeout=30):
        """Waits until only the icon of that kind shows: an XEmbed icon in
        trayer or an item with the watcher. At every look, never both."""
        expected = (1, 0) if kind == "xembed" else (0, 1)

        def settled():
            plugs = self.desktop.tray_icons()
            # A plug being embedded can be met twice in one walk of the window
            # tree, under the root and then in its socket.
            shown = (len({w.id for w in plugs}), len(self.registered()))
            self.assertLessEqual(sum(shown), 1, f"two icons at once: {plugs}, {self.registered()}")
            return shown == expected
        wait_until(settled, timeout, f"only the {kind} icon")

    def autostart_entry(self):
        return Path(self.desktop.env["XDG_CONFIG_HOME"]) / "autostart" / "Ostrel.desktop"


class XembedTest(TrayTest):
    def test_only_the_left_button_shows_the_main_window(self):
        self.launch_ready()
        for button in (8, 9, 2):
            with self.subTest(button=button):
                self.desktop.click_tray_icon(button)
                time.sleep(SETTLE)
                self.assertIsNone(self.desktop.window(MAIN_TITLE))
        self.desktop.click_tray_icon(1)
        self.wait_shown(MAIN_TITLE)


class StatusNotifierTest(TrayTest):
    def test_the_item_carries_the_icon_the_tooltip_and_the_menu(self):
        self.start_double("watcher", "--host")
        self.launch_ready_item()
        item = self.wait_item()
        self.assertEqual(self.desktop.tray_icons(), [])
        props = self.props(item)
        pixmaps = {(w, h): bytes(data) for w, h, data in props.pop("IconPixmap")}
        self.assertEqual(props.pop("ToolTip"), ("", [], "Ostrel", ""))
        self.assertEqual({k: props[k] for k in ("Id", "Title", "Status", "ItemIsMenu", "Menu")},
                         {"Id": "ostrel", "Title": "Ostrel", "Status": "Active",
                          "ItemIsMenu": False, "Menu": "/MenuBar"})
        for png in ("32x32.png", "128x128.png"):
            with self.subTest(png):
                size, pixels = argb(ICONS / png)
                self.assertEqual(pixmaps.get(size), pixels)

        entries = [props for _, props in self.menu(item)]
        self.assertEqual(entries, [
            {"label": "Open Ostrel", "enabled": True},
            {"label": "Log today", "enabled": True, "shortcut": [["Control", "Shift", "Q"]]},
            {"type": "separator"},
            {"label": "Launch at login", "enabled": True, "toggle-type": "checkmark",
             "toggle-state": 0},
            {"label": "Pause tracking", "enabled": True, "children-display": "submenu"},
            {"label": "Quit", "enabled": True},
        ])
        self.assertEqual(self.submenu_labels(item, "Pause tracking"),
                         ["For 30 minutes", "For an hour", "Until tomorrow"])

        # A host that draws no menu of its own asks the item to show one.
        before = {w.id for w in self.desktop.windows() if w.viewable}
        self.call(item, "/StatusNotifierItem", ITEM, "ContextMenu", GLib.Variant("(ii)", (0, 0)))
        wait_until(lambda: [w for w in self.desktop.windows()
                            if w.viewable and on_screen(w) and w.id not in before],
                   5, "the menu the host asked for")
        self.desktop.screenshot("context-menu")

    def launch_ready_item(self):
        app = self.launch()
        self.wait_icon("item")
        return app

    def test_menu_clicks_and_activate_reach_the_handlers(self):
        self.start_double("watcher", "--host")
        app = self.launch_ready_item()
        item = self.wait_item()

        for mark, entry in ((1, True), (0, False)):
            with self.subTest(mark=mark):
                self.click_menu(item, "Launch at login")
                wait_until(lambda: self.login_mark(item) == mark, 5, "the check mark to flip")
                wait_until(lambda: self.autostart_entry().exists() == entry, 5,
                           "the start-at-login entry to follow")

        self.click_menu(item, "Open Ostrel")
        self.wait_shown(MAIN_TITLE)
        self.activate(item)
        self.wait_hidden(MAIN_TITLE)
        self.activate(item)
        self.wait_shown(MAIN_TITLE)

        self.click_menu(item, "Log today")
        self.wait_shown(LOG_TITLE)
        self.click_menu(item, "Log today")
        self.wait_hidden(LOG_TITLE)

        self.click_menu(item, "Quit")
        self.assertEqual(app.wait_exit(10), 0)
        wait_until(lambda: not self.registered(), 5, "the item to leave the watcher")

    def test_falls_back_to_xembed_and_moves_across_as_the_watcher_comes_and_goes(self):
        self.launch_ready()
        self.wait_icon("xembed")

        watcher = self.start_double("watcher")
        time.sleep(SETTLE)
        self.wait_icon("xembed", timeout=0)  # a watcher without a host shows nothing

        host = self.start_double("host")
        self.wait_icon("item")
        item = self.wait_item()
        self.click_menu(item, "Launch at login")
        wait_until(lambda: self.login_mark(item) == 1, 5, "the check mark to flip")

        stop_group(host)
        self.wait_icon("xembed")
        stop_group(watcher)
        time.sleep(SETTLE)
        self.wait_icon("xembed", timeout=0)

        self.start_double("watcher", "--host")
        self.wait_icon("item")
        item = self.wait_item()
        self.assertEqual(self.login_mark(item), 1)
        self.assertTrue(self.autostart_entry().exists())

    def test_the_tooltip_follows_the_tracker_across_a_switch(self):
        watcher = self.start_double("watcher", "--host")
        self.launch_ready_item()
        item = self.wait_item()
        announced = []
        self.bus.signal_subscribe(item, ITEM, "NewToolTip", "/StatusNotifierItem", None,
                                  Gio.DBusSignalFlags.NONE, lambda *_: announced.append(1))
        clicked = [0.0]

        def summary():
            # A click makes today's record, which the summary then describes;
            # clicks go on until one lands after the tracker listens.
            if time.monotonic() - clicked[0] > CLICK_EVERY:
                self.desktop.click(SCREEN[0] // 2, SCREEN[1] // 2)
                clicked[0] = time.monotonic()
            GLib.MainContext.default().iteration(False)
            text = self.props(item)["ToolTip"][2]
            return text if announced and text.startswith("Today") else None
        text = wait_until(summary, SUMMARY_TIMEOUT, "the tracker's summary in the tooltip")

        stop_group(watcher)
        self.wait_icon("xembed")
        self.start_double("watcher", "--host")
        self.wait_icon("item")
        self.assertEqual(self.props(self.wait_item())["ToolTip"][2], text)


class RealHostTest(TrayTest):
    """Debian's status-notifier-watcher and gtk-sni-tray-standalone, as a user meets them."""

    tray = False
    BAR = 24
    FIRST_ENTRY = 15  # the middle of a menu's first entry, below its top edge

    def test_a_real_host_shows_the_icon_and_its_menu(self):
        for program in ("status-notifier-watcher", "gtk-sni-tray-standalone"):
            self.assertIsNotNone(shutil.which(program), f"{program} is not installed")
        self.start(["status-notifier-watcher"])
        wait_until(lambda: self.has_owner(WATCHER), 10, "the watcher on the bus")
        host = self.start(["gtk-sni-tray-standalone", "--bottom", "--end", "-s", str(self.BAR)])
        wait_until(lambda: any(w.viewable and w.pid == host.pid for w in self.desktop.windows()),
                   20, "the host's bar")
        self.launch()
        self.wait_item()
        self.assertEqual(self.desktop.tray_icons(), [])

        width, height = SCREEN
        icon = (width - self.BAR // 2, height - self.BAR // 2)
        time.sleep(SETTLE)  # the host draws the icon after it learns of the item
        self.desktop.screenshot("real-host")
        self.desktop.click(*icon)
        self.wait_shown(MAIN_TITLE)
        # A second click within the double-click time is a double click to the
        # host, which it does not pass on as an activation.
        time.sleep(DOUBLE_CLICK_GAP)
        self.desktop.click(*icon)
        self.wait_hidden(MAIN_TITLE)

        before = {w.id for w in self.desktop.windows() if w.viewable}
        self.desktop.click(*icon, button=3)
        menu = wait_until(lambda: [w for w in self.desktop.windows() if w.viewable
                                   and on_screen(w) and w.id not in before], 10, "the host's menu")[0]
        self.desktop.screenshot("real-host-menu")
        # "Open Ostrel" is the menu's first entry.
        self.desktop.click(menu.x + menu.width // 2, menu.y + self.FIRST_ENTRY)
        self.wait_shown(MAIN_TITLE)


if __name__ == "__main__":
    import unittest
    unittest.main()
