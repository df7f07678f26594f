"""The year view's pause note and its "Export…" action in WebKitGTK, with the
real style sheets, clicked through the X server."""

import time
import unittest

from pages import PageTest

DRAWN = "document.querySelectorAll('#months section.month').length === 12"

NOTE = """
  const note = document.getElementById('pause-note');
  const box = note.getBoundingClientRect();
  const footer = document.querySelector('footer.bottom').getBoundingClientRect();
  return note.hidden ? null : [note.textContent, box.width > 0 && box.top >= footer.top
                               && box.bottom <= footer.bottom && box.right <= footer.right];
"""

EXPORT_LINE = """
  const line = document.getElementById('export-status');
  return line.hidden ? null : [line.textContent, getComputedStyle(line).color];
"""


class YearFooterTest(PageTest):
    def test_the_pause_note_shows_in_the_footer_and_goes_at_the_pause_end_by_itself(self):
        # The page keeps the real clock here: the note's timer runs on it.
        until = int(time.time() * 1000) + 30000
        page = self.open("index.html", answers={"days": {}, "pause": {
            "until": until, "text": "Paused until 14:05"}})
        page.wait_for("!document.getElementById('pause-note').hidden", "the pause's note")
        self.assertEqual(page.run(NOTE), ["Paused until 14:05", True])
        page.wait_for("document.getElementById('pause-note').hidden", "the pause's end", timeout=60)
        self.assertEqual(len(page.calls_of("pause")), 1)

        later = int(time.time() * 1000) + 3_600_000
        page.emit("pause-changed", {"until": later, "text": "Paused until tomorrow"})
        self.assertEqual(page.run(NOTE), ["Paused until tomorrow", True])
        page.emit("pause-changed", None)
        self.assertIsNone(page.run(NOTE))
        self.assertEqual(page.errors(), [])

    def test_export_tells_where_the_days_went_or_why_they_did_not(self):
        page = self.open("index.html", answers={"days": {}, "pause": None},
                         failures={"export_days": "cannot write /ro/x.csv: Permission denied (os error 13)"})
        page.wait_for(DRAWN, "the months to be drawn")
        self.assertEqual(page.run("return document.getElementById('export').textContent"), "Export…")
        page.click("#export")
        page.wait_for("!document.getElementById('export-status').hidden", "the export's failure")
        self.assertEqual(page.run(EXPORT_LINE), [
            "Could not export your days: cannot write /ro/x.csv: Permission denied (os error 13)",
            "rgb(255, 179, 167)"])

        page.answer("export_days", None)
        page.click("#export")
        page.wait_for("document.getElementById('export-status').hidden", "a cancel to clear the line")
        page.answer("export_days", {"file": "/home/ann/ostrel-2026-03-14.csv"})
        page.click("#export")
        page.wait_for("!document.getElementById('export-status').hidden", "the export's outcome")
        self.assertEqual(page.run(EXPORT_LINE)[0],
                         "Your days were exported to /home/ann/ostrel-2026-03-14.csv.")
        self.assertEqual(len(page.calls_of("export_days")), 3)
        self.assertEqual(page.errors(), [])


if __name__ == "__main__":
    unittest.main()
