"""The patterns dialog in WebKitGTK, with the real style sheets, opened and
left with the real pointer and keys: its sections and charts with their
words, the switch to all years, the one line of a short diary, and the
keys of a modal dialog."""

import unittest

from pages import CASES, NOW, PageTest, full_days, wait_until

DAYS = full_days(CASES["panel"]["days"])
FOUND = CASES["patterns"]["year"]
FEW = CASES["patterns"]["few"]
DRAWN = "document.querySelectorAll('#months section.month').length === 12"
OPEN = "!document.getElementById('patterns-dialog').hidden"
FILLED = "document.querySelector('#pt-body [class^=\"pt-\"]:not(.pt-empty), #pt-body .pt-empty') !== null"

READ = """
  const box = document.getElementById('patterns-dialog');
  const dialog = box.querySelector('[role="dialog"]');
  return {
    open: !box.hidden,
    name: document.getElementById(dialog.getAttribute('aria-labelledby')).textContent,
    modal: dialog.getAttribute('aria-modal'),
    pressed: [...box.querySelectorAll('.pt-span button')].map((b) => `${b.textContent} ${b.getAttribute('aria-pressed')}`),
    sections: [...box.querySelectorAll('section')].map((s) => document.getElementById(s.getAttribute('aria-labelledby')).textContent),
    texts: [...box.querySelectorAll('.pt-text, .pt-programs li, .pt-empty')].map((e) => e.textContent),
    charts: [...box.querySelectorAll('svg.pt-chart')].map((svg) => [svg.getAttribute('role'), svg.getAttribute('aria-label')]),
    bars: [...box.querySelectorAll('#pt-week ~ svg rect')].map((r) => getComputedStyle(r).fill),
    hollow: box.querySelectorAll('circle.pt-hollow').length,
    notes: [...box.querySelectorAll('.pt-notes p')].map((p) => p.textContent),
  };
"""
FOCUSED = "const a = document.activeElement; return a.id || a.className;"


class PatternsTest(PageTest):
    def year_view(self, answer=None, failure=None):
        answers = {"days": DAYS}
        if answer is not None:
            answers["patterns"] = answer
        page = self.open("index.html", answers=answers,
                         failures={"patterns": failure} if failure else None, now=NOW)
        page.wait_for(DRAWN, "the months to be drawn")
        return page

    def open_dialog(self, page):
        page.click("#patterns")
        page.wait_for(OPEN, "the dialog")
        page.wait_for(f"{FILLED} && !document.getElementById('pt-body').hasAttribute('aria-busy')",
                      "the findings")
        return page.run(READ)

    def test_sections_charts_and_their_words(self):
        page = self.year_view(FOUND)
        got = self.open_dialog(page)
        self.assertEqual([got["name"], got["modal"]], ["Patterns", "true"])
        self.assertEqual(page.calls_of("patterns"), [{"year": 2026}])
        self.assertEqual(got["pressed"], ["2026 true", "All years false"])
        self.assertEqual(got["sections"], ["Your week", "Screen time", "Clicks", "Programs", "Over the year"])
        self.assertEqual(got["texts"], [FOUND["week"]["text"], FOUND["screen"]["text"],
                                        FOUND["clicks"]["text"], FOUND["programs"]["harder"][0]["text"],
                                        FOUND["months"]["text"]])
        self.assertEqual(len(got["charts"]), 4)
        for role, label in got["charts"]:
            self.assertEqual(role, "img")
            self.assertTrue(label.endswith(".") and "over" in label, label)
        self.assertEqual(len(got["bars"]), 7)
        self.assertEqual(got["hollow"], 1)
        self.assertEqual(got["notes"], FOUND["notes"])

        page.click("#pt-all")
        wait_until(lambda: len(page.calls_of("patterns")) == 2, 5, "the ask for all years")
        self.assertEqual(page.calls_of("patterns")[1], {"year": None})
        self.assertEqual(page.run(READ)["pressed"], ["2026 false", "All years true"])
        self.assertEqual(page.errors(), [])

    def test_keys_stay_inside_and_escape_gives_the_focus_back(self):
        page = self.year_view(FOUND)
        page.run("document.getElementById('patterns').focus()")
        page.key("Return")
        page.wait_for(OPEN, "the dialog")
        page.key("Tab")
        self.assertEqual(page.run(FOCUSED), "pt-year")
        page.key("shift+Tab")
        self.assertEqual(page.run(FOCUSED), "pt-body", "back from the first stop to the last")
        page.key("Tab")
        self.assertEqual(page.run(FOCUSED), "pt-year", "on from the last stop to the first")
        page.key("Escape")
        page.wait_for("document.getElementById('patterns-dialog').hidden", "the dialog to close")
        self.assertEqual(page.run(FOCUSED), "patterns")
        page.click("#patterns")
        page.wait_for(OPEN, "the dialog again")
        page.click("#patterns-dialog", 0.005, 0.005)
        page.wait_for("document.getElementById('patterns-dialog').hidden", "a click outside to close it")
        self.assertEqual(page.errors(), [])

    def test_a_short_diary_gives_one_line(self):
        got = self.open_dialog(self.year_view(FEW))
        self.assertEqual(got["texts"], [FEW["summary"]])
        self.assertEqual([got["sections"], got["charts"]], [[], []])

    def test_a_refusal_says_why(self):
        got = self.open_dialog(
            self.year_view(failure="Ostrel is still starting up. Try again in a moment."))
        self.assertEqual(got["texts"], [
            "Could not find the patterns. Ostrel is still starting up. Try again in a moment."])
        self.assertEqual([got["sections"], got["charts"]], [[], []])

if __name__ == "__main__":
    unittest.main()
