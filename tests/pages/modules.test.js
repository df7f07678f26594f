// The shared page modules, run under node in a zone with daylight saving
// changes at midnight, where local midnight does not always exist.
process.env.TZ = 'America/Sao_Paulo';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TIERS, tierFor, pad2, dayKey, parseKey } from '../../ui/tiers.js';
import { GOOD, APP_COLORS, OTHER_COLOR, appName, fmtDur, isoWeek, yearStats } from '../../ui/stats.js';
import { drawRibbon, ribbonRules } from '../../ui/ribbon.js';
import { escapeHTML, oneDecimal } from '../../ui/text.js';

const day = (rating, secs = 0, clicks = 0) => ({ rating, clicks, secs, apps: {}, shot: false });

test('tierFor takes the first tier whose lower bound the value reaches', () => {
  const cases = [
    [10, 'Perfect'], [9.5, 'Perfect'], [9.4, 'Excellent'], [8.5, 'Excellent'],
    [8.46, 'Great'], [7.0, 'Great'], [6.9, 'Good'], [5.5, 'Good'], [5.4, 'Regular'],
    [4.0, 'Regular'], [2.5, 'Bad'], [2.4, 'Write-off'], [1.0, 'Write-off'], [0, 'Write-off'],
  ];
  for (const [r, label] of cases) assert.equal(tierFor(r)?.label, label, `rating ${r}`);
  assert.equal(tierFor(null), null);
  assert.equal(tierFor(undefined), null);
  assert.equal(tierFor(-0.1), null);
  assert.equal(GOOD, TIERS.find((t) => t.label === 'Great').min);
  for (const t of TIERS) assert.equal(t.lift, t.color, t.label);
});

test('oneDecimal rounds the exact double to a tenth, halves up', () => {
  const cases = [
    [9, '9.0'], [7.25, '7.3'], [7.24, '7.2'], [8.46, '8.5'], [0.25, '0.3'],
    // Their doubles lie just below the half: 8.45 is 8.4499999999999992894…
    [8.45, '8.4'], [0.15, '0.1'], [1.005, '1.0'],
    // …and these just above it.
    [0.45, '0.5'], [1.05, '1.1'], [0.05, '0.1'],
    [74.66666666666667, '74.7'], [100, '100.0'], [24, '24.0'], [9.96, '10.0'], [0, '0.0'],
  ];
  for (const [x, text] of cases) assert.equal(oneDecimal(x), text, `${x}`);
  // Number#toFixed is defined on the exact value with ties to the larger
  // tenth, so it is an independent oracle for non-negative doubles.
  const near = [];
  for (let n = 0; n <= 2000; n++) {
    const mid = (2 * n + 1) / 20;
    near.push(mid, nextAfter(mid, 1), nextAfter(mid, -1), n / 10);
  }
  for (let i = 0; i < 20000; i++) near.push(Math.random() * 100);
  for (const x of near) assert.equal(oneDecimal(x), x.toFixed(1), `${x}`);
});

function nextAfter(x, direction) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, x);
  view.setBigUint64(0, view.getBigUint64(0) + BigInt(direction));
  return view.getFloat64(0);
}

test('escapeHTML neutralises the characters that open markup or end attributes', () => {
  assert.equal(escapeHTML('R&D<1>"x"'), 'R&amp;D&lt;1&gt;&quot;x&quot;');
  assert.equal(escapeHTML('&amp;'), '&amp;amp;');
  assert.equal(escapeHTML('plain'), 'plain');
});

