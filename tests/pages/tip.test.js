// The day tooltip on its own, in Chromium: a probe page makes one handle over
// a day map the test sets, so show, hide and refresh can be called directly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBrowser, openPage, deferred, waitFor } from './harness.js';
import { CASES, fullDays } from './cases.js';

const PROBE = {
  'probe.html':
    '<!doctype html><html><head><link rel="stylesheet" href="probe.css"></head><body>' +
    '<div id="tip" class="tip"></div><script type="module" src="probe.js"></script></body></html>',
  'probe.css': 'body { margin: 0; } .tip { position: fixed; width: 292px; height: 200px; }',
  'probe.js': `
    import { createTip } from './tip.js';
    import { tierRules } from './tiers.js';
    const rules = document.createElement('style');
    rules.textContent = tierRules();
    document.head.append(rules);
    window.days = {};
    window.tip = createTip(document.getElementById('tip'), () => window.days);
  `,
};
const SHOT = 'data:image/jpeg;base64,/9j/AA==';

const rec = (fields) => ({ rating: null, clicks: 0, secs: 0, apps: {}, shot: false, ...fields });

const browser = suiteBrowser();

async function probe(t, days, options = {}) {
  const p = await openPage(browser(), 'probe.html', {
    files: PROBE,
    answers: { shot: null },
    viewport: { width: 800, height: 600 },
    ...options,
  });
  t.after(() => p.close());
  await p.page.waitForFunction(() => window.tip);
  await p.page.evaluate((d) => (window.days = d), days);
  return p;
}

const show = (page, k, x = 100, y = 100) => page.evaluate(([k, x, y]) => tip.show(k, x, y), [k, x, y]);

function read(page) {
  return page.evaluate(() => {
    const tip = document.getElementById('tip');
    const q = (s) => tip.querySelector(s);
    const all = (s) => [...tip.querySelectorAll(s)];
    return {
      on: tip.classList.contains('on'),
      c: q('#tip-photo') && getComputedStyle(q('#tip-photo')).getPropertyValue('--c').trim(),
      photo: q('#tip-photo')?.className,
      image: q('#tip-photo')?.style.backgroundImage ?? '',
      weekday: q('.ph-date small')?.textContent,
      date: q('.ph-date b')?.textContent,
      score: q('.score')?.innerHTML,
      lift: q('.score b') && getComputedStyle(q('.score b')).color,
      figs: q('.figs')?.textContent,
      strip: all('.strip span').map((s) => `${s.style.flexGrow} ${getComputedStyle(s).backgroundColor}`),
      names: all('.names > div').map((d) => `${d.querySelector('span').textContent} ${d.querySelector('small').textContent} ${getComputedStyle(d.querySelector('i')).backgroundColor}`),
      hasStrip: q('.strip') !== null,
      hasNames: q('.names') !== null,
    };
  });
}

test('fill: date, score, figures, applications', async (t) => {
  const days = {
    ...fullDays(CASES.tooltipFill.days),
    '2026-03-15': rec({ rating: 2.0, clicks: 1 }),
    '2026-03-16': rec({ rating: 9.5, apps: { idle: 0, other: 0 } }),
    '2026-03-17': rec({ clicks: 0, secs: 3600, clicks_counted: false }),
  };
  const { page, errors } = await probe(t, days);

  await show(page, '2026-03-13');
  const rated = await read(page);
  assert.deepEqual(
    { ...rated, strip: undefined, names: undefined },
    {
      on: true, c: '#c2dc82', photo: 'photo none', image: '', weekday: 'Friday', date: '13 March',
      score: '<b class="lift tier-great">7.5</b><i>Great</i>', lift: 'rgb(194, 220, 130)',
      figs: '12,345 clicks<1m on screen', strip: undefined, names: undefined,
      hasStrip: true, hasNames: true,
    },
  );
  assert.deepEqual(rated.strip, CASES.tooltipFill.strip);
  assert.deepEqual(rated.names, CASES.tooltipFill.names);
  assert.match(await page.innerHTML('#tip .names'), /R&amp;D&lt;1&gt;/);
  assert.equal(await page.locator('#tip .figs svg').count(), 2);

  await show(page, '2026-03-14');
  const unrated = await read(page);
  assert.equal(unrated.c, '#3a4049');
  assert.equal(unrated.score, '<b class="blank">–</b><i>Not rated</i>');
  assert.equal(unrated.figs, '3 clicks1h 00m on screen');
  assert.equal(unrated.strip.length, 4, 'exactly four applications: no fifth segment');
  assert.deepEqual(unrated.names.map((n) => n.split(' ')[0]), ['D', 'C', 'B', 'A']);

  await show(page, '2026-03-15');
  const low = await read(page);
  assert.equal(low.score, '<b class="lift tier-write-off">2.0</b><i>Write-off</i>');
  assert.equal(low.lift, 'rgb(166, 155, 197)');
  assert.equal(low.c, '#a69bc5');
  assert.deepEqual([low.hasStrip, low.hasNames, low.figs], [false, false, '1 clicks0m on screen']);

  await show(page, '2026-03-16');
  const idle = await read(page);
  assert.deepEqual([idle.hasStrip, idle.hasNames], [false, false], 'applications of 0 seconds');
  assert.match(idle.score, /9\.5<\/b><i>Perfect/);

  await show(page, '2026-03-17');
  assert.equal((await read(page)).figs, '1h 00m on screen', 'clicks not counted: left out, no 0');
  assert.equal(await page.locator('#tip .figs svg').count(), 1, 'nor their glyph');

  await page.evaluate(() => tip.hide());
  assert.equal((await read(page)).on, false);
  assert.deepEqual(errors, []);
});

