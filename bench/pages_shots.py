"""Screenshots of the year view in WebKitGTK, the scenes of
bench/pages_shots.js taken through the pages' runner on a throw-away desktop,
and a pixel comparison of two folders of screenshots from either engine.

    pages_shots.py OUT_DIR                 PNGs of every scene into OUT_DIR
    pages_shots.py --compare BEFORE AFTER  pixels that differ, scene by scene;
                                           exits 1 when any does

Environment (to take them): PAGE_RUNNER, X11_PROBE.
"""

import json
import subprocess
import sys
import time
from pathlib import Path

from PIL import Image, ImageChops

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "webkit"))
from pages import LANGUAGE, TIME_ZONE, PageRunner  # noqa: E402
from harness import Desktop  # noqa: E402


def plan():
    out = subprocess.run(["node", str(HERE / "pages_shots.js"), "--plan"], capture_output=True,
                         text=True, check=True, timeout=60).stdout
    return json.loads(out)


def settle(page, steps):
    page.run(f"return await {steps['settle']}")


def shoot(desktop, page, path, tries=10):
    """The window once two screenshots in a row agree: a fade the page's
    clock no longer reports may still be reaching the screen."""
    last = None
    for _ in range(tries):
        desktop.run(["import", "-window", page.window.id, str(path)], timeout=30)
        with Image.open(path) as image:
            shot = image.convert("RGB").tobytes()
        if shot == last:
            return
        last = shot
        time.sleep(0.2)
    raise RuntimeError(f"{path.name}: the window did not settle")


def take_scene(desktop, steps, scene, out):
    config = {"page": "index.html", "width": steps["size"]["width"],
              "height": steps["size"]["height"], "transparent": False, "now": steps["now"],
              "answers": {"days": {"value": steps["days"]}, "shot": {"value": None}}}
    page = PageRunner(desktop, config)
    try:
        desktop.activate(page.window)
        page.wait_for("document.querySelector('#months .tile.r') !== null", "the months", timeout=60)
        desktop.run(["xdotool", "mousemove", "0", "0"])
        if "prepare" in scene:
            page.run(scene["prepare"])
        if "click" in scene:
            page.click(scene["click"])
            desktop.run(["xdotool", "mousemove", "0", "0"])
        settle(page, steps)
        whole = scene["name"] == "top" or "click" in scene
        offsets = page.run(f"return {steps['offsets']}") if whole else [None]
        for i, y in enumerate(offsets):
            if y is not None:
                page.run(f"document.getElementById('scroller').scrollTop = {y}")
            if "hover" in scene:
                sel = json.dumps(scene["hover"])
                page.run(f"document.querySelector({sel}).scrollIntoView({{block: 'nearest'}})")
                page.move_to(scene["hover"])
            if "focus" in scene:
                # Scrolled first: a scroll hides the card that the focus shows.
                sel = json.dumps(scene["focus"])
                page.run(f"document.querySelector({sel}).scrollIntoView({{block: 'nearest'}})")
                settle(page, steps)
                page.run(f"document.querySelector({sel}).focus({{preventScroll: true}})")
            if "hover" in scene or "focus" in scene:
                # The card is filled, then fades in.
                page.wait_for("document.querySelector('.tip.on') !== null", "the tooltip")
                settle(page, steps)
            settle(page, steps)
            shoot(desktop, page, out / f"{scene['name']}-{i}.png")
        errors = page.errors()
        if errors:
            raise RuntimeError(f"the page failed: {errors}")
    finally:
        page.close()


def take(out):
    out.mkdir(parents=True, exist_ok=True)
    steps = plan()
    desktop = Desktop("bench-pages-shots", tray=False)
    desktop.env.update(TZ=TIME_ZONE, LANG=LANGUAGE)
    try:
        for scene in steps["scenes"]:
            take_scene(desktop, steps, scene, out)
    finally:
        desktop.stop()


def compare(before, after):
    names = sorted(p.name for p in before.glob("*.png"))
    if names != sorted(p.name for p in after.glob("*.png")):
        print("the folders hold different scenes")
        return 1
    differ = 0
    for name in names:
        with Image.open(before / name) as a, Image.open(after / name) as b:
            a, b = a.convert("RGB"), b.convert("RGB")
            if a.size != b.size:
                print(f"{name}: sizes {a.size} and {b.size}")
                differ += 1
                continue
            diff = ImageChops.difference(a, b)
            pixels = sum(1 for p in diff.getdata() if p != (0, 0, 0))
            worst = max(max(p) for p in diff.getdata())
            print(f"{name}: {pixels} of {a.size[0] * a.size[1]} pixels differ, by at most {worst}"
                  + (f" in {diff.getbbox()}" if pixels else ""))
            differ += pixels > 0
    print(f"{len(names)} screenshots, {differ} differ")
    return 1 if differ else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--compare":
        return compare(Path(sys.argv[2]), Path(sys.argv[3]))
    if len(sys.argv) == 2:
        take(Path(sys.argv[1]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
