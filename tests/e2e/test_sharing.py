"""One diary on two machines kept in step by two real Syncthing instances on
loopback: a rating travels and is kept, counters add up in the tooltip, a
killed save leaves the other machine no partial file, the sync engine's own
leftovers are passed over. Syncthing talks to 127.0.0.1 alone throughout."""

import contextlib
import ctypes
import datetime
import json
import os
import random
import select
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import executable, stop_group, today, wait_until
from sharing import SHOWN_TIMEOUT, TEMPORARY_PREFIX, Machine, days_ago, read_json, record, temporaries, write_days
from syncthing import SyncthingPair

ARRIVAL_TIMEOUT = 60   # a file from one machine in the other's folder
WATCH_SETTLE = 4       # past the 2 s in which the open year view follows a change
KILL_ROUNDS = 6
IN_CREATE = 0x100
INOTIFY_HEADER = struct.Struct("iIII")
YEARS = 10
PROGRAMS = 20


def years_of_days(rating):
    """Every day of the last ten years, counted and rated, with a score of
    programs each: a day map of a few megabytes, whose write takes long
    enough to be interrupted."""
    first = datetime.date.today() - datetime.timedelta(days=365 * YEARS)
    days = {}
    for n in range(365 * YEARS):
        day = (first + datetime.timedelta(days=n)).isoformat()
        apps = {f"program-{i:02}": 600 + n + i for i in range(PROGRAMS)}
        days[day] = record(rating=rating, clicks=1000 + n, secs=sum(apps.values()), apps=apps)
    return days


