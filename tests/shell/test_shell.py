"""The window shell itself, with pages of the test's own: what a page can and
cannot reach, and the drag region. The desktop comes from the end-to-end
suite's harness."""

import json
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from harness import DesktopTest, executable, stop_group, wait_until  # noqa: E402

POLICY = ("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
          "font-src 'self'; connect-src 'self'")
TITLE = "Ostrel"
FINDINGS_TIMEOUT = 30
DRAG = (80, 60)


class ShellTest(DesktopTest):
    tray = False

    def launch_probe(self):
        out = self.desktop.root / "probe.out"
        with open(out, "wb") as stdout:
            process = self.desktop.spawn([executable("SHELL_PROBE")], stdout=stdout)
        self.addCleanup(stop_group, process)
        return out

    def findings(self, out):
        found = {}
        for line in out.read_text().splitlines():
            report = json.loads(line)
            found[report["check"]] = report["value"]
        return found

    def wait_findings(self, out):
        return wait_until(lambda: (lambda f: "still here" in f and f)(self.findings(out)),
                          FINDINGS_TIMEOUT, "the probe page's findings")

    def drag(self, x, y):
        dx, dy = DRAG
        self.desktop.run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"])
        time.sleep(0.3)
        self.desktop.run(["xdotool", "mousemove", str(x + dx // 2), str(y + dy // 2)])
        time.sleep(0.2)
        self.desktop.run(["xdotool", "mousemove", str(x + dx), str(y + dy)])
        time.sleep(0.3)
        self.desktop.run(["xdotool", "mouseup", "1"])

    def test_a_page_reaches_the_backend_only_through_the_bridge_and_its_origin(self):
        found = self.wait_findings(self.launch_probe())
        # Failed loads reject with the engine's own error; only that they fail counts.
        for check in ("missing asset", "other origin"):
            with self.subTest(check):
                self.assertIn("error", found.pop(check))
        self.assertEqual(found, {
            "module": "module imported",
            "inline script": False,
            "eval": False,
            "frozen": True,
            "invoke kept": True,
            "echo": {"value": {"text": 'é ✓ "quoted"', "list": [1, 2.5, None]}},
            "no args": {"value": {}},
            "failure": {"error": "Could not save your day: disk full"},
            "unknown": {"error": "no command nope"},
            "headers": {"status": 200, "type": "text/javascript", "policy": POLICY},
            "event": {"n": 42},
            "broadcast": [{"n": 1}, {"n": 2}, {"n": 2}, {"n": 2}],
            "still here": "ostrel://localhost/index.html",
        })

    def test_only_a_press_on_the_marked_element_itself_moves_the_window(self):
        self.wait_findings(self.launch_probe())
        cases = [
            # where the press lands, relative to the window; whether it moves
            ("the marked header", (400, 30), True),
            ("the header's unmarked child", (60, 30), False),
            ("the page below the header", (400, 200), False),
        ]
        for name, (x, y), moves in cases:
            with self.subTest(name):
                before = wait_until(lambda: self.desktop.window(TITLE), 10, "the probe window")
                self.drag(before.x + x, before.y + y)
                expected = (before.x + DRAG[0], before.y + DRAG[1]) if moves else (before.x, before.y)
                time.sleep(0.5)
                after = self.desktop.window(TITLE)
                self.assertEqual((after.x, after.y), expected)


if __name__ == "__main__":
    unittest.main()
