"""`make run` as a user types it in a terminal without a display: the demo
keeps its diary apart from the user's own, names where it is, and Ctrl+C
ends it with status 0 once Ostrel has left cleanly."""

import json
import os
import pty
import re
import select
import shutil
import signal
import tempfile
import time
import unittest
from pathlib import Path

from harness import executable, today

SOURCE = Path(__file__).resolve().parents[2]
READY_TIMEOUT = 300  # install-deps checks and the executable's build come first
EXIT_TIMEOUT = 30
READY_LINE = b"Press Ctrl+C to end it."


class TerminalRun:
    """`make run` on a terminal of its own, as the session leader."""

    def __init__(self, env):
        build = Path(executable("OSTREL_EXE")).parent
        self.output = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(SOURCE)
            os.execvpe("make", ["make", "--no-print-directory", "run", f"BUILD={build}"], env)

    def read_until(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while pattern not in self.output:
            left = deadline - time.monotonic()
            if left <= 0 or not self._read(left):
                raise AssertionError(f"no {pattern!r} in the output: {self.text()}")

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 4096)
        except OSError:  # the terminal's other side has closed
            return False
        self.output += chunk
        return bool(chunk)

    def type(self, keys):
        os.write(self.fd, keys)

    def wait(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self._read(0.1)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.pid = None
                return os.waitstatus_to_exitcode(status)
        raise AssertionError(f"make run still runs: {self.text()}")

    def text(self):
        return self.output.decode(errors="replace")

    def stop(self):
        if self.pid:
            for number in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(self.pid, number)
                except ProcessLookupError:
                    break
                time.sleep(1)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


class MakeRunTest(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="ostrel-run-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.home = self.root / "home"
        self.home.mkdir()

    def make_run(self, **extra):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "TMPDIR": str(self.root),
            "LANG": "C.UTF-8",
            "TERM": "dumb",
            "NO_AT_BRIDGE": "1",
            "OSTREL_RUN_SHOTS": str(self.root / "shots"),
            **extra,
        }
        run = TerminalRun(env)
        self.addCleanup(run.stop)
        run.read_until(READY_LINE, READY_TIMEOUT)
        return run

    def test_ctrl_c_ends_a_demo_that_keeps_its_own_diary(self):
        chosen = self.root / "chosen"
        cases = [
            # OSTREL_DATA given, where the diary must be, or None for a fresh folder
            ("no folder named", {}, None),
            ("OSTREL_DATA set", {"OSTREL_DATA": str(chosen)}, chosen),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                run = self.make_run(**extra)
                named = re.search(r"keeps this run's diary in (\S+)\.\r?\n", run.text())
                self.assertIsNotNone(named, run.text())
                data = Path(named.group(1))
                if expected:
                    self.assertEqual(data, expected)
                else:
                    self.assertEqual(data.parent, self.root)
                    self.assertTrue(data.name.startswith("ostrel-demo."))

                run.type(b"\x03")
                self.assertEqual(run.wait(EXIT_TIMEOUT), 0, run.text())
                self.assertNotIn("Error", run.text())
                # The card the demo opened took the day's snapshot; Quit saved it.
                self.assertTrue(json.loads((data / "days.json").read_text())[today()]["shot"])
                self.assertTrue((data / "shots" / f"{today()}.jpg").exists())
                self.assertFalse((self.home / ".local/share/com.ostrel.app").exists())
                for shot in ("year-view.png", "quick-log.png"):
                    self.assertTrue((self.root / "shots" / shot).exists())


if __name__ == "__main__":
    unittest.main()
