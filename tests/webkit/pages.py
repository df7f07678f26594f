"""The pages in WebKitGTK: page_runner on the end-to-end suite's throw-away
desktop, driven over its standard input and output.

    page = self.open("index.html", now="2026-03-14T12:00:00", answers={"days": {}})
    page.run("return document.title")        # body of an async function in the page
    page.emit("days-changed")
    page.answer("set_rating", error="disk full")
    page.calls_of("set_rating"), page.window_actions(), page.errors()
    page.key("shift+Left"); page.move_to("#months [data-k='2026-03-02']")
"""

import json
import selectors
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from harness import DesktopTest, executable, stop_group, wait_until  # noqa: E402

# The zone and language the Chromium suites fix, so both engines see the same
# days and the same digit grouping. WebKit takes its language from the C
# library's locale; the desktop's C.UTF-8 would make it "en-US-u-va-posix",
# which groups no digits.
TIME_ZONE = "Europe/London"
LANGUAGE = "en_US.UTF-8"
TITLE = "Ostrel pages"
REPLY_TIMEOUT = 30.0
SETTLE = 0.15
MAIN_SIZE = (1120, 760)
CARD_WINDOW = (440, 330)
NOW = "2026-03-14T12:00:00"
TODAY = NOW[:10]
# The engine's own "en-GB" data writes it. Debian's ICU puts a comma after the
# weekday; Chromium's bundled data has none ("Saturday 14 March").
LONG_TODAY = "Saturday, 14 March"
# Every face of the shared sheet, fetched from the page's own origin under
# its font-src policy; a refused fetch leaves a face in "error".
FONTS = """
  await Promise.allSettled([...document.fonts].map((f) => f.load()));
  return [...document.fonts].map((f) => `${f.family} ${f.style} ${f.status}`);
"""
LOADED_FONTS = ["Newsreader normal loaded", "Newsreader italic loaded",
                "Hanken Grotesk normal loaded"]


def rec(rating=None, **extra):
    """A day record as days.json holds it."""
    return {"rating": rating, "clicks": 0, "secs": 0, "apps": {}, "shot": False, **extra}


# The cases the Chromium suites run, so that both engines answer the same ones.
CASES = json.loads((Path(__file__).resolve().parent.parent / "pages" / "cases.json").read_text())


def full_days(days):
    return {key: rec(**fields) for key, fields in days.items()}


class PageRunner:
    def __init__(self, desktop, config):
        self.desktop = desktop
        self.process = desktop.spawn([executable("PAGE_RUNNER"), json.dumps(config)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)
        self.buffer = b""
        ready = self._read_line()
        if not ready.get("ready"):
            raise AssertionError(f"the page did not load: {ready}")
        self.window = wait_until(lambda: desktop.window(TITLE), 10, "the page's window")

    def _read_line(self):
        deadline = time.monotonic() + REPLY_TIMEOUT
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                raise AssertionError("page_runner did not answer in time")
            chunk = self.process.stdout.read1(65536)
            if not chunk:
                raise AssertionError("page_runner ended")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def request(self, **request):
        self.process.stdin.write(json.dumps(request).encode() + b"\n")
        self.process.stdin.flush()
        reply = self._read_line()
        if "error" in reply:
            raise AssertionError(f"{request}: {reply['error']}")
        return reply["value"]

    def close(self):
        """End of input ends the runner; the group is stopped all the same."""
        if not self.process.stdin.closed:
            self.process.stdin.close()
        stop_group(self.process)

    def stop(self):
        self.close()
        wait_until(lambda: self.desktop.window(TITLE) is None, 10, "the page's window to go")

    def run(self, body):
        return self.request(run=body)

    def wait_for(self, condition, what, timeout=10):
        """Polls a page-side expression until it is truthy."""
        return wait_until(lambda: self.run(f"return ({condition})"), timeout, what)

    def emit(self, event, payload=None):
        self.request(emit=event, payload=payload)

    def answer(self, name, value=None, error=None):
        if error is not None:
            self.request(answer=name, error=error)
        else:
            self.request(answer=name, value=value)

    def calls(self):
        return self.request(calls=True)["commands"]

    def calls_of(self, name):
        return [c["args"] for c in self.calls() if c["name"] == name]

    def window_actions(self):
        return self.request(calls=True)["window"]

    def errors(self):
        return self.run("return window.__ostrelErrors")

    # Real input through the X server, the way a user's reaches the engine.
    def key(self, *keys):
        self.desktop.key(*keys)
        time.sleep(SETTLE)

    def point(self, selector, fx=0.5, fy=0.5):
        """Screen coordinates of a point inside the first element matching."""
        box = self.run(f"const r = document.querySelector({json.dumps(selector)})"
                       ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]")
        return (self.window.x + round(box[0] + box[2] * fx),
                self.window.y + round(box[1] + box[3] * fy))

    def move_to(self, selector, fx=0.5, fy=0.5):
        x, y = self.point(selector, fx, fy)
        self.desktop.run(["xdotool", "mousemove", str(x), str(y)])
        time.sleep(SETTLE)

    def click(self, selector, fx=0.5, fy=0.5):
        self.move_to(selector, fx, fy)
        self.desktop.run(["xdotool", "click", "1"])
        time.sleep(SETTLE)


class PageTest(DesktopTest):
    tray = False

    def setUp(self):
        super().setUp()
        self.desktop.env.update(TZ=TIME_ZONE, LANG=LANGUAGE)

    def open(self, page, answers=None, failures=None, now=None, size=None, transparent=False):
        """answers: values by command name; failures: error texts by command name."""
        size = size or MAIN_SIZE
        replies = {name: {"value": value} for name, value in (answers or {}).items()}
        replies.update({name: {"error": text} for name, text in (failures or {}).items()})
        config = {
            "page": page,
            "width": size[0],
            "height": size[1],
            "transparent": transparent,
            "now": now or "",
            "answers": replies,
        }
        runner = PageRunner(self.desktop, config)
        self.addCleanup(runner.close)
        self.desktop.activate(runner.window)
        return runner
