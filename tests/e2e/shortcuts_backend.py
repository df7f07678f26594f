#!/usr/bin/env python3
"""A test backend of org.freedesktop.impl.portal.GlobalShortcuts.

The real xdg-desktop-portal frontend talks to it as it would to a desktop's
backend (Debian's GNOME and wlr backends have none). How it binds is chosen
by its one argument:

    asked    (the default) binds what BindShortcuts asks for, exactly as
             asked, as the portal's documentation says
    plasma   as KDE Plasma 5.27 does: binds what CreateSession's `shortcuts`
             option names and answers with them; its BindShortcuts binds
             nothing, opens the desktop's shortcut settings (here: counts
             the opening) and answers success with the session's list
    nothing  answers every request with success and binds nothing

It remembers every session, what it binds there, the methods called and
the settings opened; a test drives it through the interface
com.ostrel.test.Keys on the same object:

    Bound() -> s             the sessions, as JSON
    Press(s id)              emits Activated for that shortcut in every session
    Release(s id)            emits Deactivated likewise
    Assign(s id)             binds the shortcut in every session, as the user
                             may in the desktop's settings, and emits
                             ShortcutsChanged
    Unassign(s id)           takes it away likewise

It prints "ready" on standard output once it owns its name.
"""

import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.impl.portal.desktop.ostreltest"
PATH = "/org/freedesktop/portal/desktop"
IMPL = "org.freedesktop.impl.portal.GlobalShortcuts"
SHORTCUT_SIGNAL = """<arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>"""
INTROSPECTION = f"""<node>
  <interface name="{IMPL}">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{{sv}}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{{sv}}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{{sv}})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{{sv}}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{{sv}}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{{sv}}" name="results" direction="out"/>
    </method>
    <signal name="Activated">{SHORTCUT_SIGNAL}</signal>
    <signal name="Deactivated">{SHORTCUT_SIGNAL}</signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{{sv}})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="com.ostrel.test.Keys">
    <method name="Bound"><arg type="s" name="json" direction="out"/></method>
    <method name="Press"><arg type="s" name="id" direction="in"/></method>
    <method name="Release"><arg type="s" name="id" direction="in"/></method>
    <method name="Assign"><arg type="s" name="id" direction="in"/></method>
    <method name="Unassign"><arg type="s" name="id" direction="in"/></method>
  </interface>
</node>"""
SESSION_INTROSPECTION = """<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""


class Backend:
    def __init__(self, bus, binds):
        self.bus = bus
        self.binds = binds
        # session handle -> {"app_id", "shortcuts": {id: details}, "calls": [...],
        # "settings_opened": n}
        self.sessions = {}
        self.session_objects = {}
        node = Gio.DBusNodeInfo.new_for_xml(SESSION_INTROSPECTION)
        self.session_interface = node.interfaces[0]

    def call(self, connection, sender, path, interface, method, params, invocation):
        session = params.unpack()[1] if interface == IMPL and method != "CreateSession" else None
        if session in self.sessions:
            self.sessions[session]["calls"].append(method)
        handler = getattr(self, method)
        handler(invocation, *params.unpack())

    def get_property(self, *args):
        return GLib.Variant("u", 1)

    def listing(self, session):
        return [(shortcut_id, {
            "description": GLib.Variant("s", details.get("description", "")),
            "trigger_description": GLib.Variant("s", details.get("preferred_trigger", "")),
        }) for shortcut_id, details in self.sessions[session]["shortcuts"].items()]

    def answer(self, invocation, session, **results):
        results["shortcuts"] = GLib.Variant("a(sa{sv})", self.listing(session))
        invocation.return_value(GLib.Variant("(ua{sv})", (0, results)))

    # --- the portal backend ----------------------------------------------

    def CreateSession(self, invocation, handle, session, app_id, options):
        self.sessions[session] = {"app_id": app_id, "shortcuts": {}, "calls": ["CreateSession"],
                                  "settings_opened": 0}
        self.session_objects[session] = self.bus.register_object(
            session, self.session_interface, self.session_call, self.get_property, None)
        if self.binds == "plasma":
            self.sessions[session]["shortcuts"].update(options.get("shortcuts", []))
            self.answer(invocation, session)
        else:
            invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))

    def session_call(self, connection, sender, path, interface, method, params, invocation):
        self.sessions.pop(path, None)
        self.bus.unregister_object(self.session_objects.pop(path))
        invocation.return_value(None)

    def BindShortcuts(self, invocation, handle, session, shortcuts, parent, options):
        if self.binds == "asked":
            self.sessions[session]["shortcuts"].update(shortcuts)
        elif self.binds == "plasma":
            self.sessions[session]["settings_opened"] += 1
        self.answer(invocation, session)

    def ListShortcuts(self, invocation, handle, session):
        self.answer(invocation, session)

    # --- what the test drives --------------------------------------------

    def Bound(self, invocation):
        invocation.return_value(GLib.Variant("(s)", (json.dumps(self.sessions),)))

    def Press(self, invocation, shortcut_id):
        self.emit("Activated", shortcut_id)
        invocation.return_value(None)

    def Release(self, invocation, shortcut_id):
        self.emit("Deactivated", shortcut_id)
        invocation.return_value(None)

    def Assign(self, invocation, shortcut_id):
        self.change(lambda bound: bound.update({shortcut_id: {"description": "assigned"}}))
        invocation.return_value(None)

    def Unassign(self, invocation, shortcut_id):
        self.change(lambda bound: bound.pop(shortcut_id, None))
        invocation.return_value(None)

    def change(self, edit):
        for session, state in self.sessions.items():
            edit(state["shortcuts"])
            self.bus.emit_signal(None, PATH, IMPL, "ShortcutsChanged", GLib.Variant(
                "(oa(sa{sv}))", (session, self.listing(session))))

    def emit(self, signal, shortcut_id):
        for session in self.sessions:
            self.bus.emit_signal(None, PATH, IMPL, signal, GLib.Variant(
                "(osta{sv})", (session, shortcut_id, GLib.get_monotonic_time() // 1000, {})))


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    binds = sys.argv[1] if len(sys.argv) > 1 else "asked"
    if binds not in ("asked", "plasma", "nothing"):
        print(f"unknown way of binding: {binds}", file=sys.stderr)
        return 2
    backend = Backend(bus, binds)
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
    for interface in node.interfaces:
        bus.register_object(PATH, interface, backend.call, backend.get_property, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print("lost the name", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   acquired, lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
