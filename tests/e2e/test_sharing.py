"""One diary on two machines kept in step by two real Syncthing instances on
loopback: a rating travels and is kept, counters add up in the tooltip, a
killed save leaves the other machine no partial file, the sync engine's own
leftovers are passed over. Syncthing talks to 127.0.0.1 alone throughout."""

import contextlib
import datetime
import json
import os
import random
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import executable, stop_group, today, wait_until
from sharing import (SHOWN_TIMEOUT, TEMPORARY_PREFIX, Machine, days_ago, read_json, record,
                     temporaries, tile_name, write_days)
from syncthing import SyncthingPair

ARRIVAL_TIMEOUT = 60   # a file from one machine in the other's folder
WATCH_SETTLE = 4       # past the 2 s in which the open year view follows a change
# Where in the write of the shared copy a is killed: the system calls at
# which strace kills it, none for a kill at a moment by chance.
KILLS = [
    ("write", "before its bytes are written"),
    ("fsync", "before they are flushed"),
    ("rename", "before the file takes its name"),
    (None, "at a moment of the save by chance"),
]
TRACED = "write,fsync,rename"
YEARS = 10
PROGRAMS = 120


def years_of_days(rating):
    """Every day of the last ten years, counted and rated, with a hundred and
    twenty programs each: a day map of some megabytes, whose write takes long
    enough to be interrupted."""
    first = datetime.date.today() - datetime.timedelta(days=365 * YEARS)
    days = {}
    for n in range(365 * YEARS):
        day = (first + datetime.timedelta(days=n)).isoformat()
        apps = {f"program-{i:03}": 600 + n + i for i in range(PROGRAMS)}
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
        temporary = a_folder / f"{TEMPORARY_PREFIX}days.json.tmp"
        watcher = PartialWatch(a_on_b / "days.json")
        self.addCleanup(watcher.stop)
        for round_, (calls, when) in enumerate(KILLS):
            with self.subTest(when):
                stop_group(self.a.app.process)
                wait_until(lambda: not self.a.desktop.tray_icons(), 10, "a's tray icon to go")
                # The last round's leftover would pass for this round's.
                temporary.unlink(missing_ok=True)
                self.a.launch()
                killer = self.kill_at(calls) if calls else None
                restore = self.restore(years_of_days(float(round_ + 1)), round_)
                if killer:
                    self.a.app.process.wait(60)
                else:
                    time.sleep(random.uniform(0.0, 1.0))
                    os.killpg(self.a.app.pid, signal.SIGKILL)
                # At once: a client whose Ostrel is gone would start one of its own.
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(restore.pid, signal.SIGKILL)
                self.a.app.process.wait(10)
                if killer:
                    self.assertTrue(temporary.exists(), f"a was not killed {when}")
                # What a leaves behind under the real name is whole.
                self.assertIsInstance(read_json(a_folder / "days.json"), dict)
        stop_group(self.a.app.process)
        self.a.launch()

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

    def kill_at(self, calls):
        """strace, attached to a's main thread (which saves), kills a at the
        first of those calls on its shared copy's temporary file and lets
        every other call through."""
        temporary = self.a.own_folder() / f"{TEMPORARY_PREFIX}days.json.tmp"
        pid = self.a.app.pid
        killer = subprocess.Popen(
            ["strace", "-qq", "-o", "/dev/null", "-p", str(pid), "-P", str(temporary),
             "-e", f"trace={TRACED}", "-e", f"inject={calls}:signal=KILL"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(stop_group, killer)

        def attached():
            status = Path(f"/proc/{pid}/status").read_text()
            return "TracerPid:\t0\n" not in status
        wait_until(attached, 10, "strace to attach to a")
        return killer

    def restore(self, days, round_):
        """Has a restore these days through the running a: a save of a's."""
        backup = self.root / f"backup-{round_}.json"
        backup.write_text(json.dumps(days, separators=(",", ":")))
        restore = subprocess.Popen([executable("OSTREL_EXE"), "--restore", str(backup)],
                                   env=self.a.app.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(stop_group, restore)
        return restore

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
        self.assertEqual(self.b.tile_heard(unrated), tile_name(unrated, "not rated"))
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