class SharingTest(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="ostrel-sharing-"))
        self.a = Machine("a", self.addCleanup)
        self.b = Machine("b", self.addCleanup)
        self.pair = SyncthingPair(self.a.shared, self.b.shared, root=self.root)
        self.addCleanup(self.pair.stop)
        self.pair.start()
        # Run before the pair stops, whatever the test met.
        self.addCleanup(self.assert_loopback_only)

    def assert_loopback_only(self):
        self.assertEqual(self.pair.loopback_problems(), [], self.pair.logs())

    def share_both(self, show_b=True):
        self.a.launch()
        self.b.launch(show=show_b)
        a_folder = self.a.share()
        b_folder = self.b.share()
        # Each reaches the other's folder through Syncthing alone.
        a_on_b = self.b.shared / a_folder.name
        wait_until(lambda: (a_on_b / "days.json").is_file(), ARRIVAL_TIMEOUT,
                   "a's days.json to reach b's folder")
        wait_until(lambda: (self.a.shared / b_folder.name / "days.json").is_file(),
                   ARRIVAL_TIMEOUT, "b's days.json to reach a's folder")
        return a_on_b

    def test_a_rating_on_a_reaches_b_and_its_open_year_view(self):
        a_on_b = self.share_both()
        self.b.wait_tile(today(), "not rated")
        self.a.rate_today(8)

        wait_until(lambda: ((read_json(a_on_b / "days.json") or {}).get(today()) or {})
                   .get("rating") == 8.0, ARRIVAL_TIMEOUT, "a's rating in b's copy of a's file")
        # B takes the newer rating into its own diary, so it outlives a's files.
        wait_until(lambda: self.b.rating(today()) == 8.0,
                   ARRIVAL_TIMEOUT, "a's rating in b's own days.json")
        self.b.wait_tile(today(), "rating 8.0")
        self.assertTrue(self.b.app.running(), self.b.app.stderr())

    def test_seconds_recorded_on_both_show_summed_in_bs_tooltip(self):
        day = days_ago(3) if days_ago(3)[:4] == today()[:4] else today()
        write_days(self.a.data, {day: record(clicks=300, secs=7500,
                                             apps={"firefox": 7500})})
        write_days(self.b.data, {day: record(rating=6.0, clicks=200, secs=2400,
                                             apps={"firefox": 2400})})
        self.share_both()
        # Neither machine alone has 2h 45m on screen, nor 500 clicks.
        self.b.wait_tile(day, "rating 6.0")

        # The tooltip's figures as heard; the year's own figures, heard
        # beside them, hold the same screen time but say it apart from clicks.
        figures = ["500", "clicks", "2h 45m", "on screen"]

        def summed():
            self.b.point_at(day, "rating 6.0")
            heard = self.b.heard()
            return any(heard[i:i + len(figures)] == figures for i in range(len(heard)))
        wait_until(summed, SHOWN_TIMEOUT, "the tooltip of b to show the day's sums")
        self.b.desktop.screenshot("summed-tooltip")
        # Counters are never copied between machines: b's own record keeps its own.
        self.assertEqual(self.b.days()[day]["secs"], 2400)
        self.assertEqual(self.a.days()[day]["secs"], 7500)

    def test_a_kill_of_a_during_its_save_never_gives_b_a_partial_file(self):
        write_days(self.a.data, years_of_days(5.0))
        a_on_b = self.share_both(show_b=False)
        a_folder = self.a.own_folder()
        watcher = PartialWatch(a_on_b / "days.json")
        self.addCleanup(watcher.stop)
        landed = 0
        for round_ in range(KILL_ROUNDS):
            rating = float(round_ % 9 + 1)
            backup = self.root / f"backup-{round_}.json"
            backup.write_text(json.dumps(years_of_days(rating), separators=(",", ":")))
            restore = subprocess.Popen([executable("OSTREL_EXE"), "--restore", str(backup)],
                                       env=self.a.app.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
            self.addCleanup(stop_group, restore)
            # Most kills wait for the shared copy's temporary file, so that they
            # land inside its write; the others fall anywhere in the save.
            if round_ % 3 != 2:
                during_write(a_folder)
            else:
                time.sleep(random.uniform(0.0, 0.5))
            os.killpg(self.a.app.pid, signal.SIGKILL)
            # At once: a client whose Ostrel is gone would start one of its own.
            with contextlib.suppress(ProcessLookupError):
                os.killpg(restore.pid, signal.SIGKILL)
            self.a.app.process.wait(10)
            landed += bool(temporaries(a_folder))
            # What a leaves behind under the real name is whole.
            self.assertIsInstance(read_json(a_folder / "days.json"), dict)
            wait_until(lambda: not self.a.desktop.tray_icons(), 10, "a's tray icon to go")
            self.a.launch()
        # A kill inside the write leaves its temporary file; with none, no
        # round tried what this test is for.
        self.assertGreater(landed, 0, "no kill landed inside a write of the shared copy")

        self.pair.wait_idle()
        time.sleep(WATCH_SETTLE)
        self.pair.wait_idle()
        watcher.stop()
        self.assertEqual(watcher.partial, [], "b saw a partial copy of a's file")
        self.assertGreater(watcher.reads, 0)
        self.assertEqual((a_on_b / "days.json").read_text(),
                         (a_folder / "days.json").read_text())
        # A's half-written files stay on a: Syncthing is told to leave them.
        self.assertEqual(temporaries(a_on_b), [])
        self.assertTrue(self.b.app.running(), self.b.app.stderr())

    def test_a_planted_conflict_copy_is_ignored(self):
        unrated = days_ago(2) if days_ago(2)[:4] == today()[:4] else today()
        write_days(self.a.data, {unrated: record(clicks=10, secs=600)})
        a_on_b = self.share_both()
        self.b.wait_tile(unrated, "not rated")
        # What a sync engine leaves when two versions met, and its own
        # half-received file: both claim a rating that no machine gave.
        claimed = json.loads((a_on_b / "days.json").read_text())
        claimed[unrated] = dict(claimed.get(unrated) or record(), rating=2.0,
                                rated_at=int(time.time() * 1000) + 3_600_000)
        planted = [a_on_b / "days.sync-conflict-20260101-120000-ABCDEFG.json",
                   a_on_b / ".syncthing.days.json.tmp"]
        for path in planted:
            path.write_text(json.dumps(claimed))

        # A change that b follows, after which its view holds what it read.
        self.a.rate_today(7)
        self.b.wait_tile(today(), "rating 7.0")
        time.sleep(WATCH_SETTLE)
        self.assertEqual(self.b.tile_heard(unrated), f"{unrated}, not rated")
        self.assertIsNone(self.b.rating(unrated))
        # Other machines' files are read, never moved or removed.
        self.assertTrue(planted[0].exists())

    def test_a_folder_removed_from_the_share_leaves_its_ratings_on_b(self):
        a_on_b = self.share_both()
        self.a.rate_today(9)
        self.b.wait_tile(today(), "rating 9.0")
        wait_until(lambda: self.b.rating(today()) == 9.0,
                   ARRIVAL_TIMEOUT, "a's rating in b's own days.json")

        a_folder = self.a.own_folder()
        done = self.a.ostrel("--share", "off")
        self.assertEqual(done.returncode, 0, done.stderr)
        subprocess.run(["rm", "-rf", str(a_folder)], check=True)
        wait_until(lambda: not a_on_b.exists(), ARRIVAL_TIMEOUT,
                   "a's folder to leave b's shared folder")
        time.sleep(WATCH_SETTLE)
        self.assertEqual(self.b.days()[today()]["rating"], 9.0)
        self.b.wait_tile(today(), "rating 9.0", timeout=10)
        # And it stays b's after a start of its own, with a gone.
        stop_group(self.b.app.process)
        self.b.launch(show=True)
        self.b.wait_tile(today(), "rating 9.0")


def during_write(folder, timeout=60):
    """Returns the moment Ostrel creates the temporary file of its next
    days.json in folder, told by inotify, so that a kill that follows lands
    inside that write (machine.json, written first, is passed over)."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC)
    if fd < 0:
        raise OSError(ctypes.get_errno(), "inotify_init1")
    try:
        if libc.inotify_add_watch(fd, str(folder).encode(), IN_CREATE) < 0:
            raise OSError(ctypes.get_errno(), f"inotify_add_watch {folder}")
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError(f"no days.json was begun in {folder} in {timeout} s")
            if any(name.startswith(TEMPORARY_PREFIX) and "days.json" in name
                   for name in created_names(os.read(fd, 65536))):
                return
    finally:
        os.close(fd)


def created_names(events):
    """The names in a buffer of inotify events: each a header of wd, mask,
    cookie and the name's padded length, then the name."""
    names, offset = [], 0
    while offset + INOTIFY_HEADER.size <= len(events):
        _, _, _, length = INOTIFY_HEADER.unpack_from(events, offset)
        start = offset + INOTIFY_HEADER.size
        names.append(events[start:start + length].rstrip(b"\0").decode(errors="replace"))
        offset = start + length
    return names


class PartialWatch:
    """Reads a file over and over in a thread and keeps every read that did
    not parse, as a machine on the other end would meet it."""

    def __init__(self, path):
        self.path = path
        self.partial = []
        self.reads = 0
        self.running = True
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while self.running:
            try:
                text = self.path.read_text()
            except FileNotFoundError:
                text = None
            if text is not None:
                self.reads += 1
                try:
                    json.loads(text)
                except ValueError as error:
                    self.partial.append(f"{len(text)} bytes: {error}")
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.thread.join(5)


if __name__ == "__main__":
    unittest.main()
