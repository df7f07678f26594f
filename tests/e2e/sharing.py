"""Machines of a shared diary for the sharing tests and benchmarks: each is
an Ostrel on a desktop of its own (display, bus, home, data folder) with a
folder of its own to share, which a sync engine keeps in step with the
other machines'. Its year view is read through the accessibility bus, as a
screen reader hears it: each day's tile says "<day>, rating <r>" or
"<d> <Month> <year>, not rated", and the tooltip's figures are heard while it shows."""

import datetime
import json
import subprocess
from pathlib import Path

from harness import (LOG_TITLE, MAIN_TITLE, Desktop, Ostrel, executable, stop_group, today,
                     wait_until)

NAMES = Path(__file__).with_name("a11y_names.py")
START_TIMEOUT = 60
SHOWN_TIMEOUT = 60     # the year view heard through the accessibility bus
TEMPORARY_PREFIX = ".ostrel-"


def days_ago(n):
    return (datetime.date.today() - datetime.timedelta(days=n)).isoformat()


def record(**fields):
    return {"rating": None, "clicks": 0, "secs": 0, "apps": {}, "shot": False, **fields}


def write_days(folder, days):
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    (folder / "days.json").write_text(json.dumps(days, separators=(",", ":")))


def read_json(path):
    """The parsed file; None while there is none. A file that does not parse
    raises: a partial file is what the sharing tests look for."""
    try:
        text = Path(path).read_text()
    except FileNotFoundError:
        return None
    return json.loads(text)


def temporaries(folder):
    """Half-written files of Ostrel's in a machine's folder."""
    try:
        return [p.name for p in Path(folder).iterdir() if p.name.startswith(TEMPORARY_PREFIX)]
    except FileNotFoundError:
        return []


class Machine:
    """One computer: a desktop, a data folder and the folder it shares.
    add_cleanup(function, *args) takes what must be undone, newest first."""

    def __init__(self, name, add_cleanup):
        self.name = name
        self.add_cleanup = add_cleanup
        self.desktop = Desktop(f"sharing-{name}")
        add_cleanup(self.desktop.stop)
        self.data = self.desktop.root / "data"
        self.shared = self.desktop.root / "shared"
        self.shared.mkdir()
        self.app = None

    def launch(self, show=False):
        self.app = Ostrel(self.desktop, data=self.data, label=f"ostrel-{self.name}",
                          args=["--show"] if show else [],
                          env={"NO_AT_BRIDGE": None})  # its pages reach the accessibility bus
        self.add_cleanup(stop_group, self.app.process)
        self.app.wait_ready()
        if show:
            wait_until(lambda: self.desktop.window(MAIN_TITLE), SHOWN_TIMEOUT,
                       f"{self.name}'s year view")
        return self.app

    def ostrel(self, *args, timeout=30):
        return subprocess.run([executable("OSTREL_EXE"), *args], env=self.app.env,
                              capture_output=True, text=True, timeout=timeout)

    def share(self):
        """Shares the diary through this machine's folder, as the user does
        from the command line; its own folder there."""
        done = self.ostrel("--share", str(self.shared))
        if done.returncode != 0:
            raise AssertionError(f"ostrel --share failed with {done.returncode}: {done.stderr}")
        return wait_until(self.own_folder, START_TIMEOUT,
                          f"{self.name}'s files in the shared folder")

    def own_folder(self):
        """This machine's folder in its shared folder, once its files are
        there: the one named by the id this install keeps in its data folder."""
        machine_id = (read_json_quietly(self.data / "sharing.json") or {}).get("machine_id")
        folder = self.shared / machine_id if machine_id else None
        if folder and (folder / "machine.json").is_file() and (folder / "days.json").is_file():
            return folder
        return None

    def days(self):
        return self.app.days()

    def rating(self, day):
        return (self.days().get(day) or {}).get("rating")

    def rate_today(self, digit):
        """Opens the quick-log card with the shortcut and keys the rating in;
        returns once it is saved."""
        self.desktop.press_shortcut()
        wait_until(lambda: self.desktop.window(LOG_TITLE), 20, f"{self.name}'s card")

        def saved():
            self.desktop.key(str(digit))
            try:
                # The page takes keys only once it is up.
                return wait_until(lambda: self.rating(today()) == float(digit), 2, "")
            except AssertionError:
                return None
        wait_until(saved, 40, f"{self.name}'s rating {digit} in its days.json")

    def heard(self):
        result = self.desktop.run(["/usr/bin/python3", str(NAMES), "ostrel"], timeout=120,
                                  check=False)
        return result.stdout.splitlines()

    def tile_heard(self, day):
        """What the year view says of a day's tile, or None."""
        said = [line for line in self.heard()
                if line.startswith(f"{day}, ") or line.startswith(f"{spoken_date(day)}, ")]
        return said[0] if said else None

    def wait_tile(self, day, want, timeout=SHOWN_TIMEOUT):
        wait_until(lambda: self.tile_heard(day) == tile_name(day, want), timeout,
                   f'{self.name}\'s year view to say "{tile_name(day, want)}"')

    def node_box(self, name):
        """x, y, width, height on the screen of the first node heard as name."""
        box = self.desktop.run(["/usr/bin/python3", str(NAMES), "ostrel", name],
                               timeout=120, check=False).stdout.split()
        if len(box) != 4:
            raise AssertionError(f'nothing heard as "{name}" on {self.name}')
        return tuple(map(int, box))

    def tile_box(self, day, want):
        return self.node_box(tile_name(day, want))

    def point_at(self, day, want):
        x, y, width, height = self.tile_box(day, want)
        self.desktop.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2)])

    def click(self, name):
        x, y, width, height = self.node_box(name)
        self.desktop.click(x + width // 2, y + height // 2)


MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
          "September", "October", "November", "December"]


def spoken_date(day):
    """An unrated tile shows its day of the month, so its name opens with the
    date written out, as a voice-control user would say it."""
    year, month, date = map(int, day.split("-"))
    return f"{date} {MONTHS[month - 1]} {year}"


def tile_name(day, want):
    """The year view's name of a day's tile: a rated one by its key and rating."""
    return f"{spoken_date(day)}, {want}" if want == "not rated" else f"{day}, {want}"


def read_json_quietly(path):
    try:
        return read_json(path)
    except (ValueError, OSError):
        return None
