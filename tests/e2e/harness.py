"""A throw-away desktop for driving the real Ostrel executable.

Each test gets its own Xvfb display, D-Bus session bus, window manager
(openbox), tray host (trayer) and home, data and config folders, and loses
them again when it ends, whether it passed or not. Everything is started in
its own process group so that a test that fails half-way still leaves no
process behind.

The executables come from the environment that CTest sets: OSTREL_EXE (the
application), X11_PROBE (the small X client in x11_probe.c) and
OSTREL_ARTEFACTS (where screenshots go).
"""

import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

SCREEN = (1920, 1080)
TRAY_HEIGHT = 24
CARD_SIZE = (440, 330)
CARD_OFFSET = (14, 11)  # past the work area's right and bottom edges, at scale 1
MAIN_TITLE = "Ostrel"
LOG_TITLE = "Log today"
WHITE = 0.9      # mean brightness of the bare white root window
UNDRAWN = 0.02   # a mapped window before its page draws is black; the card's ground is not
CARD_INSET = 60  # keeps the measured patch inside the card the page draws
START_TIMEOUT = 30.0
STOP_GRACE = 3.0
POLL = 0.05


def executable(variable):
    value = os.environ.get(variable)
    if not value or not os.access(value, os.X_OK):
        raise RuntimeError(f"{variable} does not name a built executable")
    return value


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(POLL)


def stop_group(process, grace=STOP_GRACE):
    """Ends a process started in its own session together with its children."""
    if process.poll() is None:
        signal_and_wait(process, signal.SIGTERM, grace)
    # Children such as WebKit's web processes may outlive their parent.
    signal_and_wait(process, signal.SIGKILL, grace)
    for stream in (process.stdout, process.stderr):
        if stream:
            stream.close()


def signal_and_wait(process, number, grace):
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, number)
    with contextlib.suppress(subprocess.TimeoutExpired):
        process.wait(grace)


def spawn_logged(place, argv, env, label):
    """A process of a session or desktop (anything with root and spawn) whose
    standard error is kept in a file; stderr_text() reads it."""
    stderr_path = place.root / f"{label}.stderr"
    with open(stderr_path, "wb") as stderr:
        process = place.spawn(argv, env=env, stdout=subprocess.DEVNULL, stderr=stderr)
    process.stderr_text = lambda: stderr_path.read_text(errors="replace")
    return process


def private_env(root):
    """The environment of a desktop of one's own: home, config, data, cache and
    runtime folders under root, and nothing of the caller's session."""
    home = root / "home"
    runtime = root / "runtime"
    for folder in (home, runtime):
        folder.mkdir()
    runtime.chmod(0o700)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(home),
        "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_DATA_HOME": str(home / ".local/share"),
        "XDG_CACHE_HOME": str(home / ".cache"),
        "XDG_RUNTIME_DIR": str(runtime),
        "LANG": "C.UTF-8",
        "NO_AT_BRIDGE": "1",
        # Software rendering on a virtual screen needs it; the product never sets it.
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
    }
    if "TZ" in os.environ:
        env["TZ"] = os.environ["TZ"]
    return env


def start_bus(spawn):
    """A private session bus started through spawn; its address."""
    bus = spawn(
        ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
    )
    address = bus.stdout.readline().strip()
    if not address:
        raise RuntimeError("dbus-daemon did not print its address")
    return address


@dataclass
class XWindow:
    id: str
    viewable: bool
    x: int
    y: int
    width: int
    height: int
    pid: int
    xembed: bool
    title: str


def on_screen(window):
    return (window.x < SCREEN[0] and window.y < SCREEN[1]
            and window.x + window.width > 0 and window.y + window.height > 0)


