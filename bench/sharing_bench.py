"""A rating given on one machine, as the other machine's open year view meets
it: two Ostrels on desktops of their own, their folders kept in step by two
Syncthing instances on loopback. Each sample keys a rating into a's card and
times, by polling every few milliseconds:

  a's rename of its shared days.json into place     (a's file changes inode)
  Syncthing's rename of its copy into b's folder      (b's copy changes inode)
  b's year view drawing the new rating                (today's tile changes pixels)

The figure is the second gap, from the file's rename on b to the page's
redraw, whose goal is 2 s; beside it, Syncthing's own delivery, the first
gap, and their ratio.

Environment: OSTREL_EXE, X11_PROBE (the executables); OSTREL_BENCH_SAMPLES
(default 8). Exits 1 when a sample misses the goal.
"""

import contextlib
import os
import statistics
import sys
import time
from pathlib import Path

from PIL import ImageChops, ImageGrab

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness import LOG_TITLE, MAIN_TITLE, today, wait_until  # noqa: E402
from sharing import Machine  # noqa: E402
from syncthing import SyncthingPair  # noqa: E402

GOAL_S = 2.0
POLL_S = 0.003
SAMPLE_TIMEOUT = 60
# Two ratings of tiers far apart, so that each sample repaints the tile.
RATINGS = (2, 9)


def setting(name, default):
    return int(os.environ.get(name, default))


def inode(path):
    with contextlib.suppress(FileNotFoundError):
        return os.stat(path).st_ino
    return None


class Tile:
    """Today's tile on b's screen, grabbed straight from its X server."""

    def __init__(self, machine, box):
        x, y, width, height = box
        self.display = machine.desktop.display
        self.bbox = (x + 2, y + 2, x + width - 2, y + height - 2)

    def grab(self):
        return ImageGrab.grab(bbox=self.bbox, xdisplay=self.display).convert("RGB")


def today_in_view(b):
    """Brings today's tile into b's view as the user does, with "Jump to
    today", and leaves the pointer off the window; the tile's box once it
    stands still inside the window."""
    b.click("Jump to today")
    b.desktop.run(["xdotool", "mousemove", "0", "0"])
    window = b.desktop.window(MAIN_TITLE)
    last = None

    def still():
        nonlocal last
        box = b.tile_box(today(), "not rated")
        x, y, width, height = box
        inside = (window.x <= x and x + width <= window.x + window.width and
                  window.y <= y and y + height <= window.y + window.height)
        settled, last = box == last, box
        return box if inside and settled else None
    return wait_until(still, 30, "today's tile to stand inside b's window")


def changed(image, reference):
    return ImageChops.difference(image, reference).getbbox() is not None


def sample(a, a_file, b_file, tile, rating):
    """Seconds from a's rename to b's copy, and from b's copy to b's redraw."""
    a_inode, b_inode, reference = inode(a_file), inode(b_file), tile.grab()
    a.desktop.press_shortcut()
    wait_until(lambda: a.desktop.window(LOG_TITLE), 20, "a's card")
    renamed = arrived = drawn = None
    keyed = None
    deadline = time.monotonic() + SAMPLE_TIMEOUT
    while drawn is None:
        now = time.monotonic()
        if now > deadline:
            raise AssertionError(f"rating {rating}: renamed {renamed}, arrived {arrived}, "
                                 "never drawn")
        # The card takes keys once its page is up; the key is pressed until a saves.
        if renamed is None and (keyed is None or now - keyed > 1.0):
            a.desktop.key(str(rating))
            keyed = time.monotonic()
        if renamed is None and inode(a_file) != a_inode:
            renamed = time.monotonic()
        if arrived is None and inode(b_file) != b_inode:
            arrived = time.monotonic()
        if arrived is not None and changed(tile.grab(), reference):
            drawn = time.monotonic()
        time.sleep(POLL_S)
    return arrived - (renamed or arrived), drawn - arrived


def main():
    samples = setting("OSTREL_BENCH_SAMPLES", 8)
    cleanups = []
    try:
        a = Machine("a", lambda f, *args: cleanups.append((f, args)))
        b = Machine("b", lambda f, *args: cleanups.append((f, args)))
        pair = SyncthingPair(a.shared, b.shared, root=a.desktop.root / "syncthing")
        cleanups.append((pair.stop, ()))
        pair.start()
        a.launch()
        b.launch(show=True)
        a_folder = a.share()
        b.share()
        a_file = a_folder / "days.json"
        b_file = b.shared / a_folder.name / "days.json"
        wait_until(b_file.is_file, 60, "a's file in b's folder")
        b.wait_tile(today(), "not rated")
        tile = Tile(b, today_in_view(b))

        delivery, redraw = [], []
        for n in range(samples):
            rating = RATINGS[n % 2]
            carried, shown = sample(a, a_file, b_file, tile, rating)
            delivery.append(carried)
            redraw.append(shown)
            pair.wait_idle()
            time.sleep(1)  # a's card puts itself away; b's adoption settles
        loopback = pair.loopback_problems()
    finally:
        for function, args in reversed(cleanups):
            with contextlib.suppress(Exception):
                function(*args)

    def ms(values):
        return (f"median {1000 * statistics.median(values):6.0f} ms, "
                f"max {1000 * max(values):6.0f} ms")
    print(f"A rating on a, as b's open year view meets it, {samples} samples")
    print(f"  Syncthing: a's rename to b's copy        {ms(delivery)}")
    print(f"  Ostrel:    b's copy to b's year view      {ms(redraw)}   (goal <= {GOAL_S:g} s)")
    ratio = statistics.median(redraw) / max(statistics.median(delivery), 1e-3)
    print(f"  ratio of medians, Ostrel / Syncthing     {ratio:6.2f}")
    if loopback:
        print(f"  Syncthing reached past loopback: {loopback}")
        return False
    return max(redraw) <= GOAL_S


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
