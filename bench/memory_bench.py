"""Ostrel's memory: at rest beside its floor, and over a simulated day.

Runs `ostrel_day` (Ostrel with a bench-only tracker that can run a day in
compressed time) on Xvfb, and its floor, MEMORY_FLOOR (bench/rest_floor.cpp):
a bare GTK + WebKitGTK program that loads the same two pages as Ostrel loads
them, hidden, in one web context, and asks the desktop what the sampler asks
it once a second. Memory is read from each process's
/proc/PID/smaps_rollup: unlike PSS, none of these figures is shared out
among the processes that map the same libraries (see Figures).

1. At rest: all settled (OSTREL_BENCH_SETTLE seconds, default 15), the
   private memory summed over the process and its WebKit processes, all
   three programs measured in the same second, as a ratio to the floor's.
   Beside them, for scale, MEMORY_BASELINE: a bare web view with one
   empty page (bench/webview_baseline.c).
2. A day: 86,400 sampler ticks (a foreground window of another program in
   front, the pointer moved now and then so that the user counts present),
   with a save, the tray's line and a "days-changed" to the pages every 30
   ticks, across midnight so that two days get their snapshot. At the start
   and at the end of every simulated hour the day stops and each process's
   private dirty memory is measured twice: as it is ("raw"), then after the pages' web process has
   collected its script heap in full and handed its allocator's free pages
   back (the build's own web process extension, as WebKit does when told to
   collect now) and the figures have settled ("collected"). The raw figures
   go up and down with garbage no collection has met yet, 8 MiB from one
   hour to the next; the collected ones keep only what the process still
   holds, which a leak raises hour after hour and a collection does not
   take back (memory WebKit keeps for elements it replaced, a script that
   keeps what it made). Growth is told by the second half of the day: the
   least-squares slope, and the highest figure of the last quarter against
   that of the second quarter, both printed for the raw and the collected
   figures, each process's collected last-quarter peak over its collected
   second-quarter peak judged. Private dirty memory leaves out
   the library pages that become private when other programs end (see
   Figures).

Exits 1 when a goal is missed; bench/README.md states the goals.
"""

import os
import queue
import subprocess
import sys
import threading
import time
from collections import namedtuple
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from shell_bench import WAIT, family, setting, started  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness import Desktop, executable, stop_group, wait_until  # noqa: E402

# The goals of bench/README.md: Ostrel's private memory at rest over the
# floor's, and each process's last-quarter peak over its second quarter's.
REST_GOAL = 1.05
GROWTH_GOAL_KIB = 1024
DAY_HOURS = 24
NUDGE_SECONDS = 20         # the pointer moves this often during the day
SETTLED_KIB = 64           # a collected process has settled when it moves less than this
SETTLE_STEP = 0.5          # seconds between two looks at a settling process
SETTLE_MOST = 10.0         # seconds a collected process is given to settle
FOREGROUND_TITLE = "bench editor"


# One process's memory in KiB. `private` (Private_Clean + Private_Dirty)
# holds, beside what the process wrote, the pages of libraries that no other
# running process maps at that moment: it moves by tens of MiB when another
# WebKit program on the machine starts or ends. `dirty` (Private_Dirty) is
# what the process itself wrote and still holds, which is what grows when
# it keeps memory; `anon` (Anonymous) is its heap and stacks.
Figures = namedtuple("Figures", "private anon dirty")


def memory_kib(pid):
    fields = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        name, _, rest = line.partition(":")
        if name in ("Private_Clean", "Private_Dirty", "Anonymous"):
            fields[name] = int(rest.split()[0])
    return Figures(fields["Private_Clean"] + fields["Private_Dirty"], fields["Anonymous"],
                   fields["Private_Dirty"])


def role(pid, root):
    if pid == root:
        return "app"
    name = Path(f"/proc/{pid}/comm").read_text().strip()
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(name, name)


def measure(root):
    """{role: Figures} over the process and its children."""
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
    return sum(f.private for f in figures.values())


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
        parts = ", ".join(f"{key} {f.private / 1024:.1f} (anon {f.anon / 1024:.1f})"
                          for key, f in sorted(figures.items()))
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


