"""Ostrel's CPU at rest beside its floor, side by side on two Xvfb desktops.

The floor (rest_floor) shows the same two pages, hidden, from the same diary
and asks the desktop what the sampler asks it once a second, with nothing of
Ostrel's own. Both get a diary of two years of full days and an idle user.
CPU is user + system time from /proc of each process and all its children
(WebKit's web and network processes) over the same window.

Environment: OSTREL_EXE, X11_PROBE, REST_FLOOR (the executables);
OSTREL_BENCH_IDLE_SECONDS (the window, default 300), OSTREL_BENCH_SETTLE
(seconds to let start-up work die down first, default 15). Exits 1 when the
goal is missed.
"""

import datetime
import json
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from shell_bench import Subject, cpu_seconds, family, setting, started  # noqa: E402
from harness import Ostrel, executable  # noqa: E402  (on the path shell_bench sets)

GOAL = 1.2  # Ostrel's CPU at rest at most this times the floor's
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


def start_ostrel(text):
    subject = Subject("ostrel")
    try:
        app = Ostrel(subject.desktop, data=private_diary(subject.desktop, text))
        app.wait_ready()
    except BaseException:
        subject.stop()
        raise
    subject.process, subject.pid, subject.app = app.process, app.pid, app
    return subject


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


def cpu_by_process(pid):
    """CPU seconds of each member of the family, by pid, with its name."""
    found = {}
    for member in family(pid):
        try:
            name = Path(f"/proc/{member}/comm").read_text().strip()
            found[member] = (name, cpu_seconds(member))
        except (OSError, ValueError, IndexError):
            pass  # a process that ended while we looked
    return found


def used_since(before, after):
    """Seconds used by each process name between two looks."""
    by_name = {}
    for pid, (name, seconds) in after.items():
        by_name[name] = by_name.get(name, 0.0) + seconds - before.get(pid, (name, 0.0))[1]
    return by_name


def load_average():
    return float(Path("/proc/loadavg").read_text().split()[0])


def main():
    settle = setting("OSTREL_BENCH_SETTLE", 15)
    window = setting("OSTREL_BENCH_IDLE_SECONDS", 300)
    text = diary(datetime.date.today())
    subjects = started(lambda: start_floor(text), lambda: start_ostrel(text))
    try:
        time.sleep(settle)
        load_before = load_average()
        before = {s.name: cpu_by_process(s.pid) for s in subjects}
        began = time.monotonic()
        time.sleep(window)
        elapsed = time.monotonic() - began
        after = {s.name: cpu_by_process(s.pid) for s in subjects}
        load_after = load_average()
        alive = {s.name: s.process.poll() is None for s in subjects}
        ostrel = next(s for s in subjects if s.name == "ostrel")
        counted = today_counted(ostrel.app)
    finally:
        for subject in subjects:
            subject.stop()

    used = {name: used_since(before[name], after[name]) for name in before}
    load = {name: 100.0 * sum(parts.values()) / elapsed for name, parts in used.items()}
    ratio = load["ostrel"] / load["floor"] if load["floor"] > 0 else float("inf")
    print(f"CPU at rest over {elapsed:.0f} s, idle user, per cent of one core "
          f"(machine load average {load_before:.1f} before, {load_after:.1f} after)")
    for name in ("floor", "ostrel"):
        parts = ", ".join(f"{part} {100.0 * seconds / elapsed:.3f}"
                          for part, seconds in sorted(used[name].items()))
        print(f"  {name:7} {load[name]:7.3f} %   ({parts})")
    print(f"  ratio   {ratio:7.2f}     (goal <= {GOAL})")
    if counted:
        print("  the user was not idle: Ostrel counted today; the figures are not of rest")
        return False
    if not all(alive.values()):
        print(f"  a subject ended during the window: {alive}")
        return False
    return ratio <= GOAL


def today_counted(app):
    return datetime.date.today().isoformat() in app.days()


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
