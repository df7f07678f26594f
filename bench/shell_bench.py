"""Ostrel's shell measured on Xvfb beside a minimal GTK + WebKitGTK program.

    shell_bench.py rest      memory (PSS) and CPU at rest, both side by side
    shell_bench.py latency   launch to tray icon, and Ctrl+Shift+Q to card: the
                             first of a day beside a later one

Environment: OSTREL_EXE, X11_PROBE, WEBVIEW_BASELINE (the executables);
OSTREL_BENCH_IDLE_SECONDS (CPU window, default 300), OSTREL_BENCH_SETTLE
(seconds to let start-up work die down, default 15), OSTREL_BENCH_RUNS
(timed runs per figure, default 7). Exits 1 when a goal of bench/README.md
is missed.
"""

import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness import (LOG_TITLE, Desktop, Ostrel, executable, stop_group,  # noqa: E402
                     wait_until)

# The goals of bench/README.md: CPU at rest in per cent of one core, and the
# first card of a day over a later one.
CPU_GOAL = 0.2
FIRST_CARD_GOAL = 1.5
MIDNIGHT_LEAD = 20.0    # seconds from a launch to its local midnight
BASELINE_TITLE = "webview baseline"
WAIT = 30.0             # seconds any single wait may take
TICKS = os.sysconf("SC_CLK_TCK")


def setting(name, default):
    return float(os.environ.get(name, default))


# --- the process tree in /proc ---------------------------------------------

def children_of():
    tree = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        tree.setdefault(ppid, []).append(int(entry.name))
    return tree