test('pad2, dayKey and parseKey', () => {
  for (const [n, text] of [[0, '00'], [5, '05'], [12, '12'], [123, '123']]) {
    assert.equal(pad2(n), text);
  }
  for (const hour of [0, 1, 12, 23]) {
    assert.equal(dayKey(new Date(2025, 2, 5, hour, 59)), '2025-03-05');
  }
  assert.equal(dayKey(new Date(2025, 11, 31)), '2025-12-31');
  const parsed = parseKey('2025-03-05');
  assert.deepEqual(
    [parsed.getFullYear(), parsed.getMonth(), parsed.getDate(), parsed.getHours()],
    [2025, 2, 5, 0],
  );
  // Sao Paulo skipped midnight on 4 November 2018; the date must survive.
  assert.equal(dayKey(parseKey('2018-11-04')), '2018-11-04');
});

test('appName: known programs by lower-cased name, others capitalised', () => {
  const cases = [
    ['Code', 'VS Code'], ['CODE', 'VS Code'], ['msedge', 'Edge'], ['explorer', 'Explorer'],
    ['devenv', 'Visual Studio'], ['WindowsTerminal', 'Terminal'],
    ['ApplicationFrameHost', 'UWP app'], ['chrome', 'Chrome'], ['Other', 'Other'],
    ['firefox-esr', 'Firefox-esr'], ['éditeur', 'Éditeur'], ['constructor', 'Constructor'],
    ['toString', 'ToString'], ['', ''],
  ];
  for (const [raw, shown] of cases) assert.equal(appName(raw), shown, raw);
});

test("appName: the desktop's names first, then the table, then the key", () => {
  const names = { 'firefox-esr': 'Firefox ESR', code: 'Code - OSS', soffice: 'LibreOffice' };
  const cases = [
    ['firefox-esr', 'Firefox ESR'], ['code', 'Code - OSS'], ['Code', 'VS Code'],
    ['soffice', 'LibreOffice'], ['SOFFICE', 'SOFFICE'], ['msedge', 'Edge'], ['kitty', 'Kitty'],
    ['constructor', 'Constructor'], ['hasOwnProperty', 'HasOwnProperty'],
  ];
  for (const [raw, shown] of cases) assert.equal(appName(raw, names), shown, raw);
});

test('fmtDur rounds down to minutes and does not wrap hours', () => {
  const cases = [
    [0, '0m'], [0.5, '<1m'], [1, '<1m'], [59, '<1m'], [60, '1m'], [119, '1m'], [3599, '59m'],
    [3600, '1h 00m'], [3660, '1h 01m'], [5400, '1h 30m'], [90000, '25h 00m'], [363599, '100h 59m'],
  ];
  for (const [s, text] of cases) assert.equal(fmtDur(s), text, `${s}`);
});

// Week 1 is the week of 4 January: count whole weeks from its Monday.
function referenceWeek(y, m, d) {
  const dayNumber = Date.UTC(y, m, d) / 86400000;
  const mondayOfWeek1 = (year) => {
    const jan4 = Date.UTC(year, 0, 4) / 86400000;
    return jan4 - ((new Date(jan4 * 86400000).getUTCDay() + 6) % 7);
  };
  let start = mondayOfWeek1(y);
  if (dayNumber < start) start = mondayOfWeek1(y - 1);
  else if (dayNumber >= mondayOfWeek1(y + 1)) start = mondayOfWeek1(y + 1);
  return Math.floor((dayNumber - start) / 7) + 1;
}

test('isoWeek agrees with the week-of-4-January rule on every day 1990–2040', () => {
  const named = [
    [new Date(2020, 11, 31), 53], [new Date(2016, 0, 3), 53], [new Date(2021, 0, 1), 53],
    [new Date(2025, 11, 29), 1], [new Date(2026, 0, 1), 1], [new Date(2024, 11, 30), 1],
  ];
  for (const [d, week] of named) assert.equal(isoWeek(d), week, d.toDateString());
  for (let t = Date.UTC(1990, 0, 1); t <= Date.UTC(2040, 11, 31); t += 86400000) {
    const u = new Date(t);
    const [y, m, d] = [u.getUTCFullYear(), u.getUTCMonth(), u.getUTCDate()];
    const expected = referenceWeek(y, m, d);
    // Late evening and the first local hour both belong to the same date.
    assert.equal(isoWeek(new Date(y, m, d, 23, 30)), expected, `${y}-${m + 1}-${d} evening`);
    assert.equal(isoWeek(new Date(y, m, d)), expected, `${y}-${m + 1}-${d}`);
  }
});

