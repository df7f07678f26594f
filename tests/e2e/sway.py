"""A throw-away Wayland session: headless sway with Xwayland and a session bus.

sway renders in software on a headless output, with no input devices, so it
runs on a machine without a screen or a GPU. It refuses to be run by root in
spirit (and Xwayland and the session bus should not be root's either), so
when the tests run as root every process of the session runs as an
unprivileged user through setpriv; the session's folders belong to that
user. Each session has its own runtime folder, home, Wayland socket, X
display and bus, and leaves nothing running when stopped, whether the test
passed or not.

    with SwaySession("name") as session:
        app = session.spawn([exe])                 # as the session's user
        session.wait_view("Ostrel")                # a window sway shows
        session.run(["swaymsg", "-t", "get_tree"])  # any client of the session

SwaySession(name, xwayland=False) gives a session without Xwayland, where
DISPLAY is not set. `config` adds lines to sway's configuration.
"""

import contextlib
import json
import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

from harness import private_env, start_bus, stop_group, wait_until

START_TIMEOUT = 20.0
SCREEN = (1920, 1080)
# The unprivileged account the session runs as when the tests run as root.
DEFAULT_USER = os.environ.get("OSTREL_TEST_USER", "nobody")


class SwaySession:
    def __init__(self, name, xwayland=True, config=(), user=None):
        self.name = name
        self.processes = []
        # A short path: the sockets under it must fit a socket address.
        self.root = Path(tempfile.mkdtemp(prefix="ostrel-sway-"))
        self.root.chmod(0o755)
        self.user = pwd.getpwnam(user or DEFAULT_USER) if os.geteuid() == 0 else None
        self.env = private_env(self.root)
        # The session's own desktop name, so that nothing installed on the
        # machine takes it for GNOME or KDE.
        self.env["XDG_CURRENT_DESKTOP"] = "sway"
        try:
            self._give_to_user(self.root)
            self._start_sway(xwayland, config)
            self._start_bus()
        except BaseException:
            self.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # --- lifecycle -------------------------------------------------------

    def as_user(self, argv):
        if not self.user:
            return list(argv)
        return ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}",
                "--clear-groups", "--", *argv]

    def spawn(self, argv, env=None, **kwargs):
        """Starts a process of the session, as its user, in a process group of its own."""
        process = subprocess.Popen(self.as_user(argv), env=env or self.env,
                                   start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def run(self, argv, timeout=10, check=True, env=None):
        return subprocess.run(self.as_user(argv), env=env or self.env, capture_output=True,
                              text=True, timeout=timeout, check=check)

    def mkdir(self, path):
        """A folder of the session's user (files the user must write go there)."""
        path = Path(path)
        path.mkdir(parents=True, exist_ok=True)
        self._give_to_user(path)
        return path

    def write(self, path, text):
        path = Path(path)
        self.mkdir(path.parent)
        path.write_text(text)
        self._give_to_user(path)
        return path

    def _give_to_user(self, top):
        if not self.user:
            return
        paths = [top] + (list(top.rglob("*")) if top.is_dir() else [])
        for path in paths:
            os.chown(path, self.user.pw_uid, self.user.pw_gid)

    def _start_sway(self, xwayland, extra):
        announced = self.root / "announced"
        width, height = SCREEN
        lines = [
            f"xwayland {'enable' if xwayland else 'disable'}",
            f"output * resolution {width}x{height} bg #000000 solid_color",
            *extra,
            # Written once sway has set up its sockets: the names clients need.
            "exec sh -c 'printf \"%s %s\\n\" \"$WAYLAND_DISPLAY\" \"${DISPLAY:--}\" "
            f"> {announced}.part && mv {announced}.part {announced}'",
        ]
        config = self.write(self.root / "sway.config", "\n".join(lines) + "\n")
        env = dict(self.env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                   WLR_RENDERER="pixman")
        log = open(self.root / "sway.log", "wb")
        self.spawn(["sway", "--config", str(config)], env=env, stdout=log, stderr=log)
        log.close()
        wait_until(announced.exists, START_TIMEOUT,
                   f"sway to start (its log: {self.sway_log()!r})")
        wayland, display = announced.read_text().split()
        self.env["WAYLAND_DISPLAY"] = wayland
        if display != "-":
            self.env["DISPLAY"] = display
        sockets = list((self.root / "runtime").glob("sway-ipc.*.sock"))
        self.env["SWAYSOCK"] = str(sockets[0])

    def _start_bus(self):
        self.env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(self.spawn)

    def stop(self):
        for process in reversed(self.processes):
            stop_group(process)
        # Xwayland, started by sway in a group of its own, leaves with sway;
        # its socket and lock stay behind if it was killed.
        display = self.env.get("DISPLAY", "")
        if display.startswith(":"):
            number = display[1:]
            for leftover in (f"/tmp/.X{number}-lock", f"/tmp/.X11-unix/X{number}"):
                with contextlib.suppress(OSError):
                    if Path(leftover).owner() == (self.user.pw_name if self.user else
                                                  pwd.getpwuid(os.geteuid()).pw_name):
                        os.unlink(leftover)
        shutil.rmtree(self.root, ignore_errors=True)

    # --- questions -------------------------------------------------------

    def sway_log(self):
        with contextlib.suppress(OSError):
            return (self.root / "sway.log").read_text(errors="replace")[-2000:]
        return ""

    def swaymsg(self, *args):
        return json.loads(self.run(["swaymsg", "--raw", *args]).stdout)

    def views(self):
        """Every window sway manages: Wayland and Xwayland alike, shown or not."""
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self.swaymsg("-t", "get_tree"))
        return found

    def view(self, name):
        matches = [v for v in self.views() if v.get("name") == name and v.get("visible")]
        return matches[0] if matches else None

    def wait_view(self, name, timeout=10):
        return wait_until(lambda: self.view(name), timeout, f'sway to show "{name}"')

    def wait_no_view(self, name, timeout=10):
        wait_until(lambda: self.view(name) is None, timeout, f'"{name}" to leave the screen')
