"""The quick-log card in WebKitGTK, in its transparent 440 by 330 window with
the real style sheets, driven by real keys and pointer moves."""

import unittest

from pages import CARD_WINDOW, FONTS, LOADED_FONTS, LONG_TODAY, NOW, TODAY, PageTest, rec, wait_until

SHOWN = """
  const scale = document.getElementById('scale');
  return [document.getElementById('num').textContent, document.getElementById('tier').textContent,
          scale.getAttribute('aria-valuenow')];
"""
NO_SPACE = "Could not save your day: No space left on device (os error 28)"


class CardTest(PageTest):
    def card(self, days, failures=None):
        page = self.open("log.html", answers={"days": days, "set_rating": None, "close_log": None},
                         failures=failures, now=NOW, size=CARD_WINDOW, transparent=True)
        page.wait_for("document.getElementById('date').textContent !== ''", "the card to fill")
        return page

    def ratings(self, page):
        return [args["value"] for args in page.calls_of("set_rating")]

    def test_the_card_its_fonts_and_its_window(self):
        page = self.card({TODAY: rec(8.3)})
        self.assertEqual(page.run(SHOWN), ["8.3", "Great", "8.3"])
        self.assertEqual(page.run("return document.getElementById('date').textContent"), LONG_TODAY)
        self.assertEqual(page.run(FONTS), LOADED_FONTS)
        self.assertEqual(page.run("""
          const card = document.getElementById('card');
          await Promise.all(card.getAnimations().map((a) => a.finished));
          const r = card.getBoundingClientRect();
          return [innerWidth, innerHeight, r.left, r.top, r.width, r.height];
        """), [440, 330, 30, 27, 380, 276])
        self.assertEqual(page.errors(), [])

    def test_keys_land_on_tenths_and_a_digit_saves(self):
        page = self.card({TODAY: rec(1.5)})
        steps = [
            (["shift+Left"], ["1.0", "Write-off", "1"]),
            (["Left"], ["1.0", "Write-off", "1"]),
            (["shift+Right"] * 3 + ["Right"] * 10, ["5.0", "Regular", "5"]),
            (["shift+Right"] * 7, ["10.0", "Perfect", "10"]),
            (["Left"], ["9.9", "Perfect", "9.9"]),
            (["ctrl+5", "alt+Left"], ["9.9", "Perfect", "9.9"]),
        ]
        for keys, shown in steps:
            with self.subTest(keys=keys):
                page.key(*keys)
                # Keys reach the page when the web process gets to them.
                wait_until(lambda: page.run(SHOWN) == shown, 10, f"{keys} to show {shown}")
        self.assertEqual(self.ratings(page), [])

        page.key("0")
        page.wait_for("document.getElementById('card').classList.contains('saved')", "the save")
        self.assertEqual(self.ratings(page), [10])
        self.assertEqual(page.run(SHOWN), ["10.0", "Day saved", "10"])
        wait_until(lambda: page.calls_of("close_log"), 5, "the card to close itself")
        self.assertEqual(page.errors(), [])

    def test_a_rejected_save_shows_the_command_text_and_a_retry_saves(self):
        page = self.card({}, failures={"set_rating": NO_SPACE})
        page.key("Right", "Return")
        page.wait_for("!document.getElementById('log-status').hidden", "the status line")
        self.assertEqual(page.run("""
          const $ = (id) => document.getElementById(id);
          return [$('log-status').textContent, $('save').disabled, $('card').className];
        """), [NO_SPACE, False, "card enter"])
        self.assertEqual(page.run(SHOWN), ["7.1", "Great", "7.1"])

        page.answer("set_rating", None)
        page.key("Return")
        page.wait_for("document.getElementById('card').classList.contains('saved')", "the save")
        self.assertEqual(self.ratings(page), [7.1, 7.1])
        self.assertEqual(page.run("return document.getElementById('log-status').hidden"), True)

    def test_the_pointer_previews_and_a_click_saves(self):
        page = self.card({})
        for fx, shown in ((0.4, ["4.6", "Regular", "4.6"]), (0.9, ["9.1", "Excellent", "9.1"])):
            with self.subTest(fraction=fx):
                page.move_to("#scale", fx=fx)
                self.assertEqual(page.run(SHOWN), shown)
        page.move_to("#cancel")
        self.assertEqual(page.run(SHOWN), ["7.0", "Great", "7"])
        page.click("#scale", fx=0.4)
        page.wait_for("document.getElementById('card').classList.contains('saved')", "the save")
        self.assertEqual(self.ratings(page), [4.6])

    def test_enter_on_a_focused_button_is_the_buttons_own_and_escape_closes(self):
        page = self.card({})
        page.run("document.getElementById('cancel').focus()")
        page.key("Return")
        wait_until(lambda: page.calls_of("close_log"), 5, "Cancel to close the card")
        self.assertEqual(self.ratings(page), [])
        page.run("document.getElementById('scale').focus()")
        page.key("Escape")
        wait_until(lambda: len(page.calls_of("close_log")) == 2, 5, "Escape to close the card")
        page.run("document.getElementById('save').focus()")
        page.key("Return")
        page.wait_for("document.getElementById('card').classList.contains('saved')", "the save")
        self.assertEqual(self.ratings(page), [7])

    def test_log_open_starts_afresh_and_replays_the_arrival(self):
        page = self.card({}, failures={"set_rating": NO_SPACE})
        page.key("Right", "Return")
        page.wait_for("!document.getElementById('log-status').hidden", "the status line")
        # The real sheet also runs transitions on the card; only the arrival counts.
        arrival = ("return document.getElementById('card').getAnimations()"
                   ".find((a) => a.animationName === 'arrive')?.currentTime ?? null")
        played = page.run(arrival)
        self.assertGreater(played, 0)
        page.answer("days", {TODAY: rec(8.0)})
        page.emit("log-open")
        page.wait_for("document.getElementById('num').textContent === '8.0'", "the reopened card")
        self.assertLess(page.run(arrival), played)
        self.assertEqual(page.run("""
          const $ = (id) => document.getElementById(id);
          return [$('card').className, $('log-status').hidden];
        """), ["card enter", True])

        page.answer("days", error="store busy")
        page.emit("log-open")
        page.wait_for("!document.getElementById('log-status').hidden", "the status line")
        self.assertEqual(page.run("return document.getElementById('log-status').textContent"),
                         "Could not load today's rating. store busy")
        self.assertEqual(page.run(SHOWN), ["8.0", "Great", "8"])
        self.assertEqual(page.errors(), [])


if __name__ == "__main__":
    unittest.main()
