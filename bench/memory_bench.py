"""Ostrel's memory: at rest beside its floor, and over a simulated day.

Runs `ostrel_day` (Ostrel with a bench-only tracker that can run a day in
compressed time) on Xvfb, and its floor, MEMORY_FLOOR (bench/rest_floor.cpp):
a bare GTK + WebKitGTK program that loads the same two pages as Ostrel loads
them, hidden, in one web context, and asks the desktop what the sampler asks
it once a second. Memory is each
process's private memory (Private_Clean + Private_Dirty of
/proc/PID/smaps_rollup) and, beside it, its anonymous memory: unlike PSS,
neither moves when another process that shares the same libraries starts or
ends.

1. At rest: all settled (OSTREL_BENCH_SETTLE seconds, default 15), the sum
   over the process and its WebKit processes; goal at most 1.05 times the
   floor's. Beside them, for scale, MEMORY_BASELINE: a bare web view with one
   empty page (bench/webview_baseline.c).
2. A day: 86,400 sampler ticks (a foreground window of another program in
   front, the pointer moved now and then so that the user counts present),
   with a save, the tray's line and a "days-changed" to the pages every 30
   ticks, across midnight so that two days get their snapshot. Each process
   is measured at the start and at every simulated hour. Growth is told from
   the script heap's saw-tooth by the second half: its least-squares slope,
   and the highest figure of its last quarter against that of its second
   quarter (memory that only goes up and down between collections keeps its
   peaks level; a leak raises them). Goal: no process's last-quarter peak
   more than 1 MiB above its second-quarter peak.

Exits 1 when a goal is missed.
"""

import os
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from shell_bench import WAIT, family, setting, started  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness import Desktop, executable, stop_group, wait_until  # noqa: E402

REST_GOAL = 1.05           # Ostrel's private memory at most this times the floor's
GROWTH_GOAL_KIB = 1024     # last quarter's peak over the second quarter's, per process
DAY_HOURS = 24
NUDGE_SECONDS = 20         # the pointer moves this often during the day
FOREGROUND_TITLE = "bench editor"


def memory_kib(pid):
    """Private and anonymous memory of one process, in KiB."""
    fields = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        name, _, rest = line.partition(":")
        if name in ("Private_Clean", "Private_Dirty", "Anonymous"):
            fields[name] = int(rest.split()[0])
    return fields["Private_Clean"] + fields["Private_Dirty"], fields["Anonymous"]


def role(pid, root):
    if pid == root:
        return "app"
    name = Path(f"/proc/{pid}/comm").read_text().strip()
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(name, name)


def measure(root):
    """{role: (private KiB, anonymous KiB)} over the process and its children."""
    found = {}
    for pid in family(root):
        try:
            key, figures = role(pid, root), memory_kib(pid)
        except (OSError, KeyError, ValueError, IndexError):
            continue  # a process that ended while we looked
        while key in found:
            key += "+"
        found[key] = figures
    return found


def total(figures):
    return sum(private for private, _ in figures.values())


class Subject:
    """One program on a desktop of its own, with its standard input and output."""

    def __init__(self, name, argv, ready):
        self.name = name
        self.desktop = Desktop(f"bench-memory-{name}")
        try:
            env = dict(self.desktop.env, OSTREL_DATA=str(self.desktop.root / "data"))
            self.process = self.desktop.spawn(argv, env=env, stdin=subprocess.PIPE,
                                              stdout=subprocess.PIPE,
                                              stderr=subprocess.DEVNULL, text=True)
            ready(self)
        except BaseException:
            self.stop()
            raise
        self.pid = self.process.pid

    def stop(self):
        self.desktop.stop()


def floor_ready(subject):
    if subject.process.stdout.readline().strip() != "loaded":
        raise RuntimeError("the floor did not load its pages")


def ostrel_ready(subject):
    wait_until(subject.desktop.tray_icons, WAIT, "Ostrel's tray icon to embed")


def start_floor():
    return Subject("floor", [executable("MEMORY_FLOOR")], floor_ready)


def start_baseline():
    return Subject("baseline", [executable("MEMORY_BASELINE")], floor_ready)


def start_ostrel():
    return Subject("ostrel", [executable("OSTREL_EXE")], ostrel_ready)


def print_rest(label, figures_by_name):
    print(label)
    for name, figures in figures_by_name.items():
        parts = ", ".join(f"{key} {private / 1024:.1f} (anon {anon / 1024:.1f})"
                          for key, (private, anon) in sorted(figures.items()))
        print(f"  {name:7} {total(figures) / 1024:8.1f} MiB private: {parts}")


