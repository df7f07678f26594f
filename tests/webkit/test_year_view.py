"""The year view in WebKitGTK, with the real style sheets: month shapes, tiles,
figures, year bounds, hostile keys and names, and the day tooltip."""

import json
import unittest

from pages import (CASES, FONTS, LOADED_FONTS, LONG_TODAY, NOW, PageTest, full_days, rec,
                   wait_until)

DRAWN = "document.querySelectorAll('#months section.month').length === 12"


MONTH_SHAPE = """
  const section = document.querySelector(`#months section[data-m="${m}"]`);
  return [...section.querySelectorAll('.week')].map((row) => [
    row.querySelector('.wk').textContent,
    [...row.querySelectorAll('.tile')].map((t) => t.textContent || '·').join(' '),
    row.lastElementChild.outerHTML,
  ]);
"""

TILE = """
  const el = document.querySelector(`#months [data-k="${key}"]`);
  return el && [el.className, el.textContent, el.getAttribute('aria-label'),
                el.getAttribute('tabindex'), el.getAttribute('style')];
"""

FIGURES = """
  return [...document.querySelectorAll('#stats .stat')].map((s) =>
    [s.querySelector('b').innerHTML, s.querySelector('span').textContent]);
"""

NAV_STATE = """
  const $ = (id) => document.getElementById(id);
  return [$('year').textContent, $('prev').disabled, $('next').disabled,
          $('tagline').textContent, !$('empty').hidden];
"""


