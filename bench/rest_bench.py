"""Ostrel's CPU at rest beside its floor, side by side on Xvfb desktops of
their own: Ostrel alone, and Ostrel sharing its diary through a folder that
holds another machine's files too, so that it watches that folder.

The floor (rest_floor) shows the same two pages, hidden, from the same diary
and asks the desktop what the sampler asks it once a second, with nothing of
Ostrel's own. Both get a diary of two years of full days and an idle user.
CPU is user + system time from /proc of each process and all its children
(WebKit's web and network processes) over the same window.

Environment: OSTREL_EXE, X11_PROBE, REST_FLOOR (the executables);
OSTREL_BENCH_IDLE_SECONDS (the window, default 300), OSTREL_BENCH_SETTLE
(seconds to let start-up work die down first, default 90: past Ostrel's first
"days-changed", 30 s after start, which the year view fetches once to learn
the store's revision, and past the helper threads that fetch wakes in WebKit,
which end 20 to 30 s later). Exits 1 when the goal of bench/README.md is
missed.
"""

import datetime
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from shell_bench import (Subject, cpu_seconds, family, family_sum, setting,  # noqa: E402
                         started)
from harness import Ostrel, executable  # noqa: E402  (on the path shell_bench sets)

GOAL = 1.2  # Ostrel's CPU at rest over the floor's: bench/README.md's goal
DIARY_DAYS = 730
APPS = ("firefox-esr", "code", "soffice", "thunderbird", "gimp", "evince", "xterm")


def diary(today):
    """Every day of two years before today rated, counted and pictured, as
    days.json holds them; today has no record, so an idle user changes nothing."""
    days = {}
    for back in range(DIARY_DAYS, 0, -1):
        day = today - datetime.timedelta(days=back)
        n = day.toordinal()
        apps = {app: 300 + (n * (i + 3)) % 3600 for i, app in enumerate(APPS)}
        days[day.isoformat()] = {
            "rating": round(1 + (n * 7 % 91) / 10, 1), "clicks": 500 + n % 4000,
            "secs": sum(apps.values()), "apps": apps, "shot": True,
        }
    return json.dumps(days, separators=(",", ":"))


def private_diary(desktop, text):
    folder = desktop.root / "diary"
    folder.mkdir(mode=0o700)
    (folder / "days.json").write_text(text)
    (folder / "days.json").chmod(0o600)
    return folder


def start_ostrel(text, shared=False):
    subject = Subject("sharing" if shared else "ostrel")
    try:
        app = Ostrel(subject.desktop, data=private_diary(subject.desktop, text))
        app.wait_ready()
        if shared:
            share_with_another_machine(app, subject.desktop.root / "shared")
    except BaseException:
        subject.stop()
        raise
    subject.process, subject.pid, subject.app = app.process, app.pid, app
    return subject


def share_with_another_machine(app, folder):
    """Shares the diary through folder, then puts a second machine's files
    beside its own there: a copy of its own under another id."""
    folder.mkdir()
    subprocess.run([executable("OSTREL_EXE"), "--share", str(folder)], env=app.env,
                   check=True, timeout=30, capture_output=True)
    own_id = json.loads((app.data / "sharing.json").read_text())["machine_id"]
    own = folder / own_id
    deadline = time.monotonic() + 30
    while not (own / "days.json").is_file():
        if time.monotonic() > deadline:
            raise RuntimeError("sharing wrote no days.json into the shared folder")
        time.sleep(0.1)
    other_id = "0123456789abcdef0123456789abcdef"
    other = folder / other_id
    shutil.copytree(own, other)
    machine = json.loads((other / "machine.json").read_text())
    (other / "machine.json").write_text(json.dumps(dict(machine, id=other_id, name="other")))


def start_floor(text):
    subject = Subject("floor")
    try:
        days = private_diary(subject.desktop, text) / "days.json"
        process = subject.desktop.spawn([executable("REST_FLOOR"), str(days)],
                                        stdout=subprocess.PIPE, text=True)
        if process.stdout.readline().strip() != "loaded":
            raise RuntimeError("the floor did not load its pages")
    except BaseException:
        subject.stop()
        raise
    subject.process, subject.pid = process, process.pid
    return subject