test('yearStats', async (t) => {
  const cases = [
    {
      name: 'empty map',
      days: {},
      want: { logged: 0, avg: null, bestRun: 0, avgScreen: null },
    },
    {
      name: 'a missing day breaks the run',
      days: {
        '2025-04-01': day(7.0), '2025-04-02': day(8.0), '2025-04-03': day(9.0),
        '2025-04-05': day(7.5), '2025-04-06': day(7.5),
      },
      want: { logged: 5, avg: 39 / 5, bestRun: 3, avgScreen: null },
    },
    {
      name: 'a low or unrated day breaks the run',
      days: {
        '2025-06-01': day(8), '2025-06-02': day(6.9), '2025-06-03': day(8),
        '2025-06-04': day(8), '2025-06-05': day(null, 100), '2025-06-06': day(9),
      },
      want: { logged: 5, avg: (8 + 6.9 + 8 + 8 + 9) / 5, bestRun: 2, avgScreen: 100 },
    },
    {
      name: 'runs stop at the year end and other years are ignored',
      days: {
        '2024-12-31': day(9), '2025-01-01': day(9), '2025-12-30': day(9),
        '2025-12-31': day(9), '2026-01-01': day(9),
      },
      want: { logged: 3, avg: 9, bestRun: 2, avgScreen: null },
    },
    {
      name: 'screen time counts unrated days, ratings count days without screen time',
      days: { '2025-02-01': day(null, 3600, 5), '2025-02-02': day(5, 0), '2025-02-03': day(6, 1800) },
      want: { logged: 2, avg: 5.5, bestRun: 0, avgScreen: 2700 },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.deepEqual(yearStats(c.days, 2025), c.want));
  }
  await t.test('leap year walks 29 February', () => {
    const days = { '2024-02-28': day(8), '2024-02-29': day(8, 60), '2024-03-01': day(8) };
    assert.deepEqual(yearStats(days, 2024), { logged: 3, avg: 8, bestRun: 3, avgScreen: 60 });
    assert.equal(yearStats({ '2024-12-31': day(7) }, 2024).logged, 1);
  });
});

test('app colours and the colour of the rest', () => {
  assert.deepEqual(APP_COLORS, ['#d2ae6c', '#82b7a4', '#ab93c9', '#d58c80']);
  assert.equal(OTHER_COLOR, '#454b55');
});

// The height each height class gives a sliver's bar, and the share of the
// ribbon each length class gives a month, from the page's rules.
const HEIGHTS = Object.fromEntries(
  [...ribbonRules().matchAll(/\.(h\d+)\{--h:([\d.]+%)\}/g)].map((m) => [m[1], m[2]]),
);
const FLEX = Object.fromEntries(
  [...ribbonRules().matchAll(/\.(d\d+)\{flex:(\d+)\}/g)].map((m) => [m[1], m[2]]),
);

// A sliver's attributes as "classes key height": the height from its own
// style or from its height class, which is left out of the classes.
function sliverOf(attrs) {
  const classes = /class="([^"]*)"/.exec(attrs)[1].split(' ');
  const own = /style="--h:([^"]*)"/.exec(attrs)?.[1];
  const height = own ?? classes.map((c) => HEIGHTS[c]).find(Boolean);
  const key = /data-k="([^"]*)"/.exec(attrs)?.[1];
  return [...classes.filter((c) => !HEIGHTS[c]), key, height].filter(Boolean).join(' ');
}

