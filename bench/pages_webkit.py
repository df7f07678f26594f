"""The year view's draw of a full year in WebKitGTK, the engine users get,
against the engine's floor for the same markup with no style sheets, both in
the same run (the draws and floors of bench/pages_draw.js, run by the pages'
WebKitGTK runner on a throw-away desktop).

Environment: PAGE_RUNNER, X11_PROBE (the executables). Exits 1 when the goal
of bench/README.md is missed.
"""

import statistics
import sys
from datetime import date, timedelta
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "webkit"))
from pages import LANGUAGE, MAIN_SIZE, TIME_ZONE, PageRunner, rec  # noqa: E402
from harness import Desktop  # noqa: E402
from shell_bench import family  # noqa: E402

GOAL = 2.0               # a draw over the same markup with no sheets: bench/README.md
SAMPLES = 15
DRAWS_PER_SAMPLE = 4     # even, so every sample ends on the year it started from
YEARS = 10
APPS = ["Code", "firefox", "msedge", "WindowsTerminal", "slack", "explorer", "Spotify"]
TIMERS = ("page", "markup", "bare")


def random(seed):
    """The Chromium benchmark's generator, so both engines draw the same map."""
    state = seed & 0xFFFFFFFF

    def next_value():
        nonlocal state
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        return state / 2**32
    return next_value


def ten_years():
    """Every day of the ten years up to the end of this one: the shown year is
    full whatever the date, and the page keeps the real clock."""
    next_value = random(20261220)
    last = date.today().year
    day, days = date(last - YEARS + 1, 1, 1), {}
    while day.year <= last:
        apps = {name: int(next_value() * 9000) for name in APPS}
        days[day.isoformat()] = rec(rating=round((1 + next_value() * 9) * 10) / 10,
                                    clicks=int(next_value() * 20000),
                                    secs=int(next_value() * 36000), apps=apps, shot=True)
        day += timedelta(days=1)
    return days


def main_thread_ns(pid):
    """CPU time of the web process's main thread, where script, style and
    layout run, in nanoseconds."""
    return int(Path(f"/proc/{pid}/task/{pid}/schedstat").read_text().split()[0])


def web_process(pid):
    for member in family(pid):
        try:
            if Path(f"/proc/{member}/comm").read_text().startswith("WebKitWebProc"):  # comm keeps 15 characters
                return member
        except OSError:
            pass
    raise RuntimeError("no web process under the page runner")


def sample(page, web, timer, count):
    """The floor with no sheets turns them off and on outside the clocks."""
    bare = timer == "bare"
    if bare:
        page.run("window.__draw.sheets(false)")
    cpu0 = main_thread_ns(web)
    wall = page.run(f"return window.__draw.{'markup' if bare else timer}({count})")
    cpu1 = main_thread_ns(web)
    if bare:
        page.run("window.__draw.sheets(true)")
    return wall / count, (cpu1 - cpu0) / 1e6 / count


def measure(page, web):
    """Timers sampled in turn, so that each median saw the same load."""
    for timer in TIMERS:
        sample(page, web, timer, 2)
    runs = {timer: [] for timer in TIMERS}
    for _ in range(SAMPLES):
        for timer in TIMERS:
            runs[timer].append(sample(page, web, timer, DRAWS_PER_SAMPLE))
    return {timer: tuple(statistics.median(r[i] for r in runs[timer]) for i in (0, 1))
            for timer in TIMERS}


def start_desktop():
    desktop = Desktop("bench-pages-webkit", tray=False)
    desktop.env.update(TZ=TIME_ZONE, LANG=LANGUAGE)
    return desktop


def open_year_view(desktop):
    """The year view full of ten years, with the timers of pages_draw.js;
    returns the runner and its web process."""
    # Ten years do not fit in the runner's argument: the page starts empty
    # and is told the days changed once its answer holds them.
    config = {"page": "index.html", "width": MAIN_SIZE[0], "height": MAIN_SIZE[1],
              "transparent": False, "now": "",
              "answers": {"days": {"value": {}}, "shot": {"value": None}}}
    page = PageRunner(desktop, config)
    try:
        page.answer("days", ten_years())
        page.emit("days-changed")
        page.wait_for("document.querySelectorAll('#months .tile:not(.pad)').length > 300",
                      "the full year to be drawn", timeout=60)
        page.run((HERE / "pages_draw.js").read_text() + "\nreturn true")
        return page, web_process(page.process.pid)
    except BaseException:
        page.close()
        raise


def main():
    desktop = start_desktop()
    try:
        page, web = open_year_view(desktop)
        try:
            figures = measure(page, web)
            tiles = page.run("return window.__draw.tiles()")
            errors = page.errors()
        finally:
            page.close()
    finally:
        desktop.stop()
    if errors:
        raise RuntimeError(f"the page failed: {errors}")

    print(f"WebKitGTK, ten years of days; a draw holds {tiles} tiles")
    names = {"page": "full draw", "markup": "same markup", "bare": "  no sheets"}
    draw_wall, draw_cpu = figures["page"]
    for timer in TIMERS:
        wall, cpu = figures[timer]
        print(f"{names[timer]:<13} main-thread CPU {cpu:8.3f} ms;  wall {wall:8.3f} ms;"
              f"  the draw is {draw_cpu / cpu:.2f}x in CPU, {draw_wall / wall:.2f}x in wall")
    ratio = draw_cpu / figures["bare"][1]
    ok = ratio <= GOAL
    print(f"the draw over the same markup with no sheets, in CPU: {ratio:.2f}x;"
          f" goal (bench/README.md): {'met' if ok else 'MISSED'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
