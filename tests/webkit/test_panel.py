"""The year view's day panel in WebKitGTK, with the real style sheets, opened
and stepped with the real pointer and keys; and the card rating a past day."""

import json
import unittest
from pathlib import Path

from pages import CARD_WINDOW, CASES, MAIN_SIZE, NOW, TODAY, PageTest, full_days, rec, wait_until

ARTEFACTS = Path(__file__).resolve().parents[2] / "artefacts"
DAYS = full_days(CASES["panel"]["days"])
SMALLEST = (760, 520)
PICTURE = ("data:image/svg+xml," +
           "%3Csvg xmlns='http://www.w3.org/2000/svg' width='640' height='360'%3E"
           "%3Crect width='640' height='360' fill='%233b4a6b'/%3E%3C/svg%3E")
DRAWN = "document.querySelectorAll('#months section.month').length === 12"
OPEN = "!document.getElementById('panel').hidden"

READ = """
  const $ = (id) => document.getElementById(id);
  const dialog = document.querySelector('#panel [role="dialog"]');
  return {
    open: !$('panel').hidden,
    year: $('panel-year').textContent,
    date: $('panel-date').textContent,
    score: $('panel-score').innerHTML,
    lift: $('panel-score').firstElementChild && getComputedStyle($('panel-score').firstElementChild).color,
    figs: $('panel-figs').textContent,
    apps: [...document.querySelectorAll('#panel-apps li')].map((li) =>
      [li.querySelector('span').textContent, li.querySelector('small').textContent,
       li.querySelector('em').textContent, getComputedStyle(li.querySelector('i')).backgroundColor].join(' ')),
    bars: [...document.querySelectorAll('#panel-apps .pn-bar')].map((bar, _, all) =>
      `${getComputedStyle(bar).backgroundColor} ${Math.round((100 * bar.getBoundingClientRect().width) / all[0].getBoundingClientRect().width)}`),
    rate: $('panel-rate').textContent,
    next: $('panel-next').disabled,
    modal: dialog.getAttribute('aria-modal'),
    focusInside: dialog.contains(document.activeElement),
    shownYear: $('year').textContent,
  };
"""

FOCUSED = "const a = document.activeElement; return a.dataset.k ?? a.dataset.d ?? a.id;"


def focused_is(name):
    return f"(a => (a.dataset.k ?? a.dataset.d ?? a.id) === {json.dumps(name)})(document.activeElement)"

PICTURE_BOX = """
  const rect = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
  return [rect(document.getElementById('panel-img')), rect(document.getElementById('panel-photo'))];
"""


def showing(date):
    """A page condition: the panel is open on the day whose date reads so."""
    return f"{OPEN} && document.getElementById('panel-date').textContent.replace(',', '') === {date!r}"


def tile(key):
    return f'#months [data-k="{key}"], #months [data-d="{key}"]'


