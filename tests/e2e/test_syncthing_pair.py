"""The two Syncthing instances that the sharing tests stand on: they find
each other on loopback alone, carry a file each way within seconds of its
rename into place, and never listen on or talk to any address but
127.0.0.1. A fault here is the engine's set-up, not Ostrel's."""

import json
import os
import tempfile
import unittest
from pathlib import Path

from harness import wait_until
from syncthing import SyncthingPair, is_loopback, wait_for_file

ARRIVAL_TIMEOUT = 30


def write_renamed(path, text):
    """As a careful writer does: a dotted temporary name, then a rename."""
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(f".{path.name}.tmp")
    temporary.write_text(text)
    os.replace(temporary, path)


class SyncthingPairTest(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="ostrel-syncthing-pair-"))
        self.pair = SyncthingPair(self.root / "a", self.root / "b", root=self.root)
        self.addCleanup(self.pair.stop)
        self.pair.start()

    def test_files_travel_both_ways_over_loopback_only(self):
        self.assertEqual(self.pair.loopback_problems(), [])
        for source, target, machine in ((self.pair.a, self.pair.b, "one"),
                                        (self.pair.b, self.pair.a, "two")):
            text = json.dumps({"2026-01-05": {"rating": 7.0, "secs": 60}})
            write_renamed(source.folder / machine / "days.json", text)
            arrived = wait_for_file(target.folder / machine / "days.json", ARRIVAL_TIMEOUT,
                                    f"{machine}'s file to reach syncthing {target.name}")
            self.assertEqual(arrived, text)
        (self.pair.a.folder / "one" / "days.json").unlink()
        wait_until(lambda: not (self.pair.b.folder / "one" / "days.json").exists(),
                   ARRIVAL_TIMEOUT, "a removal to reach syncthing b")
        # Both connected and having sent files, neither reaches past loopback.
        self.assertEqual(self.pair.loopback_problems(), [], self.pair.logs())


class LoopbackTest(unittest.TestCase):
    def test_only_127_0_0_1_counts_as_loopback(self):
        # As Syncthing's API and ss write addresses.
        cases = [
            ("tcp://127.0.0.1:22000", True),
            ("127.0.0.1:43145", True),
            ("tcp://0.0.0.0:22000", False),
            ("0.0.0.0:21027", False),
            ("*:21027", False),
            ("[::]:22000", False),
            ("[::1]:22000", False),
            ("tcp://192.0.2.7:22000", False),
            ("relay://198.51.100.1:22067", False),
            ("127.0.0.10:22000", False),
        ]
        for address, loopback in cases:
            with self.subTest(address):
                self.assertEqual(is_loopback(address), loopback)


if __name__ == "__main__":
    unittest.main()