# --- the day ---------------------------------------------------------------

def keep_present(desktop, stop):
    """A foreground window of another program, and input now and then."""
    desktop.spawn([desktop.probe, "window", FOREGROUND_TITLE])
    wait_until(lambda: desktop.window(FOREGROUND_TITLE), WAIT, "the foreground window")
    desktop.activate(desktop.window(FOREGROUND_TITLE))
    step = 0
    while not stop.wait(0 if step == 0 else NUDGE_SECONDS):
        step += 1
        desktop.run(["xdotool", "mousemove", str(200 + step % 50), "200"], check=False)


def slope_kib_per_hour(points):
    n = len(points)
    mean_x = sum(x for x, _ in points) / n
    mean_y = sum(y for _, y in points) / n
    spread = sum((x - mean_x) ** 2 for x, _ in points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / spread


def run_day(subject):
    stop = threading.Event()
    presence = threading.Thread(target=keep_present, args=(subject.desktop, stop), daemon=True)
    presence.start()
    hours = {0: measure(subject.pid)}
    began = time.monotonic()
    subject.process.stdin.write("day\n")
    subject.process.stdin.flush()
    try:
        for line in subject.process.stdout:
            word, _, number = line.strip().partition(" ")
            if word == "hour":
                hours[int(number)] = measure(subject.pid)
            elif word == "done":
                break
    finally:
        stop.set()
        presence.join()
    return hours, time.monotonic() - began


def report_day(hours, seconds):
    roles = sorted(hours[0])
    print(f"a simulated day of {DAY_HOURS} h in {seconds:.0f} s, private memory in MiB "
          f"(anonymous in brackets), per process")
    print("  hour  " + "".join(f"{r:>20}" for r in roles))
    for hour in sorted(hours):
        cells = "".join(f"{hours[hour][r][0] / 1024:11.1f} ({hours[hour][r][1] / 1024:5.1f})"
                        if r in hours[hour] else f"{'-':>20}" for r in roles)
        print(f"  {hour:4}  {cells}")
    met = True
    quarter = DAY_HOURS // 4
    for r in roles:
        series = [(h, hours[h][r][0]) for h in sorted(hours) if r in hours[h]]
        second_half = [(h, kib) for h, kib in series if h >= DAY_HOURS // 2]
        peak_second = max(kib for h, kib in series if quarter <= h < 2 * quarter)
        peak_last = max(kib for h, kib in series if h >= 3 * quarter)
        slope = slope_kib_per_hour(second_half)
        growth = peak_last - peak_second
        ok = growth <= GROWTH_GOAL_KIB
        met = met and ok
        print(f"  {r:8} start {series[0][1] / 1024:7.1f}  end {series[-1][1] / 1024:7.1f} MiB;"
              f" second half {slope * 12 / 1024:+6.2f} MiB per 12 h;"
              f" peak, last quarter over second {growth / 1024:+6.2f} MiB"
              f" (goal <= {GROWTH_GOAL_KIB / 1024:g}: {'met' if ok else 'missed'})")
    return met


def main():
    settle = setting("OSTREL_BENCH_SETTLE", 15)
    subjects = started(start_baseline, start_floor, start_ostrel)
    try:
        time.sleep(settle)
        baseline, floor, ostrel = (subject for subject in subjects)
        rest = {"baseline": measure(baseline.pid), "floor": measure(floor.pid),
                "ostrel": measure(ostrel.pid)}
        load = os.getloadavg()
        for subject in (baseline, floor):
            stop_group(subject.process)
        ratio = total(rest["ostrel"]) / total(rest["floor"])
        print_rest(f"memory at rest after {settle:g} s, private (anonymous) MiB; "
                   f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}", rest)
        print(f"  ratio to the baseline {total(rest['ostrel']) / total(rest['baseline']):8.3f}")
        print(f"  ratio to the floor    {ratio:8.3f}  (goal <= {REST_GOAL}: "
              f"{'met' if ratio <= REST_GOAL else 'missed'})")
        hours, seconds = run_day(ostrel)
        day_met = report_day(hours, seconds)
        load = os.getloadavg()
        print(f"  load average at the end of the day {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
        time.sleep(settle)
        print_rest(f"after the day, at rest again for {settle:g} s",
                   {"ostrel": measure(ostrel.pid)})
        alive = ostrel.process.poll() is None
    finally:
        for subject in subjects:
            subject.stop()
    if not alive:
        print("  Ostrel ended during the day")
    return ratio <= REST_GOAL and day_met and alive


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
