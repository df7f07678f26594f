"""A stand-in for a desktop's StatusNotifier side, on the test's session bus.

    sni_double.py watcher [--host]   org.kde.StatusNotifierWatcher; with --host
                                     it reports a host from the start
    sni_double.py host               a host that joins the watcher and stays

The watcher keeps what the protocol asks of one: items and hosts register,
and leave when their bus name goes. It draws nothing; the tests read the
registered item over the bus themselves.
"""

import os
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""


class Watcher:
    def __init__(self, bus, with_host):
        self.bus = bus
        self.items = {}  # "name/path" -> name watch
        self.hosts = {"built-in": None} if with_host else {}
        info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
        bus.register_object(WATCHER_PATH, info, self.on_call, self.on_get, None)

    def emit(self, signal, args=None):
        self.bus.emit_signal(None, WATCHER_PATH, WATCHER, signal, args)

    def on_call(self, _bus, sender, _path, _iface, method, args, call):
        (service,) = args.unpack()
        name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        if method == "RegisterStatusNotifierItem":
            key = name + path
            if key not in self.items:
                self.items[key] = self.follow(name, lambda: self.drop_item(key))
                self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (key,)))
        else:
            if name not in self.hosts:
                self.hosts[name] = self.follow(name, lambda: self.drop_host(name))
                self.emit("StatusNotifierHostRegistered")
        call.return_value(None)

    def follow(self, name, on_gone):
        return Gio.bus_watch_name_on_connection(self.bus, name, Gio.BusNameWatcherFlags.NONE,
                                                None, lambda *_: on_gone())

    def drop_item(self, key):
        Gio.bus_unwatch_name(self.items.pop(key))
        self.emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (key,)))

    def drop_host(self, name):
        Gio.bus_unwatch_name(self.hosts.pop(name))
        self.emit("StatusNotifierHostUnregistered")

    def on_get(self, _bus, _sender, _path, _iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", sorted(self.items))
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", bool(self.hosts))
        return GLib.Variant("i", 0)


def main():
    role = sys.argv[1]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    loop = GLib.MainLoop()
    if role == "watcher":
        keep = Watcher(bus, "--host" in sys.argv)  # noqa: F841 (the object serves the bus)
        Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                       None, lambda *_: loop.quit())
    else:
        name = f"org.kde.StatusNotifierHost-{os.getpid()}"
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "RequestName", GLib.Variant("(su)", (name, 4)), None,
                      Gio.DBusCallFlags.NONE, -1, None)
        bus.call_sync(WATCHER, WATCHER_PATH, WATCHER, "RegisterStatusNotifierHost",
                      GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, -1, None)
    loop.run()


if __name__ == "__main__":
    main()
