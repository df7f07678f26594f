// The day panel of the year view in Chromium, with the real style sheets:
// opening by pointer and keys, its figures and programs, the picture's size,
// stepping, closing with the focus returned, and the rate button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBrowser, openPage, waitFor } from './harness.js';
import { CASES, fullDays } from './cases.js';
import { keepArtefact } from './style-look.js';

const NOW = '2026-03-14T12:00:00';
const DAYS = fullDays(CASES.panel.days);
const picture = (width, height) =>
  'data:image/svg+xml,' +
  encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}">` +
      `<rect width="${width}" height="${height}" fill="#3b4a6b"/></svg>`,
  );

const browser = suiteBrowser();

async function yearView(t, options = {}) {
  const p = await openPage(browser(), 'index.html', {
    now: NOW,
    answers: { days: DAYS, open_log: null, shot: picture(640, 360) },
    viewport: { width: 1120, height: 760 },
    reducedMotion: 'reduce',
    ...options,
  });
  t.after(() => p.close());
  await p.page.waitForSelector('#months section');
  return p;
}

function read(page) {
  return page.evaluate(() => {
    const panel = document.getElementById('panel');
    const $ = (id) => document.getElementById(id);
    const dialog = panel.querySelector('[role="dialog"]');
    return {
      open: !panel.hidden,
      year: $('panel-year').textContent,
      date: $('panel-date').textContent,
      score: $('panel-score').innerHTML,
      lift: $('panel-score').firstElementChild && getComputedStyle($('panel-score').firstElementChild).color,
      figs: $('panel-figs').textContent,
      apps: [...panel.querySelectorAll('#panel-apps li')].map((li) =>
        [li.querySelector('span').textContent, li.querySelector('small').textContent,
          li.querySelector('em').textContent, getComputedStyle(li.querySelector('i')).backgroundColor].join(' ')),
      // Each share's bar in its program's colour, as long against the first's as its time.
      bars: [...document.querySelectorAll('#panel-apps .pn-bar')].map((bar, _, all) =>
        `${getComputedStyle(bar).backgroundColor} ${Math.round((100 * bar.getBoundingClientRect().width) / all[0].getBoundingClientRect().width)}`),
      rate: $('panel-rate').textContent,
      prev: $('panel-prev').disabled,
      next: $('panel-next').disabled,
      name: dialog.getAttribute('aria-labelledby').split(' ').map((id) => $(id).textContent).join(' '),
      modal: dialog.getAttribute('aria-modal'),
      focusInside: dialog.contains(document.activeElement),
      shownYear: $('year').textContent,
    };
  });
}

const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a?.dataset?.k ?? a?.dataset?.d ?? a?.id ?? null;
});

async function clickTile(page, key) {
  await page.locator(`#months [data-k="${key}"], #months [data-d="${key}"]`).click();
}

test('a click opens a day with its figures and every program, ranked and coloured', async (t) => {
  const { page, errors } = await yearView(t);
  await clickTile(page, '2026-03-10');
  const got = await read(page);
  assert.equal(got.open, true);
  assert.equal(got.year, '2026');
  assert.equal(got.date, 'Tuesday 10 March');
  assert.equal(got.name, 'Tuesday 10 March 2026', 'the dialog is named by its date');
  assert.equal(got.modal, 'true');
  assert.equal(got.focusInside, true);
  assert.equal(got.score, CASES.panel.score);
  assert.equal(got.lift, CASES.panel.lift);
  assert.equal(got.figs, CASES.panel.figs);
  assert.deepEqual(got.apps, CASES.panel.apps, 'all six, not only four');
  assert.deepEqual(got.bars, CASES.panel.bars);
  assert.equal(got.rate, 'Change rating');
  assert.equal(await page.locator('#tip.on').count(), 0, 'the tooltip makes way');
  for (const id of ['panel-prev', 'panel-next', 'panel-close']) {
    assert.ok(await page.getAttribute(`#${id}`, 'aria-label'), id);
  }

  // A day without any record: nothing recorded, and still rateable.
  await page.keyboard.press('Escape');
  await clickTile(page, '2026-03-11');
  assert.deepEqual(
    (({ score, figs, apps, rate }) => ({ score, figs, apps, rate }))(await read(page)),
    { score: '<b class="blank">–</b><i>Not rated</i>', figs: 'Nothing was recorded on this day.', apps: [], rate: 'Rate this day' },
  );
  assert.deepEqual(errors, []);
});

test('the snapshot shows whole at the largest size that fits, never over 640 wide', async (t) => {
  const cases = [
    { name: 'default window', viewport: { width: 1120, height: 760 }, size: [640, 360] },
    { name: 'smallest window', viewport: { width: 760, height: 520 }, size: [640, 360] },
    { name: 'a tall picture', viewport: { width: 1120, height: 760 }, size: [300, 600] },
    { name: 'a small picture grows to 640', viewport: { width: 1600, height: 1000 }, size: [320, 180] },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { page, errors } = await yearView(t, {
        viewport: c.viewport,
        answers: { days: DAYS, open_log: null, shot: picture(...c.size) },
      });
      await clickTile(page, '2026-03-10');
      await page.waitForFunction(() => !document.getElementById('panel-img').hidden);
      const { img, box } = await page.evaluate(() => {
        const rect = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
        return { img: rect(document.getElementById('panel-img')), box: rect(document.getElementById('panel-photo')) };
      });
      const [w, h] = c.size;
      assert.ok(Math.abs(img[2] / img[3] - w / h) < 0.01, `aspect ${img[2]}x${img[3]} of ${w}x${h}`);
      assert.ok(img[2] <= 640 && img[2] <= box[2] && img[3] <= box[3], `${img} inside ${box}`);
      assert.ok(img[0] >= box[0] && img[1] >= box[1], 'not cropped at the top or left');
      // Largest: one side meets the area or the width limit.
      assert.ok(img[2] >= Math.min(640, box[2]) - 1 || img[3] >= box[3] - 1, `${img} in ${box}`);
      if (c.viewport.width === 760) assert.ok(img[2] < 640, 'scaled down to fit');
      const shot = await page.screenshot();
      if (c.size[0] === 640) await keepArtefact(`panel-${c.viewport.width}x${c.viewport.height}.png`, shot);
      assert.deepEqual(errors, []);
    });
  }
});