function ribbon(days, year, todayKey) {
  const box = { innerHTML: '' };
  const labels = { innerHTML: '' };
  drawRibbon(box, labels, days, year, todayKey);
  const groups = [...box.innerHTML.matchAll(/<div class="rm (d\d+)" data-m="(\d+)">(.*?)<\/div>/g)]
    .map(([all, cls, m, inner]) => [all, m, FLEX[cls], inner]);
  const slivers = groups.flatMap((g) => [...g[3].matchAll(/<i ([^>]*)><\/i>/g)].map((s) => s[1]));
  const names = [...labels.innerHTML.matchAll(/<span class="(d\d+)" data-m="(\d+)">(\w+)<\/span>/g)]
    .map(([all, cls, m, name]) => [all, m, FLEX[cls], name]);
  return { groups, slivers, names, html: box.innerHTML };
}

test('ribbon fragment: a group and a label per month, a sliver per day', () => {
  const leap = ribbon({}, 2024, '2024-06-15');
  assert.equal(leap.slivers.length, 366);
  assert.deepEqual(leap.groups.map((g) => [g[1], g[2]]).slice(0, 3), [['0', '31'], ['1', '29'], ['2', '31']]);
  assert.deepEqual(
    leap.names.map((n) => `${n[1]}:${n[2]}:${n[3]}`),
    ['0:31:Jan', '1:29:Feb', '2:31:Mar', '3:30:Apr', '4:31:May', '5:30:Jun',
     '6:31:Jul', '7:31:Aug', '8:30:Sep', '9:31:Oct', '10:30:Nov', '11:31:Dec'],
  );
  assert.doesNotMatch(leap.html, /data-k/);
  const common = ribbon({}, 2025, '2025-06-15');
  assert.equal(common.slivers.length, 365);
  assert.deepEqual([common.groups[1][2], common.names[1][2]], ['28', '28']);

  const days = {
    '2025-01-01': day(1.0), '2025-01-02': day(5.5), '2025-01-03': day(10),
    '2025-01-04': day(7.0), '2025-01-05': day(8.5), '2025-01-06': day(9.5),
    '2025-01-07': day(null, 0, 3), '2025-01-08': day(null, 0, 0),
    '2025-01-10': day(null, 0, 0), '2025-01-11': day(6.0), '2025-01-12': day(null, 5, 0),
  };
  const s = ribbon(days, 2025, '2025-01-09').slivers.map(sliverOf);
  const expected = [
    'sl r tier-write-off 2025-01-01 24.0%',
    'sl r tier-good 2025-01-02 62.0%',
    'sl r tier-perfect 2025-01-03 100.0%',
    'sl r tier-great 2025-01-04 74.7%',
    'sl r tier-excellent 2025-01-05 87.3%',
    'sl r tier-perfect 2025-01-06 95.8%',
    'sl u 2025-01-07',
    'sl u',
    'sl u now',
    'sl f',
    'sl r tier-good 2025-01-11 66.2%',
    'sl f 2025-01-12',
    'sl f',
  ];
  assert.deepEqual(s.slice(0, expected.length), expected);
  const ratedToday = ribbon({ '2025-01-09': day(8) }, 2025, '2025-01-09').slivers[8];
  assert.equal(sliverOf(ratedToday), 'sl r tier-great now 2025-01-09 83.1%');
  // A class per height for every tenth from 1 to 10; a rating outside them,
  // from a hand-edited diary, keeps a height of its own.
  assert.equal(Object.keys(HEIGHTS).length, 91);
  const odd = ribbon({ '2025-01-01': day(7.25), '2025-01-02': day(0.5), '2025-01-03': day(10.5) }, 2025, '2025-06-01');
  assert.deepEqual(odd.slivers.slice(0, 3), [
    'class="sl r tier-great" data-k="2025-01-01" style="--h:76.8%"',
    'class="sl r tier-write-off" data-k="2025-01-02" style="--h:19.8%"',
    'class="sl r tier-perfect" data-k="2025-01-03" style="--h:104.2%"',
  ]);
});
