"""A throw-away GNOME session: headless GNOME Shell on Wayland, without
Xwayland, with a session bus of its own and Ostrel's extension installed
where the shell looks for extensions before it starts.

GNOME Shell wants a system bus, which a container may lack: the session gets
a bare one of its own. It starts in its overview, where a new window waits to
be chosen; the session leaves the overview as a user's first program would,
so that windows take the focus.

    session = GnomeSession("name")
    app = session.spawn([exe])
    session.extensions("enable", UUID)
"""

import shutil
import subprocess
import tempfile
from pathlib import Path

from harness import private_env, start_bus, stop_group, wait_until

START_TIMEOUT = 60.0
UUID = "focus@com.ostrel.app"
# The source tree's data folder holding gnome-shell/extensions/<uuid>.
EXTENSION_DATA = Path(__file__).resolve().parents[2] / "src" / "platform" / "wayland"
SYSTEM_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/>
<allow send_type="method_call"/><allow own="*"/></policy></busconfig>
"""


class GnomeSession:
    def __init__(self, name):
        self.name = name
        self.processes = []
        self.root = Path(tempfile.mkdtemp(prefix="ostrel-gnome-"))
        self.env = private_env(self.root)
        self.env["XDG_CURRENT_DESKTOP"] = "GNOME"
        self.env["XDG_DATA_DIRS"] = f"{EXTENSION_DATA}:/usr/local/share:/usr/share"
        try:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(self.spawn)
            self._start_shell()
        except BaseException:
            self.stop()
            raise

    def spawn(self, argv, env=None, **kwargs):
        process = subprocess.Popen(argv, env=env or self.env, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def run(self, argv, timeout=10, check=True):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True,
                              timeout=timeout, check=check)

    def _start_shell(self):
        config = self.root / "system-bus.conf"
        config.write_text(SYSTEM_BUS)
        system = self.spawn(["dbus-daemon", f"--config-file={config}", "--nofork",
                             "--print-address"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
        shell_env = dict(self.env, DBUS_SYSTEM_BUS_ADDRESS=system.stdout.readline().strip())
        with open(self.root / "gnome-shell.log", "wb") as log:
            self.spawn(["gnome-shell", "--headless", "--wayland", "--no-x11",
                        "--virtual-monitor", "1280x800"], env=shell_env, stdout=log, stderr=log)
        socket = Path(self.env["XDG_RUNTIME_DIR"]) / "wayland-0"
        wait_until(socket.exists, START_TIMEOUT, "GNOME Shell's Wayland socket")
        self.env["WAYLAND_DISPLAY"] = socket.name
        wait_until(lambda: UUID in self.extensions("list"), START_TIMEOUT,
                   f"GNOME Shell to list Ostrel's extension\n{self.log()[-2000:]}")
        wait_until(lambda: self.overview() == "true", START_TIMEOUT, "the overview of the start")
        self.shell_call("org.freedesktop.DBus.Properties.Set", "org.gnome.Shell",
                        "OverviewActive", "<false>")
        wait_until(lambda: self.overview() == "false", START_TIMEOUT, "the overview to go")

    def shell_call(self, method, *args):
        return self.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell",
                         "--object-path", "/org/gnome/Shell", "--method", method, *args],
                        check=False)

    def overview(self):
        answer = self.shell_call("org.freedesktop.DBus.Properties.Get", "org.gnome.Shell",
                                 "OverviewActive").stdout
        return "true" if "true" in answer else "false" if "false" in answer else None

    def extensions(self, *args):
        """What `gnome-extensions` says, as a user types it."""
        return self.run(["gnome-extensions", *args], check=False).stdout

    def log(self):
        return (self.root / "gnome-shell.log").read_text(errors="replace")

    def stop(self):
        for process in reversed(self.processes):
            stop_group(process)
        self.processes = []
        shutil.rmtree(self.root, ignore_errors=True)