class Lines:
    """The lines a subject writes, read on a thread so that a wait can end."""

    def __init__(self, process):
        self.process = process
        self.lines = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def expect(self, word, timeout):
        """The rest of the next line that starts with `word`; others are ignored."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"timed out after {timeout:g} s waiting for {word!r}")
            if line is None:
                raise AssertionError(f"Ostrel's output ended while waiting for {word!r}")
            head, _, rest = line.partition(" ")
            if head == word:
                return rest

    def say(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()


def collected(subject, lines):
    """Each process's figures after the web process has collected, once settled."""
    lines.say("collect")
    lines.expect("collected", WAIT)
    last = measure(subject.pid)
    deadline = time.monotonic() + SETTLE_MOST
    while time.monotonic() < deadline:
        time.sleep(SETTLE_STEP)
        now = measure(subject.pid)
        moved = max(abs(now[r].dirty - last[r].dirty) for r in now if r in last)
        last = now
        if moved < SETTLED_KIB:
            break
    return last


def both(subject, lines):
    return measure(subject.pid), collected(subject, lines)


def run_day(subject):
    stop = threading.Event()
    presence = threading.Thread(target=keep_present, args=(subject.desktop, stop), daemon=True)
    presence.start()
    lines = Lines(subject.process)
    hours = {0: both(subject, lines)}
    began = time.monotonic()
    lines.say("day")
    try:
        for hour in range(1, DAY_HOURS + 1):
            lines.expect("hour", WAIT * 20)
            hours[hour] = both(subject, lines)
            lines.say("on")
        lines.expect("done", WAIT)
    finally:
        stop.set()
        presence.join()
    return hours, time.monotonic() - began, lines


def print_series(hours, roles, which):
    print("  hour  " + "".join(f"{r:>20}" for r in roles))
    for hour in sorted(hours):
        figures = hours[hour][which]
        cells = "".join(f"{figures[r].dirty / 1024:11.1f} ({figures[r].anon / 1024:5.1f})"
                        if r in figures else f"{'-':>20}" for r in roles)
        print(f"  {hour:4}  {cells}")


def growth(hours, role, which):
    """(second half's slope in KiB per hour, last quarter's peak over the second's in KiB)."""
    series = [(h, hours[h][which][role].dirty) for h in sorted(hours) if role in hours[h][which]]
    quarter = DAY_HOURS // 4
    second_half = [(h, kib) for h, kib in series if h >= DAY_HOURS // 2]
    peak_second = max(kib for h, kib in series if quarter <= h < 2 * quarter)
    peak_last = max(kib for h, kib in series if h >= 3 * quarter)
    return slope_kib_per_hour(second_half), peak_last - peak_second, series


def report_day(hours, seconds):
    roles = sorted(hours[0][0])
    print(f"a simulated day of {DAY_HOURS} h in {seconds:.0f} s, private dirty memory in MiB "
          f"(anonymous in brackets), per process")
    print("raw, at the end of each hour")
    print_series(hours, roles, 0)
    print("collected: after the web process's full collection, settled")
    print_series(hours, roles, 1)
    met = True
    for r in roles:
        raw_slope, raw_growth, _ = growth(hours, r, 0)
        slope, rise, series = growth(hours, r, 1)
        ok = rise <= GROWTH_GOAL_KIB
        met = met and ok
        print(f"  {r:8} collected: start {series[0][1] / 1024:7.1f}  end {series[-1][1] / 1024:7.1f} MiB;"
              f" second half {slope * 12 / 1024:+6.2f} MiB per 12 h;"
              f" peak, last quarter over second {rise / 1024:+6.2f} MiB"
              f" (goal in bench/README.md: {'met' if ok else 'missed'})")
        print(f"  {'':8} raw:       second half {raw_slope * 12 / 1024:+6.2f} MiB per 12 h;"
              f" peak, last quarter over second {raw_growth / 1024:+6.2f} MiB")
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
        print(f"  ratio to the floor    {ratio:8.3f}  (goal in bench/README.md: "
              f"{'met' if ratio <= REST_GOAL else 'missed'})")
        hours, seconds, lines = run_day(ostrel)
        day_met = report_day(hours, seconds)
        load = os.getloadavg()
        print(f"  load average at the end of the day {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
        time.sleep(settle)
        raw, after = both(ostrel, lines)
        print_rest(f"after the day, at rest again for {settle:g} s",
                   {"ostrel": raw, "collected": after})
        alive = ostrel.process.poll() is None
    finally:
        for subject in subjects:
            subject.stop()
    if not alive:
        print("  Ostrel ended during the day")
    return ratio <= REST_GOAL and day_met and alive


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
