"""The shortcut on a Wayland session, where an X grab hears only X programs:
bound through the real xdg-desktop-portal frontend, which a test backend of
its GlobalShortcuts interface serves, binding as the portal's documentation
says or as KDE Plasma 5.27 does; where no portal binds it, one hint on
standard error how to bind `ostrel --log`, withdrawn when the desktop binds
the shortcut later; and no text of the year view that names keys the
desktop does not hear."""

import ast
import json
import subprocess
import sys
import time
import unittest
from pathlib import Path

from harness import LOG_TITLE, executable, stop_group, wait_until
from sway import SwaySession

BACKEND = Path(__file__).with_name("shortcuts_backend.py")
BACKEND_NAME = "org.freedesktop.impl.portal.desktop.ostreltest"
BACKEND_PATH = "/org/freedesktop/portal/desktop"
PORTAL = "/usr/libexec/xdg-desktop-portal"
NAMES = Path(__file__).with_name("a11y_names.py")
START_TIMEOUT = 30
SETTLE = 1.5  # long enough for a card shown by mistake to be mapped
HINT = 'bind the command "ostrel --log" to a key'
HEARD_NOW = "Ctrl+Shift+Q is heard now"
NO_LONGER = "Ctrl+Shift+Q is no longer heard"


class PortalShortcutTest(unittest.TestCase):
    def setUp(self):
        self.session = SwaySession(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.session.stop)

    def spawn(self, argv, label, env=None, **kwargs):
        log = open(self.session.root / f"{label}.stderr", "wb")
        process = self.session.spawn(argv, env=env, stderr=log, **kwargs)
        log.close()
        self.addCleanup(stop_group, process)
        return process

    def stderr_of(self, label):
        return (self.session.root / f"{label}.stderr").read_text(errors="replace")

    def start_portal(self, binds="asked"):
        """The test backend, binding as `binds` says (see shortcuts_backend.py),
        then the real frontend told to use it: by the portal folder and
        desktop name (xdg-desktop-portal up to 1.16) and by portals.conf
        (from 1.17 on)."""
        backend = self.spawn([sys.executable, str(BACKEND), binds], "backend",
                             stdout=subprocess.PIPE, text=True)
        self.assertEqual(backend.stdout.readline().strip(), "ready", self.stderr_of("backend"))
        portals = self.session.write(self.session.root / "portals" / "ostreltest.portal",
                                     "[portal]\n"
                                     f"DBusName={BACKEND_NAME}\n"
                                     "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;\n"
                                     "UseIn=ostreltest\n").parent
        self.session.write(Path(self.session.env["XDG_CONFIG_HOME"], "xdg-desktop-portal",
                                "portals.conf"), "[preferred]\ndefault=ostreltest\n")
        env = dict(self.session.env, XDG_DESKTOP_PORTAL_DIR=str(portals),
                   XDG_CURRENT_DESKTOP="ostreltest")
        self.spawn([PORTAL, "--replace"], "portal", env=env, stdout=subprocess.DEVNULL)
        wait_until(lambda: self.has_owner("org.freedesktop.portal.Desktop"), START_TIMEOUT,
                   "xdg-desktop-portal on the bus")

    def has_owner(self, name):
        return "true" in self.session.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
            check=False).stdout

    def keys(self, method, *args):
        out = self.session.run(["gdbus", "call", "--session", "--dest", BACKEND_NAME,
                                "--object-path", BACKEND_PATH, "--method",
                                f"com.ostrel.test.Keys.{method}", *args]).stdout
        return ast.literal_eval(out.strip()) if out.strip() != "()" else ()

    def bound(self):
        return json.loads(self.keys("Bound")[0])

    def launch(self, without=(), args=()):
        env = dict(self.session.env, OSTREL_DATA=str(self.session.root / "data"))
        for name in without:
            env.pop(name, None)
        self.env = env
        return self.spawn([executable("OSTREL_EXE"), *args], "ostrel", env=env,
                          stdout=subprocess.DEVNULL)

    def heard(self):
        """The year view's texts as a screen reader hears them."""
        return self.session.run(["/usr/bin/python3", str(NAMES), "ostrel"], env=self.env,
                                timeout=120, check=False).stdout.splitlines()

    def card_shown(self):
        return self.session.view(LOG_TITLE) is not None

    def the_keys_toggle_the_card(self):
        self.keys("Press", "log")
        self.keys("Release", "log")
        wait_until(self.card_shown, 10, "the card after the keys")
        self.keys("Press", "log")
        self.keys("Release", "log")
        wait_until(lambda: not self.card_shown(), 10, "the card to hide after the keys again")

    def test_the_portal_binds_ctrl_shift_q_and_a_release_toggles_the_card(self):
        self.start_portal()
        app = self.launch()
        sessions = wait_until(lambda: [s for s in self.bound().values() if s["shortcuts"]],
                              START_TIMEOUT, "Ostrel to bind its shortcut")
        self.assertEqual(len(sessions), 1)
        shortcuts = sessions[0]["shortcuts"]
        self.assertEqual(list(shortcuts), ["log"])
        self.assertEqual(shortcuts["log"]["preferred_trigger"], "CTRL+SHIFT+q")
        self.assertIn("quick-log card", shortcuts["log"]["description"])

        # The press alone does nothing; the card comes with the release.
        self.keys("Press", "log")
        time.sleep(SETTLE)
        self.assertFalse(self.card_shown())
        self.keys("Release", "log")
        wait_until(self.card_shown, 10, "the card after the release")
        # A release without its press, or of another shortcut, is no use of the keys.
        for shortcut_id, method in (("log", "Release"), ("other", "Press"), ("other", "Release")):
            self.keys(method, shortcut_id)
        time.sleep(SETTLE)
        self.assertTrue(self.card_shown())
        self.keys("Press", "log")
        self.keys("Release", "log")
        wait_until(lambda: not self.card_shown(), 10, "the card to hide on the next release")

        self.assertIsNone(app.poll(), self.stderr_of("ostrel"))
        self.assertNotIn(HINT, self.stderr_of("ostrel"))
        # A desktop that binds only through BindShortcuts is asked there.
        self.assertEqual(sessions[0]["calls"], ["CreateSession", "ListShortcuts", "BindShortcuts"])

    def test_on_plasma_the_session_binds_it_and_no_settings_window_opens(self):
        self.start_portal("plasma")
        app = self.launch()
        sessions = wait_until(lambda: [s for s in self.bound().values() if s["shortcuts"]],
                              START_TIMEOUT, "Ostrel's session to bind its shortcut")
        self.assertEqual(len(sessions), 1)
        self.assertEqual(sessions[0]["shortcuts"]["log"]["preferred_trigger"], "CTRL+SHIFT+q")
        self.the_keys_toggle_the_card()
        # Plasma's BindShortcuts would open System Settings at every start.
        session = list(self.bound().values())[0]
        self.assertEqual(session["settings_opened"], 0)
        self.assertNotIn("BindShortcuts", session["calls"])
        self.assertNotIn(HINT, self.stderr_of("ostrel"))
        self.assertIsNone(app.poll(), self.stderr_of("ostrel"))

    def test_a_shortcut_the_portal_does_not_list_gets_the_hint_until_the_desktop_binds_it(self):
        self.start_portal("nothing")
        app = self.launch()
        wait_until(lambda: HINT in self.stderr_of("ostrel"), START_TIMEOUT, "the hint")
        self.assertIn("the desktop did not bind it", self.stderr_of("ostrel"))
        self.assertNotIn(HEARD_NOW, self.stderr_of("ostrel"))

        # The user binds it in the desktop's settings, then takes it away.
        self.keys("Assign", "log")
        wait_until(lambda: HEARD_NOW in self.stderr_of("ostrel"), 10, "the hint withdrawn")
        self.the_keys_toggle_the_card()
        self.keys("Unassign", "log")
        wait_until(lambda: NO_LONGER in self.stderr_of("ostrel"), 10, "the hint again")
        # Another program's shortcut coming and going changes nothing.
        self.keys("Assign", "other")
        time.sleep(SETTLE)
        text = self.stderr_of("ostrel")
        self.assertEqual((text.count(HINT), text.count(HEARD_NOW), text.count(NO_LONGER)),
                         (2, 1, 1), text)
        self.assertIsNone(app.poll(), text)

    def test_an_xwayland_display_alone_is_taken_for_a_wayland_session(self):
        self.start_portal()
        app = self.launch(without=["WAYLAND_DISPLAY"])
        wait_until(lambda: [s for s in self.bound().values() if s["shortcuts"]], START_TIMEOUT,
                   "Ostrel to bind its shortcut through the portal")
        self.assertIsNone(app.poll(), self.stderr_of("ostrel"))

    def test_without_the_portal_one_hint_says_how_to_bind_the_command(self):
        app = self.launch()
        wait_until(lambda: HINT in self.stderr_of("ostrel"), START_TIMEOUT, "the hint")
        time.sleep(SETTLE)
        self.assertEqual(self.stderr_of("ostrel").count(HINT), 1, self.stderr_of("ostrel"))
        self.assertIsNone(app.poll(), self.stderr_of("ostrel"))

    def test_without_the_portal_the_empty_year_names_the_button_not_the_keys(self):
        # The other suites keep GTK off the accessibility bus; this one reads it.
        app = self.launch(without=["NO_AT_BRIDGE"], args=["--show"])
        self.session.wait_view("Ostrel", START_TIMEOUT)
        invitation = "Press “Log today” whenever you want to tell today how it went."
        lines = wait_until(lambda: (lines := self.heard()) and invitation in lines and lines,
                           START_TIMEOUT, "the empty year's invitation to name the button")
        self.assertEqual([line for line in lines if "Ctrl" in line], [], lines)
        self.assertTrue(any("ostrel --log" in line for line in lines), lines)
        self.assertIsNone(app.poll(), self.stderr_of("ostrel"))


if __name__ == "__main__":
    unittest.main()