def cpu_by_thread(pid):
    """CPU seconds of every thread of the family, by thread id, with the names
    of its process and of the thread (the main thread's is "main")."""
    found = {}
    for member in family(pid):
        try:
            process = Path(f"/proc/{member}/comm").read_text().strip()
            for task in Path(f"/proc/{member}/task").iterdir():
                tid = int(task.name)
                thread = "main" if tid == member else (task / "comm").read_text().strip()
                found[tid] = (process, thread, cpu_seconds(f"{member}/task/{tid}"))
        except (OSError, ValueError, IndexError):
            pass  # a process or thread that ended while we looked
    return found


def used_since(before, after):
    """Seconds used between two looks by each (process, thread name)."""
    used = {}
    for tid, (process, thread, seconds) in after.items():
        earlier = before.get(tid, (process, thread, 0.0))[2]
        used[process, thread] = used.get((process, thread), 0.0) + seconds - earlier
    return used


def by_process(used):
    total = {}
    for (process, _), seconds in used.items():
        total[process] = total.get(process, 0.0) + seconds
    return total


def load_average():
    return float(Path("/proc/loadavg").read_text().split()[0])


def main():
    settle = setting("OSTREL_BENCH_SETTLE", 90)
    window = setting("OSTREL_BENCH_IDLE_SECONDS", 300)
    text = diary(datetime.date.today())
    subjects = started(lambda: start_floor(text), lambda: start_ostrel(text),
                       lambda: start_ostrel(text, shared=True))
    try:
        time.sleep(settle)
        load_before = load_average()
        before = {s.name: cpu_by_thread(s.pid) for s in subjects}
        total_before = {s.name: family_sum(s.pid, cpu_seconds) for s in subjects}
        began = time.monotonic()
        time.sleep(window)
        elapsed = time.monotonic() - began
        total = {s.name: family_sum(s.pid, cpu_seconds) - total_before[s.name]
                 for s in subjects}
        after = {s.name: cpu_by_thread(s.pid) for s in subjects}
        load_after = load_average()
        alive = {s.name: s.process.poll() is None for s in subjects}
        counted = any(today_counted(s.app) for s in subjects if hasattr(s, "app"))
    finally:
        for subject in subjects:
            subject.stop()

    used = {name: used_since(before[name], after[name]) for name in before}
    # Process totals, which keep the time of threads that ended meanwhile.
    load = {name: 100.0 * seconds / elapsed for name, seconds in total.items()}
    ratios = {name: load[name] / load["floor"] if load["floor"] > 0 else float("inf")
              for name in ("ostrel", "sharing")}
    print(f"CPU at rest over {elapsed:.0f} s, idle user, per cent of one core "
          f"(machine load average {load_before:.1f} before, {load_after:.1f} after)")

    def share(seconds):
        return f"{100.0 * seconds / elapsed:.3f}"

    for name in ("floor", "ostrel", "sharing"):
        parts = ", ".join(f"{part} {share(seconds)}"
                          for part, seconds in sorted(by_process(used[name]).items()))
        print(f"  {name:7} {load[name]:7.3f} %   ({parts})")
    for name, ratio in ratios.items():
        print(f"  ratio   {ratio:7.2f}     {name} / floor (goal in bench/README.md: {'met' if ratio <= GOAL else 'missed'})")
    # What watching a shared folder adds, set against the same Ostrel not sharing.
    added = load["sharing"] / load["ostrel"] if load["ostrel"] > 0 else float("inf")
    print(f"  ratio   {added:7.2f}     sharing / ostrel (for scale)")
    print("  threads that ran, per cent of one core:")
    for name in ("floor", "ostrel", "sharing"):
        busy = sorted(((seconds, part) for part, seconds in used[name].items() if seconds > 0),
                      reverse=True)
        ended = total[name] - sum(used[name].values())
        print(f"    {name:7} " + ", ".join(f"{p}/{t} {share(sec)}" for sec, (p, t) in busy) +
              f"; threads that ended meanwhile {share(ended)}")
    if counted:
        print("  the user was not idle: Ostrel counted today; the figures are not of rest")
        return False
    if not all(alive.values()):
        print(f"  a subject ended during the window: {alive}")
        return False
    return all(ratio <= GOAL for ratio in ratios.values())


def today_counted(app):
    return datetime.date.today().isoformat() in app.days()


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