class YearViewTest(PageTest):
    def year_view(self, days, now=NOW, size=None, failures=None):
        page = self.open("index.html", answers={"days": days, "open_log": None, "shot": None},
                         failures=failures, now=now, size=size)
        if not failures:
            page.wait_for(DRAWN, "the months to be drawn")
        return page

    def month(self, page, m):
        return page.run(f"const m = {m};" + MONTH_SHAPE)

    def tile(self, page, key):
        return page.run(f"const key = {json.dumps(key)};" + TILE)

    def test_month_grids_lead_from_monday_with_the_iso_week_of_each_row(self):
        for case in CASES["monthShapes"]:
            with self.subTest(case["name"]):
                page = self.year_view({}, now=case["now"])
                self.assertEqual([r[:2] for r in self.month(page, case["m"])], case["rows"])
                self.assertEqual(page.errors(), [])
                page.stop()

    def test_tiles_pips_month_meta_and_figures(self):
        days = full_days(CASES["tiles"]["days"])
        page = self.year_view(days)
        for key, *want in CASES["tiles"]["cases"]:
            with self.subTest(key):
                class_name, *rest = want
                self.assertEqual(self.tile(page, key),
                                 None if class_name is None else [class_name, rest[0], rest[1], "0", rest[2]])
        plain = page.run("""
          const tiles = [...document.querySelectorAll('#months section[data-m="2"] .tile')];
          return [14, 12, 22].map((n) => tiles.find((e) => e.textContent === String(n)).outerHTML);
        """)
        # Days up to today without data open the day panel, not the tooltip.
        self.assertEqual(plain, [
            '<div class="tile u now" data-d="2026-03-14" role="button" tabindex="0" '
            'aria-label="14 March 2026, not rated">14</div>',
            '<div class="tile u" data-d="2026-03-12" role="button" tabindex="0" '
            'aria-label="12 March 2026, not rated">12</div>',
            '<div class="tile f">22</div>'])
        march = self.month(page, 2)
        self.assertEqual(march[1][2], '<i class="pip tier-great"></i>')
        self.assertEqual(march[5][2], "<i></i>")
        self.assertEqual(page.run("""return [1, 2, 4].map((m) => document.querySelector(
            `#months section[data-m="${m}"] .month-head small`).textContent)"""),
            ["avg 7.3 · 2 logged", "avg 8.3 · 6 logged", ""])
        self.assertEqual(page.run(FONTS), LOADED_FONTS)
        self.assertEqual(page.run(FIGURES), CASES["tiles"]["figures"])
        # The tier's colours reach the tile through the rules the page writes.
        self.assertEqual(page.run("""
          const s = getComputedStyle(document.querySelector('#months [data-k="2026-03-02"]'));
          return [s.backgroundColor, s.color]"""), ["rgb(194, 220, 130)", "rgb(41, 53, 22)"])
        self.assertEqual(page.run(
            "return getComputedStyle(document.querySelector('#stats .stat:nth-child(2) b')).color"),
            "rgb(194, 220, 130)")

        for rating, class_name in ((8.0, "tile r tier-great now"), (9.5, "tile r tier-perfect peak now")):
            with self.subTest(today=rating):
                page.answer("days", {**days, "2026-03-14": rec(rating)})
                page.emit("days-changed")
                page.wait_for(f"document.querySelector('#months [data-k=\"2026-03-14\"]')"
                              f"?.className === {json.dumps(class_name)}", "today's rated tile")
        self.assertEqual(page.errors(), [])

    def test_year_bounds_and_hostile_keys_and_names(self):
        evil = '<img src=x onerror="document.title=1">'
        days = {
            "2023-05-01": rec(clicks=9), "2024-07-07": rec(6.0), "2026-03-01": rec(7.0),
            "hello": rec(9.9, apps={evil: 60}), "0000-00-00x": rec(3), "0000-01-01": rec(3),
            evil: rec(5),
        }
        page = self.year_view(days)
        self.assertEqual(page.run(NAV_STATE), ["2026", False, True, LONG_TODAY, False])
        steps = [
            ("#prev", ["2025", False, False, "Looking back", True]),
            ("#prev", ["2024", False, False, "Looking back", False]),
            ("#prev", ["2023", True, False, "Looking back", True]),
            ("#prev", ["2023", True, False, "Looking back", True]),  # a disabled arrow does nothing
            ("#next", ["2024", False, False, "Looking back", False]),
            ("#today", ["2026", False, True, LONG_TODAY, False]),
        ]
        for i, (button, state) in enumerate(steps):
            with self.subTest(step=i, button=button):
                page.click(button)
                # The click reaches the page when the web process gets to it.
                wait_until(lambda: page.run(NAV_STATE) == state, 10, f"{button} to show {state}")
        html = page.run("return document.documentElement.outerHTML")
        for text in ("hello", "0000-", "onerror"):
            self.assertNotIn(text, html)
        self.assertEqual(page.run("return document.title"), "Ostrel")
        self.assertEqual(page.errors(), [])

    def test_the_tooltip_follows_the_pointer_with_its_fill(self):
        fill = CASES["tooltipFill"]
        page = self.year_view({**full_days(fill["days"]), "2026-12-27": rec(clicks=5)})
        page.move_to('#months [data-k="2026-03-13"]')
        page.wait_for("document.getElementById('tip').classList.contains('on')", "the tooltip")
        read = page.run("""
          const tip = document.getElementById('tip');
          const all = (s) => [...tip.querySelectorAll(s)];
          return {
            c: getComputedStyle(tip.querySelector('#tip-photo')).getPropertyValue('--c').trim(),
            weekday: tip.querySelector('.ph-date small').textContent,
            date: tip.querySelector('.ph-date b').textContent,
            score: tip.querySelector('.score').innerHTML,
            lift: getComputedStyle(tip.querySelector('.score b')).color,
            figs: tip.querySelector('.figs').textContent,
            strip: all('.strip span').map((s) => `${s.style.flexGrow} ${getComputedStyle(s).backgroundColor}`),
            names: all('.names > div').map((d) => [d.querySelector('span').textContent,
              d.querySelector('small').textContent, getComputedStyle(d.querySelector('i')).backgroundColor].join(' ')),
            escaped: tip.querySelector('.names').innerHTML.includes('R&amp;D&lt;1&gt;'),
          };
        """)
        self.assertEqual(read, {
            "c": "#c2dc82", "weekday": "Friday", "date": "13 March",
            "score": '<b class="lift tier-great">7.5</b><i>Great</i>', "lift": "rgb(194, 220, 130)",
            "figs": "12,345 clicks<1m on screen",
            "strip": fill["strip"], "names": fill["names"],
            "escaped": True,
        })

        page.move_to('#months [data-k="2026-03-14"]')
        page.wait_for("document.querySelector('#tip .ph-date b').textContent === '14 March'",
                      "the next day's tooltip")
        self.assertEqual(page.run("return document.querySelector('#tip .figs').textContent"),
                         "3 clicks1h 00m on screen")

        # Near the window's right and bottom edges the real card flips to the
        # pointer's left and moves up, 10 pixels clear of the bottom.
        page.run("document.querySelector('#months [data-k=\"2026-12-27\"]')"
                 ".scrollIntoView({ block: 'end' })")
        x, y = page.point('#months [data-k="2026-12-27"]')
        page.move_to('#months [data-k="2026-12-27"]')
        page.wait_for("document.querySelector('#tip .ph-date b').textContent === '27 December'",
                      "the December tooltip")
        right, top, bottom = page.run("""
          const r = document.getElementById('tip').getBoundingClientRect();
          return [r.right, r.top, innerHeight - r.bottom];
        """)
        pointer_x, pointer_y = x - page.window.x, y - page.window.y
        self.assertLessEqual(right, pointer_x - 20 + 0.5)
        self.assertLess(top, pointer_y + 18)
        self.assertAlmostEqual(bottom, 10, delta=0.5)
        page.move_to("#months section[data-m='2'] .week:nth-child(3) .tile:nth-child(3)")
        page.wait_for("!document.getElementById('tip').classList.contains('on')",
                      "a day without data to hide it")
        self.assertEqual(page.errors(), [])

    def test_a_tooltip_of_a_focused_tile_goes_on_escape_and_scroll(self):
        page = self.year_view({"2026-03-02": rec(8.0, clicks=3)})
        shown = "document.getElementById('tip').classList.contains('on')"
        ways = [
            ("Escape", lambda: page.key("Escape")),
            ("scroll", lambda: page.run(
                "document.getElementById('scroller').scrollTop += 30")),
        ]
        for name, act in ways:
            with self.subTest(name):
                page.run("document.getElementById('today').focus();"
                         "document.querySelector('#months [data-k=\"2026-03-02\"]').focus()")
                page.wait_for(shown, "the tooltip of the focused tile")
                act()
                page.wait_for(f"!{shown}", f"{name} to hide the tooltip", timeout=5)
        self.assertEqual(page.errors(), [])

    def test_tooltip_placement_flips_and_keeps_10_px_from_the_edges(self):
        placement = CASES["placement"]
        page = self.year_view({}, size=placement["viewport"])
        # The tooltip module over a card of the Chromium probe's size.
        shown = page.run(f"""
          const [width, height] = {json.dumps(placement["tip"])};
          const {{ createTip }} = await import('./tip.js');
          const box = document.createElement('div');
          box.style.cssText = `position:fixed;width:${{width}}px;height:${{height}}px;overflow:hidden`;
          document.body.append(box);
          const tip = createTip(box, () => ({{ '2026-03-13': {json.dumps(rec(clicks=1))} }}));
          return {json.dumps(placement["cases"])}.map(([x, y]) => {{
            tip.show('2026-03-13', x, y);
            return [x, y, parseFloat(box.style.left), parseFloat(box.style.top)];
          }});
        """)
        self.assertEqual(shown, placement["cases"])

    def test_status_line_and_window_buttons(self):
        page = self.year_view(None, failures={"days": "disk gone"})
        page.wait_for("!document.getElementById('status').hidden", "the status line")
        self.assertEqual(page.run("return document.getElementById('status').textContent"),
                         "Could not load your days. disk gone")
        self.assertEqual(page.run("return document.getElementById('months').textContent"), "")

        page.answer("days", {"2026-02-02": rec(7.0)})
        page.emit("days-changed")
        page.wait_for(DRAWN, "the months to be drawn")
        self.assertEqual(page.run("return document.getElementById('status').hidden"), True)

        page.answer("open_log", error="window gone")
        page.click("#log-today")
        page.wait_for("!document.getElementById('status').hidden", "the status line")
        self.assertEqual(page.run("return document.getElementById('status').textContent"),
                         "Could not open quick log. window gone")
        for button in ("#min", "#close"):
            page.click(button)
        wait_until(lambda: len(page.window_actions()) == 2, 5, "both window buttons")
        self.assertEqual(page.window_actions(), ["minimize", "hide"])


if __name__ == "__main__":
    unittest.main()
