"""A Screenshot portal of the tests' own on the session bus, for the answers
a real desktop gives rarely or only with a person at it.

    fake_screenshot_portal.py FOLDER WIDTHxHEIGHT

It owns org.freedesktop.portal.Desktop and answers Screenshot requests as its
mode says: "picture" (a PNG written into FOLDER, its left half 0xd03020 and
its right half 0x2050c0, like the test window), "refuse" (response 1),
"fail" (response 2), "deny" (response 2, with "no" kept for unsandboxed
programs in the permission store it also plays, as xdg-desktop-portal does
once the user denies its question) or "hold" (no answer until the test calls
AnswerHeld, which answers as the mode then says). The test drives it through
org.ostrel.test.FakePortal at /org/ostrel/test. It prints "ready" once it is
on the bus.
"""
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

PORTAL_PATH = "/org/freedesktop/portal/desktop"
XML = """
<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.ostrel.test.FakePortal">
    <method name="SetMode"><arg type="s" name="mode" direction="in"/></method>
    <method name="AnswerHeld"/>
    <method name="Requests"><arg type="u" name="count" direction="out"/></method>
    <method name="AskedInteractively">
      <arg type="b" name="any" direction="out"/>
    </method>
  </interface>
</node>
"""
STORE_XML = """
<node>
  <interface name="org.freedesktop.impl.portal.PermissionStore">
    <method name="Lookup">
      <arg type="s" name="table" direction="in"/>
      <arg type="s" name="id" direction="in"/>
      <arg type="a{sas}" name="permissions" direction="out"/>
      <arg type="v" name="data" direction="out"/>
    </method>
  </interface>
</node>
"""
RESPONSES = {"refuse": 1, "fail": 2, "deny": 2}


class FakePortal:
    def __init__(self, bus, folder, width, height):
        self.bus = bus
        self.folder = folder
        self.width = width
        self.height = height
        self.mode = "picture"
        self.requests = 0
        self.interactive = False
        self.held = []
        self.denied = False

    def picture(self):
        pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, self.width, self.height)
        pixbuf.fill(0xD03020FF)
        right = pixbuf.new_subpixbuf(self.width // 2, 0, self.width - self.width // 2,
                                     self.height)
        right.fill(0x2050C0FF)
        path = f"{self.folder}/shot-{self.requests}.png"
        pixbuf.savev(path, "png", [], [])
        return GLib.filename_to_uri(path, None)

    def answer(self, handle):
        if self.mode == "hold":
            self.held.append(handle)
            return
        code = RESPONSES.get(self.mode, 0)
        if self.mode == "deny":
            self.denied = True
        results = {"uri": GLib.Variant("s", self.picture())} if code == 0 else {}
        self.bus.emit_signal(None, handle, "org.freedesktop.portal.Request", "Response",
                             GLib.Variant("(ua{sv})", (code, results)))

    def call(self, connection, sender, path, interface, method, params, invocation):
        if method == "Screenshot":
            _, options = params.unpack()
            self.requests += 1
            self.interactive |= bool(options.get("interactive", False))
            token = options.get("handle_token", f"t{self.requests}")
            handle = f"{PORTAL_PATH}/request/{sender[1:].replace('.', '_')}/{token}"
            invocation.return_value(GLib.Variant("(o)", (handle,)))
            self.answer(handle)
        elif method == "SetMode":
            self.mode = params.unpack()[0]
            invocation.return_value(None)
        elif method == "AnswerHeld":
            held, self.held = self.held, []
            for handle in held:
                self.answer(handle)
            invocation.return_value(None)
        elif method == "Requests":
            invocation.return_value(GLib.Variant("(u)", (self.requests,)))
        elif method == "AskedInteractively":
            invocation.return_value(GLib.Variant("(b)", (self.interactive,)))

    def lookup(self, connection, sender, path, interface, method, params, invocation):
        table, key = params.unpack()
        if not self.denied or (table, key) != ("screenshot", "screenshot"):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "No entry")
            return
        invocation.return_value(GLib.Variant("(a{sas}v)", ({"": ["no"]}, GLib.Variant("b", False))))

    def get_property(self, *args):
        return GLib.Variant("u", 2)


def main():
    folder, size = sys.argv[1], sys.argv[2]
    width, height = (int(n) for n in size.split("x"))
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    portal = FakePortal(bus, folder, width, height)
    for interface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
        path = PORTAL_PATH if interface.name.startswith("org.freedesktop") else "/org/ostrel/test"
        bus.register_object(path, interface, portal.call, portal.get_property, None)
    store = Gio.DBusNodeInfo.new_for_xml(STORE_XML).interfaces[0]
    bus.register_object("/org/freedesktop/impl/portal/PermissionStore", store, portal.lookup,
                        None, None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.impl.portal.PermissionStore",
                                   Gio.BusNameOwnerFlags.NONE, None, None)
    loop = GLib.MainLoop()

    def owned(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop",
                                   Gio.BusNameOwnerFlags.NONE, owned, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
