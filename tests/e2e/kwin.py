"""A throw-away KDE Plasma session: headless KWin and a session bus, and on
request xdg-desktop-portal with KDE's own backend, as Plasma 5.27 runs them.

KWin draws in software to one virtual output without input devices or a
lock screen. Like SwaySession (whose running of processes as an
unprivileged user it shares) each session has its own runtime folder, home,
Wayland socket and bus, and leaves nothing running when stopped.

    with KwinSession("name", grants=[(exe, SCREENSHOT)], portal=True) as session:
        app = session.spawn([exe])

grants: executables with the line of an installed desktop entry that lets
each use what KWin keeps for programs so entered: SCREENSHOT (its
org.kde.KWin.ScreenShot2, as Ostrel's own entry grants), FAKE_INPUT (typing
keys). portal: start the portals; KDE's backend runs on Qt's offscreen
platform and logs to `portal-kde.log`.
"""

import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

from harness import private_env, wait_until
from sway import DEFAULT_USER, START_TIMEOUT, SwaySession

SCREEN = (1920, 1080)
SCREENSHOT = "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2"
FAKE_INPUT = "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input"
KDE_PORTAL = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"
PORTAL = "/usr/libexec/xdg-desktop-portal"


class KwinSession(SwaySession):
    def __init__(self, name, grants=(), portal=False, user=None):
        self.name = name
        self.processes = []
        self.root = Path(tempfile.mkdtemp(prefix="ostrel-kwin-"))
        self.root.chmod(0o755)
        self.user = pwd.getpwnam(user or DEFAULT_USER) if os.geteuid() == 0 else None
        self.env = private_env(self.root)
        self.env["XDG_CURRENT_DESKTOP"] = "KDE"
        try:
            self._give_to_user(self.root)
            for number, (executable, grant) in enumerate(grants):
                self.write(Path(self.env["XDG_DATA_HOME"], "applications", f"granted{number}.desktop"),
                           f"[Desktop Entry]\nType=Application\nName=Granted {number}\n"
                           f"Exec={os.path.realpath(executable)}\n{grant}\n")
            # KWin takes its place on the bus as it starts.
            self._start_bus()
            self._start_kwin()
            if portal:
                self._start_portal()
        except BaseException:
            self.stop()
            raise

    def _start_kwin(self):
        # Debian gives kwin_wayland a file capability, which a container
        # without it refuses to run; a copy carries none. KWin takes its own
        # platform plugin only under its own file name.
        copy = self.root / "kwin_wayland"
        shutil.copy("/usr/bin/kwin_wayland", copy)
        self._give_to_user(copy)
        width, height = SCREEN
        log = open(self.root / "kwin.log", "wb")
        # KWin's pictures come from an effect that needs OpenGL, which Mesa
        # gives in software, as a Plasma session without a GPU has it.
        self.spawn([str(copy), "--virtual", "--no-lockscreen", "--socket", "wayland-0",
                    "--width", str(width), "--height", str(height)],
                   env=dict(self.env, KWIN_COMPOSE="O2"), stdout=log, stderr=log)
        log.close()
        socket = Path(self.env["XDG_RUNTIME_DIR"], "wayland-0")
        wait_until(socket.exists, START_TIMEOUT, f"KWin to start (its log: {self.kwin_log()!r})")
        self.env["WAYLAND_DISPLAY"] = "wayland-0"
        wait_until(lambda: self.has_owner("org.kde.KWin"), START_TIMEOUT, "KWin on the bus")

    def _start_portal(self):
        log = open(self.root / "portal-kde.log", "wb")
        self.spawn([KDE_PORTAL], env=dict(self.env, QT_QPA_PLATFORM="offscreen"),
                   stdout=log, stderr=log)
        log.close()
        wait_until(lambda: self.has_owner("org.freedesktop.impl.portal.desktop.kde"),
                   START_TIMEOUT, "KDE's portal backend on the bus")
        self.spawn([PORTAL, "--replace"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.has_owner("org.freedesktop.portal.Desktop"), START_TIMEOUT,
                   "xdg-desktop-portal on the bus")

    def has_owner(self, name):
        return "true" in self.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
            check=False).stdout

    def kwin_log(self):
        return self.log("kwin.log")

    def log(self, name):
        try:
            return (self.root / name).read_text(errors="replace")
        except OSError:
            return ""