def family(pid):
    """The process and all its descendants (WebKit's web and network processes)."""
    tree, found, todo = children_of(), [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(tree.get(current, []))
    return found


def pss_kib(pid):
    total = 0
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Pss:"):
            total += int(line.split()[1])
    return total


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def family_sum(pid, measure):
    total = 0
    for member in family(pid):
        try:
            total += measure(member)
        except (OSError, ValueError, IndexError):
            pass  # a process that ended while we looked
    return total


# --- subjects --------------------------------------------------------------

class Subject:
    def __init__(self, name):
        self.name = name
        self.desktop = Desktop(f"bench-{name}")

    def stop(self):
        self.desktop.stop()


def start_ostrel():
    subject = Subject("ostrel")
    app = Ostrel(subject.desktop)
    app.wait_ready()
    subject.process = app.process
    subject.pid = app.pid
    return subject


def start_baseline(*args):
    subject = Subject("baseline")
    process = subject.desktop.spawn([executable("WEBVIEW_BASELINE"), *args],
                                    stdout=subprocess.PIPE, text=True)
    if process.stdout.readline().strip() != "loaded":
        raise RuntimeError("the baseline did not load its page")
    subject.process = process
    subject.pid = process.pid
    return subject


def started(*factories):
    subjects = []
    try:
        for factory in factories:
            subjects.append(factory())
    except BaseException:
        for subject in subjects:
            subject.stop()
        raise
    return subjects


# --- rest ------------------------------------------------------------------

def rest():
    settle = setting("OSTREL_BENCH_SETTLE", 15)
    window = setting("OSTREL_BENCH_IDLE_SECONDS", 300)
    subjects = started(start_baseline, start_ostrel)
    try:
        time.sleep(settle)
        pss = {s.name: family_sum(s.pid, pss_kib) for s in subjects}
        members = {s.name: len(family(s.pid)) for s in subjects}
        before = {s.name: family_sum(s.pid, cpu_seconds) for s in subjects}
        began = time.monotonic()
        time.sleep(window)
        elapsed = time.monotonic() - began
        used = {s.name: family_sum(s.pid, cpu_seconds) - before[s.name] for s in subjects}
        alive = {s.name: s.process.poll() is None for s in subjects}
    finally:
        for subject in subjects:
            subject.stop()

    ratio = pss["ostrel"] / pss["baseline"]
    load = {name: 100.0 * seconds / elapsed for name, seconds in used.items()}
    print(f"memory at rest, PSS of the process and its web processes "
          f"(after {settle:g} s to settle)")
    for name in ("baseline", "ostrel"):
        print(f"  {name:9} {pss[name] / 1024:8.1f} MiB in {members[name]} processes")
    # The one-page baseline cannot hold the two pages Ostrel must show; the
    # goal for memory at rest is bench.memory_day's, against a floor that does.
    print(f"  ratio     {ratio:8.2f}  (for scale; the goal is bench.memory_day's)")
    print(f"CPU at rest over {elapsed:.0f} s, per cent of one core")
    for name in ("baseline", "ostrel"):
        print(f"  {name:9} {load[name]:8.3f} %")
    met = load["ostrel"] < CPU_GOAL
    print(f"  goal in bench/README.md for ostrel: {'met' if met else 'missed'}")
    if not all(alive.values()):
        print(f"  a subject ended during the window: {alive}")
        return False
    return met


# --- latency ---------------------------------------------------------------

def probe(desktop, *args):
    out = desktop.run([desktop.probe, *args], timeout=WAIT + 5).stdout
    return float(out)


def launch_to(desktop, launch, *wait_args):
    """Seconds from starting a process to the probe's condition."""
    waiter = subprocess.Popen([desktop.probe, *wait_args, str(WAIT)], env=desktop.env,
                              stdout=subprocess.PIPE, text=True)
    time.sleep(0.2)  # the probe is watching before the launch
    began = time.monotonic()
    subject = launch()
    out, _ = waiter.communicate(timeout=WAIT + 5)
    if waiter.returncode != 0:
        stop_group(subject.process)
        raise RuntimeError(f"{wait_args[0]} timed out")
    return float(out) - began, subject


def toggle_off(desktop, title):
    desktop.press_shortcut()
    wait_until(lambda: desktop.window(title) is None, WAIT, f"{title} to hide")


def zone_with_midnight_in(seconds):
    """A TZ value whose local midnight comes `seconds` from now, to the second."""
    offset = round(-(time.time() + seconds)) % 86400
    if offset > 43200:
        offset -= 86400
    # POSIX zones count west of Greenwich as positive.
    sign, offset = ("-", offset) if offset >= 0 else ("+", -offset)
    return f"OST{sign}{offset // 3600:02d}:{offset // 60 % 60:02d}:{offset % 60:02d}"


def marked_diary(folder, day):
    """A data folder whose diary says `day` already has its snapshot."""
    folder.mkdir(mode=0o700, parents=True)
    days = folder / "days.json"
    days.write_text(f'{{"{day}":{{"rating":null,"clicks":0,"secs":0,"apps":{{}},"shot":true}}}}')
    days.chmod(0o600)
    return folder


def card_opens(desktop, run, with_snapshot):
    """One launch whose local midnight comes MIDNIGHT_LEAD seconds later: the
    card opened twice before midnight (the first open after the launch, with
    or without a snapshot to take) and twice after it (the first card of the
    new day in an Ostrel whose card has been shown, then a later one), and
    once more once the day's picture is written, after as long a quiet as
    the first card of the day had. None when the launch was too slow to open
    the card twice before midnight."""
    zone = zone_with_midnight_in(MIDNIGHT_LEAD)
    midnight = time.monotonic() + MIDNIGHT_LEAD
    data = desktop.root / f"data-{run}"
    if not with_snapshot:
        today = time.gmtime(time.time() + time_zone_offset(zone))
        marked_diary(data, time.strftime("%Y-%m-%d", today))
    seconds, app = launch_to(desktop, lambda: Ostrel(desktop, data=data, env={"TZ": zone}),
                             "wait-plug")
    try:
        opens = []
        for _ in range(2):
            opens.append(probe(desktop, "shortcut-map", LOG_TITLE, str(WAIT)))
            toggle_off(desktop, LOG_TITLE)
        if time.monotonic() > midnight - 1:
            return None
        quiet_from = time.monotonic()
        time.sleep(midnight + 1 - time.monotonic())
        quiet = time.monotonic() - quiet_from
        for _ in range(2):
            opens.append(probe(desktop, "shortcut-map", LOG_TITLE, str(WAIT)))
            toggle_off(desktop, LOG_TITLE)
        quiet_from = time.monotonic()
        new_day = time.strftime("%Y-%m-%d", time.gmtime(time.time() + time_zone_offset(zone)))
        picture = data / "shots" / f"{new_day}.jpg"
        wait_until(picture.exists, WAIT, f"the first card of {new_day} to leave its snapshot")
        # Every process the card wakes (this one, the X server, the window
        # manager) has been idle as long before the first card of the day.
        time.sleep(max(0.0, quiet_from + quiet - time.monotonic()))
        opens.append(probe(desktop, "shortcut-map", LOG_TITLE, str(WAIT)))
        toggle_off(desktop, LOG_TITLE)
        return seconds, opens
    finally:
        stop_group(app.process)
        wait_until(lambda: not desktop.tray_icons(), WAIT, "the tray icon to go")


def time_zone_offset(zone):
    """Seconds east of Greenwich of a zone made by zone_with_midnight_in."""
    sign = -1 if zone[3] == "-" else 1
    hours, minutes, seconds = (int(part) for part in zone[4:].split(":"))
    return -sign * (hours * 3600 + minutes * 60 + seconds)


def latency():
    runs = int(setting("OSTREL_BENCH_RUNS", 8))
    desktop = Desktop("bench-latency")
    figures = {key: [] for key in ("baseline launch", "ostrel launch", "baseline shortcut",
                                   "first after launch, snapshot taken",
                                   "first after launch, day has one",
                                   "later, after the launch", "first of a day", "later that day",
                                   "later that day, after as long a quiet")}
    try:
        run = attempts = 0
        while run < runs:
            attempts += 1
            if attempts > 2 * runs:
                raise RuntimeError("launches too slow to reach the card before midnight")
            with_snapshot = run % 2 == 0
            measured = card_opens(desktop, f"{attempts}", with_snapshot)
            if measured is None:
                continue
            seconds, (first, later, first_of_day, later_that_day, after_quiet) = measured
            run += 1
            figures["ostrel launch"].append(seconds)
            figures["first after launch, snapshot taken" if with_snapshot
                    else "first after launch, day has one"].append(first)
            figures["later, after the launch"].append(later)
            figures["first of a day"].append(first_of_day)
            figures["later that day"].append(later_that_day)
            figures["later that day, after as long a quiet"].append(after_quiet)

            seconds, baseline = launch_to(
                desktop, lambda: _baseline(desktop, "--show"), "wait-title",
                BASELINE_TITLE)
            figures["baseline launch"].append(seconds)
            stop_group(baseline.process)

        baseline = _baseline(desktop, "--shortcut")
        for _ in range(runs):
            figures["baseline shortcut"].append(
                probe(desktop, "shortcut-map", BASELINE_TITLE, str(WAIT)))
            toggle_off(desktop, BASELINE_TITLE)
        stop_group(baseline.process)
    finally:
        desktop.stop()

    median = {key: statistics.median(values) for key, values in figures.items()}
    key_release = median["baseline shortcut"]
    print(f"latency, medians of {runs} launches (each kind of first open after a launch "
          f"in every other one), milliseconds; load average {os.getloadavg()[0]:.1f}")
    print(f"  launch to tray icon embedded     {median['ostrel launch'] * 1e3:8.1f}"
          f"   baseline launch to window mapped {median['baseline launch'] * 1e3:8.1f}"
          f"   ratio {median['ostrel launch'] / median['baseline launch']:.2f}")
    print("  Ctrl+Shift+Q released to card mapped, and beside a baseline key release to "
          f"its window mapped ({key_release * 1e3:.1f}):")
    for key in ("first after launch, snapshot taken", "first after launch, day has one",
                "later, after the launch", "first of a day", "later that day",
                "later that day, after as long a quiet"):
        print(f"    {key:38} {median[key] * 1e3:8.1f}   ratio {median[key] / key_release:.2f}")
    day_ratio = median["first of a day"] / median["later that day"]
    quiet_ratio = median["first of a day"] / median["later that day, after as long a quiet"]
    launch_ratio = median["first after launch, snapshot taken"] / median["later, after the launch"]
    floor_ratio = median["first after launch, day has one"] / median["later, after the launch"]
    print(f"  first of a day (card shown before) against a later open: {day_ratio:.2f}x "
          f"(goal in bench/README.md: {'met' if day_ratio <= FIRST_CARD_GOAL else 'missed'})")
    print(f"  first of a day against a later open after as long a quiet: {quiet_ratio:.2f}x")
    print(f"  first after a launch against a later open: {launch_ratio:.2f}x with a snapshot "
          f"to take, {floor_ratio:.2f}x without (the card's first showing)")
    for key, values in figures.items():
        print(f"  runs, {key}: " + " ".join(f"{v * 1e3:.1f}" for v in values))
    return day_ratio <= FIRST_CARD_GOAL


class _Launched:
    def __init__(self, process):
        self.process = process


def _baseline(desktop, mode):
    process = desktop.spawn([executable("WEBVIEW_BASELINE"), mode],
                            stdout=subprocess.PIPE, text=True)
    if mode == "--shortcut" and process.stdout.readline().strip() != "loaded":
        raise RuntimeError("the baseline did not load its page")
    return _Launched(process)


if __name__ == "__main__":
    kind = sys.argv[1] if len(sys.argv) > 1 else ""
    if kind not in ("rest", "latency"):
        sys.exit(__doc__)
    sys.exit(0 if {"rest": rest, "latency": latency}[kind]() else 1)
