"""The year view in WebKitGTK, with the real style sheets: month shapes, tiles,
figures, year bounds, hostile keys and names, and the day tooltip."""

import json
import unittest

from pages import FONTS, LOADED_FONTS, LONG_TODAY, NOW, PageTest, rec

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
    def year_view(self, days, now=NOW, size=None):
        page = self.open("index.html", answers={"days": days, "open_log": None, "shot": None},
                         now=now, size=size)
        page.wait_for(DRAWN, "the months to be drawn")
        return page

    def month(self, page, m):
        return page.run(f"const m = {m};" + MONTH_SHAPE)

    def tile(self, page, key):
        return page.run(f"const key = {json.dumps(key)};" + TILE)

    def test_month_grids_lead_from_monday_with_the_iso_week_of_each_row(self):
        cases = [
            ("February 2027 fills four rows", "2027-05-01T12:00:00", 1, [
                ("5", "1 2 3 4 5 6 7"), ("6", "8 9 10 11 12 13 14"),
                ("7", "15 16 17 18 19 20 21"), ("8", "22 23 24 25 26 27 28")]),
            ("March 2026 starts on a Sunday and needs six rows", NOW, 2, [
                ("9", "· · · · · · 1"), ("10", "2 3 4 5 6 7 8"), ("11", "9 10 11 12 13 14 15"),
                ("12", "16 17 18 19 20 21 22"), ("13", "23 24 25 26 27 28 29"),
                ("14", "30 31 · · · · ·")]),
            ("January 2021 opens in week 53", "2021-01-20T12:00:00", 0, [
                ("53", "· · · · 1 2 3"), ("1", "4 5 6 7 8 9 10"), ("2", "11 12 13 14 15 16 17"),
                ("3", "18 19 20 21 22 23 24"), ("4", "25 26 27 28 29 30 31")]),
        ]
        for name, now, m, rows in cases:
            with self.subTest(name):
                page = self.year_view({}, now=now)
                self.assertEqual([tuple(r[:2]) for r in self.month(page, m)], rows)
                self.assertEqual(page.errors(), [])
                page.stop()

    def test_tiles_pips_month_meta_and_figures(self):
        days = {
            "2026-02-10": rec(7.0), "2026-02-11": rec(7.5),
            "2026-03-02": rec(7.0, secs=5400), "2026-03-03": rec(8.0), "2026-03-04": rec(9.0),
            "2026-03-12": rec(), "2026-03-13": rec(clicks=4),
            "2026-03-20": rec(9.6), "2026-03-21": rec(clicks=2),
            "2026-03-30": rec(8.0), "2026-03-31": rec(8.0),
            "2026-04-01": rec(8.0), "2026-04-02": rec(8.0),
        }
        page = self.year_view(days)
        cases = [
            ("2026-03-02", ["tile r", "7.0", "2026-03-02, rating 7.0", "0", "--c:#c2dc82;--t:#293516"]),
            ("2026-03-13", ["tile u", "13", "2026-03-13, not rated", "0", None]),
            ("2026-03-14", None),
            ("2026-03-12", None),
            ("2026-03-20", ["tile r peak", "9.6", "2026-03-20, rating 9.6", "0", "--c:#82c8e5;--t:#142b35"]),
            ("2026-03-21", ["tile f", "21", "2026-03-21, not rated", "0", None]),
            ("2026-03-22", None),
        ]
        for key, want in cases:
            with self.subTest(key):
                self.assertEqual(self.tile(page, key), want)
        plain = page.run("""
          const tiles = [...document.querySelectorAll('#months section[data-m="2"] .tile')];
          return [14, 12, 22].map((n) => tiles.find((e) => e.textContent === String(n)).outerHTML);
        """)
        self.assertEqual(plain, ['<div class="tile u now">14</div>', '<div class="tile u">12</div>',
                                 '<div class="tile f">22</div>'])
        march = self.month(page, 2)
        self.assertEqual(march[1][2], '<i class="pip" style="--c:#c2dc82"></i>')
        self.assertEqual(march[5][2], "<i></i>")
        self.assertEqual(page.run("""return [1, 2, 4].map((m) => document.querySelector(
            `#months section[data-m="${m}"] .month-head small`).textContent)"""),
            ["avg 7.3 · 2 logged", "avg 8.3 · 6 logged", ""])
        self.assertEqual(page.run(FONTS), LOADED_FONTS)
        self.assertEqual(page.run(FIGURES), [
            ["10", "days logged"], ["8.0", "average"], ["4<small>d</small>", "longest good run"],
            ["1<small>h</small> 30<small>m</small>", "daily screen"],
        ])
        self.assertEqual(page.run(
            "return document.querySelector('#stats .stat:nth-child(2) b').style.color"),
            "rgb(194, 220, 130)")

        for rating, class_name in ((8.0, "tile r now"), (9.5, "tile r peak now")):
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
                self.assertEqual(page.run(NAV_STATE), state)
        html = page.run("return document.documentElement.outerHTML")
        for text in ("hello", "0000-", "onerror"):
            self.assertNotIn(text, html)
        self.assertEqual(page.run("return document.title"), "Ostrel")
        self.assertEqual(page.errors(), [])

    def test_the_tooltip_follows_the_pointer_with_its_fill(self):
        days = {
            "2026-03-13": rec(7.5, clicks=12345, secs=59, apps={
                "R&D<1>": 1000, "Code": 5000, "tiny": 100, "chrome": 3000, "mid": 500, "Other": 200}),
            "2026-03-16": rec(clicks=3, secs=3600, apps={"a": 10, "b": 20, "c": 30, "d": 40}),
        }
        page = self.year_view(days)
        page.move_to('#months [data-k="2026-03-13"]')
        page.wait_for("document.getElementById('tip').classList.contains('on')", "the tooltip")
        read = page.run("""
          const tip = document.getElementById('tip');
          const all = (s) => [...tip.querySelectorAll(s)];
          return {
            c: tip.style.getPropertyValue('--c'),
            weekday: tip.querySelector('.ph-date small').textContent,
            date: tip.querySelector('.ph-date b').textContent,
            score: tip.querySelector('.score').innerHTML,
            figs: tip.querySelector('.figs').textContent,
            strip: all('.strip span').map((s) => `${s.style.flexGrow} ${s.style.backgroundColor}`),
            names: all('.names > div').map((d) => [d.querySelector('span').textContent,
              d.querySelector('small').textContent, d.querySelector('i').style.backgroundColor].join(' ')),
            escaped: tip.querySelector('.names').innerHTML.includes('R&amp;D&lt;1&gt;'),
          };
        """)
        self.assertEqual(read, {
            "c": "#c2dc82", "weekday": "Friday", "date": "13 March",
            "score": '<b style="color:#c2dc82">7.5</b><i>Great</i>',
            "figs": "12,345 clicks<1m on screen",
            "strip": ["5000 rgb(210, 174, 108)", "3000 rgb(130, 183, 164)",
                      "1000 rgb(171, 147, 201)", "500 rgb(213, 140, 128)", "300 rgb(69, 75, 85)"],
            "names": ["VS Code 1h 23m rgb(210, 174, 108)", "Chrome 50m rgb(130, 183, 164)",
                      "R&D<1> 16m rgb(171, 147, 201)", "Mid 8m rgb(213, 140, 128)"],
            "escaped": True,
        })

        # On a day in the rightmost column the card flips to the pointer's left.
        page.move_to('#months [data-k="2026-03-16"]')
        page.wait_for("document.querySelector('#tip .ph-date b').textContent === '16 March'",
                      "the next day's tooltip")
        self.assertEqual(page.run("return document.querySelector('#tip .figs').textContent"),
                         "3 clicks1h 00m on screen")
        page.move_to("#months section[data-m='2'] .week:nth-child(3) .tile:nth-child(3)")
        page.wait_for("!document.getElementById('tip').classList.contains('on')",
                      "a day without data to hide it")
        self.assertEqual(page.errors(), [])

    def test_tooltip_placement_flips_and_keeps_10_px_from_the_edges(self):
        page = self.year_view({"2026-03-13": rec(clicks=1)}, size=(800, 600))
        # A tooltip of the Chromium suite's probe size, 292 by 200, on the same module.
        placements = page.run("""
          const { createTip } = await import('./tip.js');
          const box = document.createElement('div');
          box.style.cssText = 'position:fixed;width:292px;height:200px;overflow:hidden';
          document.body.append(box);
          const tip = createTip(box, () => ({ '2026-03-13': { rating: null, clicks: 1, secs: 0, apps: {}, shot: false } }));
          return [[100, 100], [478, 100], [479, 100], [700, 300], [100, 372], [100, 373],
                  [100, 590], [5, 5]].map(([x, y]) => {
            tip.show('2026-03-13', x, y);
            return [x, y, box.style.left, box.style.top];
          });
        """)
        self.assertEqual(placements, [
            [100, 100, "120px", "118px"], [478, 100, "498px", "118px"],
            [479, 100, "167px", "118px"], [700, 300, "388px", "318px"],
            [100, 372, "120px", "390px"], [100, 373, "120px", "390px"],
            [100, 590, "120px", "390px"], [5, 5, "25px", "23px"],
        ])


if __name__ == "__main__":
    unittest.main()
