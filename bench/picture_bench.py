"""The year as a picture (ostrel --export FILE.png --year YYYY) beside the
year view's own draw of a year in WebKitGTK, on one throw-away desktop in the
same run: the picture drawn by a running Ostrel, and by the command line
alone when none runs, each from a diary of ten full years.

Environment: OSTREL_EXE, PAGE_RUNNER, X11_PROBE (the executables). Exits 1
when a picture takes a second or more.
"""

import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from pages_webkit import open_year_view, sample, ten_years  # noqa: E402
from harness import Desktop, Ostrel, executable, stop_group  # noqa: E402

GOAL_MS = 1000.0     # a picture of a year, from the command to the file written
RUNS = 7
DRAW_SAMPLES = 9
DRAWS_PER_SAMPLE = 4
WAIT = 60


def year_view_draw(desktop):
    """The median wall time of one draw of a year by the year view's arrows."""
    page, web = open_year_view(desktop)
    try:
        sample(page, web, "page", 2)
        return statistics.median(sample(page, web, "page", DRAWS_PER_SAMPLE)[0]
                                 for _ in range(DRAW_SAMPLES))
    finally:
        page.close()


def picture_ms(desktop, data, year, out):
    """The median wall time of `ostrel --export out --year year`, each run
    checked to have written a PNG."""
    env = dict(desktop.env, OSTREL_DATA=str(data))
    times = []
    for _ in range(RUNS):
        out.unlink(missing_ok=True)
        start = time.perf_counter()
        result = subprocess.run([executable("OSTREL_EXE"), "--export", str(out), "--year",
                                 str(year)], env=env, capture_output=True, timeout=WAIT)
        times.append((time.perf_counter() - start) * 1000)
        if result.returncode != 0 or not out.read_bytes().startswith(b"\x89PNG"):
            raise RuntimeError(f"no picture: {result.stderr.decode(errors='replace')}")
    return statistics.median(times)


def main():
    desktop = Desktop("bench-picture")
    try:
        draw = year_view_draw(desktop)
        data = desktop.root / "data"
        data.mkdir(mode=0o700)
        days = ten_years()
        (data / "days.json").write_text(json.dumps(days))
        year = max(int(key[:4]) for key in days)
        out = desktop.root / "year.png"
        alone = picture_ms(desktop, data, year, out)
        app = Ostrel(desktop, data=data)
        try:
            app.wait_ready()
            running = picture_ms(desktop, data, year, out)
        finally:
            stop_group(app.process)
    finally:
        desktop.stop()

    print(f"a year of ten years' diary; medians of {RUNS} pictures, "
          f"{DRAW_SAMPLES} samples of draws")
    print(f"year view's draw, WebKitGTK   wall {draw:8.1f} ms")
    for name, figure in (("picture, running Ostrel", running),
                         ("picture, command line alone", alone)):
        print(f"{name:<29} wall {figure:8.1f} ms;  {figure / draw:6.1f}x the year view's draw")
    ok = max(running, alone) < GOAL_MS
    print(f"goal: every picture under {GOAL_MS:.0f} ms: {'met' if ok else 'MISSED'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