class PanelTest(PageTest):
    def year_view(self, size=None, shot=PICTURE):
        page = self.open("index.html", answers={"days": DAYS, "open_log": None, "shot": shot},
                         now=NOW, size=size)
        page.wait_for(DRAWN, "the months to be drawn")
        return page

    def keep_screenshot(self, page, name):
        folder = ARTEFACTS / "webkit"
        folder.mkdir(parents=True, exist_ok=True)
        self.desktop.run(["import", "-window", page.window.id, str(folder / name)], timeout=30,
                         check=False)

    def test_a_click_shows_the_day_and_its_whole_snapshot(self):
        for size in (MAIN_SIZE, SMALLEST):
            with self.subTest(size=size):
                page = self.year_view(size=size)
                page.run("document.querySelector('#months [data-k=\"2026-03-10\"]').scrollIntoView()")
                page.click(tile("2026-03-10"))
                page.wait_for(OPEN, "the panel")
                got = page.run(READ)
                self.assertRegex(got["date"], r"^Tuesday,? 10 March$")
                self.assertEqual([got["year"], got["score"], got["lift"], got["figs"], got["apps"],
                                  got["bars"], got["rate"], got["modal"], got["focusInside"]],
                                 ["2026", CASES["panel"]["score"], CASES["panel"]["lift"],
                                  CASES["panel"]["figs"],
                                  CASES["panel"]["apps"], CASES["panel"]["bars"], "Change rating",
                                  "true", True])
                page.wait_for("!document.getElementById('panel-img').hidden", "the snapshot")
                img, box = page.run(PICTURE_BOX)
                self.assertAlmostEqual(img[2] / img[3], 640 / 360, delta=0.01)
                self.assertTrue(img[2] <= 640 and img[2] <= box[2] and img[3] <= box[3], (img, box))
                self.assertTrue(img[2] >= min(640, box[2]) - 1 or img[3] >= box[3] - 1, (img, box))
                self.keep_screenshot(page, f"panel-webkit-{size[0]}x{size[1]}.png")
                self.assertEqual(page.errors(), [])
                page.stop()

    def test_a_day_without_a_snapshot_asks_for_none(self):
        page = self.year_view()
        page.click(tile("2026-03-12"))
        page.wait_for(OPEN, "the panel")
        self.assertEqual(page.calls_of("shot"), [])
        self.assertEqual(page.run("return [document.getElementById('panel-img').hidden, "
                                  "document.getElementById('panel-photo').textContent]"),
                         [True, "No snapshot of this day"])

    def test_keys_open_step_follow_the_year_and_close_with_the_focus_back(self):
        page = self.year_view()
        page.run("document.querySelector('#months [data-k=\"2026-03-12\"]').focus()")
        # One key at a time: a loaded desktop may deliver a quick second press
        # as a repeat of the first.
        for key, date in (("Return", "Thursday 12 March"), ("Right", "Friday 13 March"),
                          ("Right", "Saturday 14 March")):
            page.key(key)
            page.wait_for(showing(date), date)
        self.assertTrue(page.run(READ)["next"], "today is the last day")
        page.key("Right")
        self.assertRegex(page.run(READ)["date"], r"^Saturday,? 14 March$")
        page.key("Left")
        page.wait_for(showing("Friday 13 March"), "a step back")
        page.key("Escape")
        page.wait_for("document.getElementById('panel').hidden", "the panel to close")
        self.assertEqual(page.run(FOCUSED), "2026-03-13")

        page.run("document.querySelector('#months [data-d=\"2026-03-11\"]').focus()")
        page.key("space")
        page.wait_for(OPEN, "the panel")
        self.assertRegex(page.run(READ)["date"], r"^Wednesday,? 11 March$")
        # A busy machine may hand a key over after the settling pause.
        page.key("shift+Tab")
        page.wait_for(focused_is("panel-rate"), "back from the dialog to its last stop")
        page.key("Tab")
        page.wait_for(focused_is("panel-prev"), "on from the last stop to the first")
        for _ in range(6):
            page.key("Tab")
            self.assertTrue(page.run(READ)["focusInside"])
        page.key("Escape")

        page.run("document.querySelector('#months [data-k=\"2026-01-01\"]').focus()")
        page.key("Return")
        page.wait_for(OPEN, "the panel")
        page.key("Left")
        page.wait_for(showing("Wednesday 31 December"), "the day before new year")
        got = page.run(READ)
        self.assertRegex(got["date"], r"^Wednesday,? 31 December$")
        self.assertEqual([got["year"], got["shownYear"]], ["2025", "2025"])
        page.click("#panel-close")
        page.wait_for("document.getElementById('panel').hidden", "the panel to close")
        self.assertEqual(page.run(FOCUSED), "2025-12-31")

        page.click(tile("2025-12-30"))
        page.wait_for(OPEN, "the panel")
        page.click("#panel", 0.005, 0.005)
        page.wait_for("document.getElementById('panel').hidden", "a click outside to close it")
        self.assertEqual(page.run(FOCUSED), "2025-12-30")
        self.assertEqual(page.errors(), [])

    def test_the_rate_button_asks_for_the_card_of_that_day(self):
        page = self.year_view()
        page.click(tile("2026-03-10"))
        page.wait_for(OPEN, "the panel")
        page.click("#panel-rate")
        for date in ("Wednesday 11 March", "Thursday 12 March", "Friday 13 March", "Saturday 14 March"):
            page.key("Right")
            page.wait_for(showing(date), date)
        page.click("#panel-rate")
        wait_until(lambda: len(page.calls_of("open_log")) == 2, 5, "two calls of open_log")
        self.assertEqual(page.calls_of("open_log"), [{"day": "2026-03-10"}, {}])


class PastDayCardTest(PageTest):
    def test_the_card_for_a_past_day_stores_to_its_key(self):
        page = self.open("log.html", answers={"days": {TODAY: rec(8.3), "2026-03-10": rec(4.0)},
                                              "set_rating": None, "close_log": None},
                         now=NOW, size=CARD_WINDOW, transparent=True)
        page.wait_for("document.getElementById('date').textContent !== ''", "the card to fill")
        page.emit("log-open", "2026-03-10")
        page.wait_for("document.getElementById('date').textContent.includes('10 March')",
                      "the past day's card")
        self.assertEqual(page.run("return [document.querySelector('.q').textContent, "
                                  "document.getElementById('num').textContent]"),
                         ["How was that day?", "4.0"])
        page.key("6")
        wait_until(lambda: page.calls_of("set_rating"), 5, "the save")
        self.assertEqual(page.calls_of("set_rating"), [{"value": 6, "day": "2026-03-10"}])

        page.emit("log-open", None)
        page.wait_for("document.querySelector('.q').textContent === 'How was today?'",
                      "today's card again")
        self.assertEqual(page.run("return document.getElementById('num').textContent"), "8.3")
        page.key("5")
        wait_until(lambda: len(page.calls_of("set_rating")) == 2, 5, "the second save")
        self.assertEqual(page.calls_of("set_rating")[1], {"value": 5})
        self.assertEqual(page.errors(), [])


if __name__ == "__main__":
    unittest.main()