class Desktop:
    """Xvfb, a session bus, openbox and trayer, with a private home."""

    def __init__(self, name, window_manager=True, tray=True, root="-wr"):
        self.name = name
        self.tray = tray
        self.root = Path(tempfile.mkdtemp(prefix="ostrel-e2e-"))
        self.probe = executable("X11_PROBE")
        self.processes = []
        self.display = None
        self.env = private_env(self.root)
        try:
            self._start_x(root)
            self._start_bus()
            # trayer before openbox: openbox adopts a mapped panel reliably,
            # while a panel mapped during openbox's own start-up may stay unmapped.
            if tray:
                self._start_tray()
            if window_manager:
                self._start_window_manager()
        except BaseException:
            self.stop()
            raise

    # --- lifecycle -------------------------------------------------------

    def spawn(self, argv, env=None, **kwargs):
        process = subprocess.Popen(
            argv, env=env or self.env, start_new_session=True, **kwargs
        )
        self.processes.append(process)
        return process

    def _start_x(self, root):
        read_end, write_end = os.pipe()
        width, height = SCREEN
        self.spawn(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             f"{width}x{height}x24", "-nolisten", "tcp", "-noreset", root],
            pass_fds=(write_end,), stderr=subprocess.DEVNULL,
        )
        os.close(write_end)
        with os.fdopen(read_end) as announced:
            number = announced.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not announce a display")
        self.display = f":{number}"
        self.env["DISPLAY"] = self.display

    def _start_bus(self):
        self.env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(self.spawn)

    def _start_window_manager(self):
        self.spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
        wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.root_property(
            "_NET_SUPPORTING_WM_CHECK"), 10, "openbox to manage the screen")
        if self.tray:
            wait_until(lambda: (self.work_area() or (0, 0, 0, 0))[3] == SCREEN[1] - TRAY_HEIGHT, 10,
                       "the work area to leave out the panel")

    def _start_tray(self):
        self.spawn(
            ["trayer", "--edge", "bottom", "--align", "right", "--widthtype",
             "request", "--height", str(TRAY_HEIGHT), "--SetDockType", "true",
             "--SetPartialStrut", "true", "--transparent", "false",
             "--tint", "0x303030"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        wait_until(lambda: any(w.viewable and w.title == "panel" for w in self.windows()),
                   10, "trayer's panel")

    def stop(self):
        for process in reversed(self.processes):
            stop_group(process)
        shutil.rmtree(self.root, ignore_errors=True)

    # --- questions -------------------------------------------------------

    def run(self, argv, timeout=10, check=True):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True,
                              timeout=timeout, check=check)

    def windows(self):
        listing = self.run([self.probe, "list"]).stdout
        found = []
        for line in listing.splitlines():
            id_, viewable, x, y, width, height, pid, xembed, *title = line.split(" ", 8)
            found.append(XWindow(id_, viewable == "1", int(x), int(y), int(width),
                                 int(height), int(pid), xembed == "1",
                                 title[0] if title else ""))
        return found

    def shown_windows(self, pid):
        """Windows of a process that a user can see. Neither its tray plug nor
        the off-screen helper windows that GTK maps for grabs count."""
        return [w for w in self.windows()
                if w.pid == pid and w.viewable and not w.xembed and on_screen(w)]

    def shown_titles(self, pid):
        return sorted(w.title for w in self.shown_windows(pid))

    def window(self, title):
        """The shown window of that title; a tray plug may share the title."""
        matches = [w for w in self.windows()
                   if w.title == title and w.viewable and not w.xembed and on_screen(w)]
        return matches[0] if matches else None

    def activate(self, window):
        self.run(["xdotool", "windowactivate", window.id], check=False)
        wait_until(lambda: int(self.run(["xdotool", "getactivewindow"], check=False).stdout
                               or 0) == int(window.id, 16), 5, f"{window.title} to be active")

    def tray_icons(self):
        """Plugs that a tray socket has embedded and mapped."""
        return [w for w in self.windows() if w.xembed and w.viewable]

    def root_property(self, name):
        return self.run(["xprop", "-root", name], check=False).stdout

    def work_area(self):
        """left, top, width, height of the first desktop's work area, or None."""
        text = self.root_property("_NET_WORKAREA")
        numbers = [int(n) for n in re.findall(r"\d+", text.split("=", 1)[-1])]
        return tuple(numbers[:4]) if len(numbers) >= 4 else None

    def expected_card_place(self):
        left, top, width, height = self.work_area()
        return (left + width - CARD_SIZE[0] + CARD_OFFSET[0],
                top + height - CARD_SIZE[1] + CARD_OFFSET[1])

    # --- actions ---------------------------------------------------------

    def key(self, *keys):
        self.run(["xdotool", "key", "--clearmodifiers", *keys])

    def press_shortcut(self):
        self.key("ctrl+shift+q")

    def click(self, x, y, button=1):
        self.run(["xdotool", "mousemove", str(x), str(y), "click", str(button)])

    def click_tray_icon(self, button=1):
        icons = wait_until(self.tray_icons, 5, "an embedded tray icon")
        icon = icons[0]
        self.click(icon.x + icon.width // 2, icon.y + icon.height // 2, button)

    def screenshot(self, label):
        folder = Path(os.environ.get("OSTREL_ARTEFACTS", "artefacts/e2e"))
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / f"{self.name}-{label}.png"
        self.run(["import", "-window", "root", str(path)], timeout=30, check=False)
        return path

    def window_image(self, window, label):
        """The screen now cropped to a window, kept beside the whole screen's
        picture, as a PIL image."""
        from PIL import Image  # only the modules that look at pixels need it
        shot = self.screenshot(label)
        with Image.open(shot) as screen:
            box = (window.x, window.y, window.x + window.width, window.y + window.height)
            image = screen.convert("RGB").crop(box)
        image.save(shot.with_name(f"{self.name}-{label}-window.png"))
        return image

    def region_mean(self, image, x, y, width, height):
        """Mean brightness 0..1 of a rectangle of an image file."""
        out = self.run(["convert", str(image), "-crop", f"{width}x{height}+{x}+{y}",
                        "+repage", "-colorspace", "Gray", "-format", "%[fx:mean]",
                        "info:"]).stdout
        return float(out)


class Ostrel:
    """One launch of the executable on a desktop."""

    def __init__(self, desktop, data=None, env=None, label="ostrel", args=(), prefix=()):
        self.desktop = desktop
        self.data = Path(data) if data else desktop.root / "data" / "nested"
        self.env = dict(desktop.env, OSTREL_DATA=str(self.data))
        if env:
            self.env.update(env)
        for name in [k for k, v in self.env.items() if v is None]:
            del self.env[name]
        self.stderr_path = desktop.root / f"{label}.stderr"
        with open(self.stderr_path, "wb") as stderr:
            # prefix: a command that runs the executable, e.g. in a namespace.
            self.process = desktop.spawn([*prefix, executable("OSTREL_EXE"), *args], env=self.env,
                                         stdout=subprocess.DEVNULL, stderr=stderr)

    @property
    def pid(self):
        return self.process.pid

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"Ostrel still runs after {timeout:g} s; "
                                 f"stderr: {self.stderr()!r}") from None

    def wait_ready(self):
        wait_until(self.desktop.tray_icons, START_TIMEOUT, "Ostrel's tray icon to embed")
        if not self.running():
            raise AssertionError(f"Ostrel ended: {self.stderr()!r}")

    def days_path(self):
        return self.data / "days.json"

    def days_text(self):
        try:
            return self.days_path().read_text()
        except FileNotFoundError:
            return None

    def days(self):
        text = self.days_text()
        return json.loads(text) if text else {}

    def shot_path(self, day=None):
        return self.data / "shots" / f"{day or today()}.jpg"


def today():
    return time.strftime("%Y-%m-%d")


class DesktopTest(unittest.TestCase):
    """A fresh desktop per test, torn down even when the test fails."""

    window_manager = True
    tray = True

    def setUp(self):
        name = self.id().rsplit(".", 2)[-2:]
        self.desktop = Desktop("-".join(name).replace("_", "-"),
                               window_manager=self.window_manager, tray=self.tray)
        self.addCleanup(self.desktop.stop)

    def launch(self, **kwargs):
        app = Ostrel(self.desktop, **kwargs)
        self.addCleanup(stop_group, app.process)
        return app

    def launch_ready(self, **kwargs):
        app = self.launch(**kwargs)
        app.wait_ready()
        return app

    def wait_shown(self, title, timeout=10):
        return wait_until(lambda: self.desktop.window(title), timeout,
                          f'the window "{title}" to be shown')

    def card_patch(self, card, scale=1.0):
        """A patch well inside the card, in an image of the screen at scale."""
        left = card.x + CARD_INSET
        top = card.y + CARD_INSET
        width = CARD_SIZE[0] - 2 * CARD_INSET
        height = CARD_SIZE[1] - 2 * CARD_INSET
        return tuple(round(v * scale) for v in (left, top, width, height))

    def wait_painted(self, card, label):
        """The card's own pixels are on screen: neither the white root behind it
        nor the black of a window whose page has not drawn yet."""
        def painted():
            shot = self.desktop.screenshot(label)
            return UNDRAWN < self.desktop.region_mean(shot, *self.card_patch(card)) < WHITE
        wait_until(painted, 10, "the card to be painted")

    def press_until(self, key, done, timeout, what):
        """Presses the key until done() holds: a page takes keys only once it is up."""
        def press():
            self.desktop.key(key)
            try:
                return wait_until(done, 2, "")
            except AssertionError:
                return None
        return wait_until(press, timeout, what)

    def wait_hidden(self, title, timeout=10):
        wait_until(lambda: self.desktop.window(title) is None, timeout,
                   f'the window "{title}" to be hidden')

    def accessible_names(self, *button):
        """What a screen reader hears of Ostrel, one name a line; with a
        button's name, its box on the screen (x y width height) or nothing."""
        names = Path(__file__).with_name("a11y_names.py")
        return self.desktop.run(["/usr/bin/python3", str(names), "ostrel", *button],
                                timeout=120, check=False).stdout

    def click_button(self, button, timeout=60):
        """Clicks the middle of the year view's button named `button`."""
        def box():
            found = [int(n) for n in self.accessible_names(button).split()]
            return found if len(found) == 4 and found[2] > 0 else None
        x, y, width, height = wait_until(box, timeout, f"the {button} button")
        self.desktop.click(x + width // 2, y + height // 2)

    # The year view is read through the accessibility bus to find a button.
    # A first draw still under way may move it after it was found, so it is
    # looked up and clicked again until the dialog comes.
    def press_for_dialog(self, button, dialog, shown_timeout=60, dialog_timeout=10):
        """Clicks the year view's button named `button` until the window titled
        `dialog` comes, and makes that window active."""
        def press():
            self.click_button(button, shown_timeout)
            try:
                return wait_until(lambda: self.desktop.window(dialog), dialog_timeout, "")
            except AssertionError:
                return None
        self.desktop.activate(wait_until(press, shown_timeout, f'the dialog "{dialog}"'))

    def save_through_dialog(self, button, dialog, target):
        """Types the path over the suggested name, all of it, and saves."""
        self.press_for_dialog(button, dialog)
        self.desktop.key("ctrl+a")
        self.desktop.run(["xdotool", "type", "--delay", "20", str(target)])
        self.desktop.key("Return")