test('placement: beside the pointer, flipped, pushed up, 10 px from the edges', async (t) => {
  const { page } = await probe(t, { '2026-03-13': rec({ clicks: 1 }) });
  // The probe's tooltip is 292 by 200 in an 800 by 600 window.
  for (const [x, y, left, top] of CASES.placement.cases) {
    await show(page, '2026-03-13', x, y);
    const at = await page.evaluate(() => [document.getElementById('tip').style.left, document.getElementById('tip').style.top]);
    assert.deepEqual(at, [`${left}px`, `${top}px`], `pointer at ${x}, ${y}`);
  }
  await page.setViewportSize({ width: 300, height: 150 });
  await show(page, '2026-03-13', 150, 100);
  assert.deepEqual(
    await page.evaluate(() => [document.getElementById('tip').style.left, document.getElementById('tip').style.top]),
    ['10px', '10px'],
    'never closer than 10 px to the left and top edges',
  );
});

test('showing the same day moves the card without refilling it; refresh refills', async (t) => {
  const { page } = await probe(t, { '2026-03-13': rec({ clicks: 1 }), '2026-03-14': rec({ clicks: 2 }) });
  await show(page, '2026-03-13', 100, 100);
  await page.evaluate(() => (document.querySelector('#tip .figs').dataset.mark = 'old'));
  await show(page, '2026-03-13', 150, 120);
  assert.equal(await page.getAttribute('#tip .figs', 'data-mark'), 'old');
  assert.equal(await page.evaluate(() => document.getElementById('tip').style.left), '170px');

  await page.evaluate(() => (window.days = { '2026-03-13': { ...days['2026-03-13'], clicks: 4321 } }));
  await page.evaluate(() => tip.refresh());
  assert.equal((await read(page)).figs, '4,321 clicks0m on screen');
  assert.equal(await page.evaluate(() => document.getElementById('tip').style.left), '170px');

  await page.evaluate(() => (window.days = {}));
  await page.evaluate(() => tip.refresh());
  assert.equal((await read(page)).figs, '4,321 clicks0m on screen', 'a vanished day keeps its content');

  await page.evaluate(() => tip.hide());
  await page.evaluate(() => (window.days = { '2026-03-13': { ...window.days['2026-03-13'], clicks: 1, secs: 0, apps: {}, rating: null, shot: false } }));
  await page.evaluate(() => tip.refresh());
  assert.equal((await read(page)).on, false, 'refresh after hide does nothing');
  await show(page, '2026-03-13');
  assert.equal((await read(page)).figs, '1 clicks0m on screen', 'showing again after a hide fills anew');
});

test('snapshots: one request per day, failures forgotten, late answers cached only', async (t) => {
  const days = {
    '2026-03-10': rec({ clicks: 1, shot: true }),
    '2026-03-11': rec({ clicks: 1, shot: false }),
    '2026-03-12': rec({ clicks: 1, shot: true }),
  };
  const p = await probe(t, days);
  const { page } = p;
  const pending = new Map();
  p.answer('shot', ({ day }) => {
    const d = deferred();
    pending.set(day, d);
    return d.promise;
  });
  const image = async () => (await read(page)).image;

  await show(page, '2026-03-10');
  assert.equal((await read(page)).photo, 'photo has');
  await page.evaluate(() => tip.hide());
  await show(page, '2026-03-10');
  await waitFor(() => pending.has('2026-03-10'));
  assert.equal(p.callsOf('shot').length, 1, 'concurrent showings share one request');
  pending.get('2026-03-10').resolve(SHOT);
  await page.waitForFunction(() => document.getElementById('tip-photo').style.backgroundImage !== '');
  assert.equal(await image(), `url("${SHOT}")`);

  // Hidden before the answer, its content still in place: cached, not applied.
  await show(page, '2026-03-12');
  await waitFor(() => pending.has('2026-03-12'));
  await page.evaluate(() => tip.hide());
  pending.get('2026-03-12').resolve(SHOT);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(await image(), '');
  assert.equal((await read(page)).photo, 'photo has');
  await show(page, '2026-03-11');
  assert.equal((await read(page)).photo, 'photo none');
  await show(page, '2026-03-12');
  await page.waitForFunction(() => document.getElementById('tip-photo').style.backgroundImage !== '');
  await show(page, '2026-03-10');
  await page.waitForFunction(() => document.getElementById('tip-photo').style.backgroundImage !== '');
  assert.deepEqual(p.callsOf('shot'), [{ day: '2026-03-10' }, { day: '2026-03-12' }]);

  // Failures and empty answers are asked again on the next showing.
  const outcomes = [
    (d) => d.reject(new Error('unreadable')),
    (d) => d.resolve(null),
    (d) => d.resolve(''),
  ];
  let asked = 2;
  p.answer('shot', ({ day }) => {
    const d = deferred();
    pending.set(day, d);
    return d.promise;
  });
  await page.evaluate((d) => Object.assign(window.days, d), { '2026-03-20': rec({ clicks: 1, shot: true }) });
  for (const settle of outcomes) {
    pending.delete('2026-03-20');
    await show(page, '2026-03-20');
    asked += 1;
    await waitFor(() => pending.has('2026-03-20'));
    settle(pending.get('2026-03-20'));
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(await image(), '');
    await page.evaluate(() => tip.hide());
    assert.equal(p.callsOf('shot').length, asked);
  }
  await show(page, '2026-03-11');
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(p.callsOf('shot').length, asked, 'a day without a snapshot never asks');
});