test('programs by the desktop\'s names, and no clicks where they cannot be counted', async (t) => {
  const days = { ...DAYS, '2026-03-09': { ...DAYS['2026-03-12'], clicks: 0, clicks_counted: false, secs: 120, apps: { tiny: 120 } } };
  const { page, errors } = await yearView(t, {
    answers: { days, open_log: null, shot: null, app_names: { tiny: 'Tiny Tool' } },
  });
  await clickTile(page, '2026-03-09');
  const got = await read(page);
  assert.equal(got.figs, '2m on screen', 'clicks not counted are left out');
  assert.deepEqual(got.apps, ['Tiny Tool 2m 100% rgb(210, 174, 108)']);
  assert.deepEqual(errors, []);
});

test('a day without a snapshot asks for none and says so', async (t) => {
  const p = await yearView(t);
  await clickTile(p.page, '2026-03-12');
  await p.settled();
  assert.deepEqual(p.callsOf('shot'), []);
  assert.equal(await p.page.isHidden('#panel-img'), true);
  assert.equal(await p.page.textContent('#panel-photo'), 'No snapshot of this day');
  assert.equal(await p.page.isVisible('.pn-none'), true);
});

test('keys open it, step through days never past today, follow the year, and close it', async (t) => {
  const { page, errors } = await yearView(t);

  await page.focus('#months [data-k="2026-03-12"]');
  await page.keyboard.press('Enter');
  assert.equal((await read(page)).date, 'Thursday 12 March');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  let got = await read(page);
  assert.equal(got.date, 'Saturday 14 March');
  assert.equal(got.next, true, 'today is the last day');
  await page.keyboard.press('ArrowRight');
  assert.equal((await read(page)).date, 'Saturday 14 March');
  await page.click('#panel-prev');
  assert.equal((await read(page)).date, 'Friday 13 March');
  await page.keyboard.press('Escape');
  assert.equal((await read(page)).open, false);
  assert.equal(await focused(page), '2026-03-13', 'focus goes back to the day shown last');

  // Space on a day without data; Tab stays inside the dialog.
  await page.focus('#months [data-d="2026-03-11"]');
  await page.keyboard.press(' ');
  assert.equal((await read(page)).date, 'Wednesday 11 March');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'panel-rate', 'back from the dialog to its last stop');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'panel-prev', 'on from the last stop to the first');
  for (let i = 0; i < 6; i++) await page.keyboard.press('Tab');
  assert.equal((await read(page)).focusInside, true);

  // Stepping back over new year shows the year before.
  await page.keyboard.press('Escape');
  await page.focus('#months [data-k="2026-01-01"]');
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowLeft');
  got = await read(page);
  assert.deepEqual([got.date, got.year, got.shownYear, got.score],
    ['Wednesday 31 December', '2025', '2025', '<b class="lift tier-bad">3.0</b><i>Bad</i>']);
  await page.click('#panel-close');
  assert.equal((await read(page)).open, false);
  assert.equal(await focused(page), '2025-12-31');

  // A click outside the card closes it too.
  await clickTile(page, '2025-12-30');
  await page.mouse.click(5, 5);
  assert.equal((await read(page)).open, false);
  assert.equal(await focused(page), '2025-12-30');
  assert.deepEqual(errors, []);
});

test('future days do not open it', async (t) => {
  const { page } = await yearView(t);
  await page.click('#months [data-k="2026-03-20"]');
  await page.focus('#months [data-k="2026-03-20"]');
  await page.keyboard.press('Enter');
  assert.equal((await read(page)).open, false);
});

test('the rate button opens the card for the day, today\'s as the year view does', async (t) => {
  const p = await yearView(t);
  const { page } = p;
  await clickTile(page, '2026-03-10');
  await page.click('#panel-rate');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal((await read(page)).date, 'Saturday 14 March');
  await page.click('#panel-rate');
  await waitFor(() => p.callsOf('open_log').length === 2);
  assert.deepEqual(p.callsOf('open_log'), [{ day: '2026-03-10' }, {}]);

  p.answer('open_log', () => {
    throw new Error('Only days of the last ten years can be rated.');
  });
  await page.click('#panel-rate');
  await page.waitForSelector('#panel-status:not([hidden])');
  assert.equal(await page.textContent('#panel-status'),
    'Could not open quick log. Only days of the last ten years can be rated.');

  // A rating stored meanwhile shows at once.
  p.answer('days', { ...DAYS, '2026-03-14': { ...DAYS['2026-03-12'], rating: 8.5, clicks: 0, secs: 0 } });
  await p.emit('days-changed');
  await p.settled();
  const got = await read(page);
  assert.equal(got.score, '<b class="lift tier-excellent">8.5</b><i>Excellent</i>');
  assert.equal(got.rate, 'Change rating');
});
