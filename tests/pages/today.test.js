// Which day is today, in both pages: the backend's answer, the key a rating
// for today is stored under, rules over the page's own clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBrowser, openPage, waitFor } from './harness.js';

const NOW = '2026-03-14T12:00:00'; // the page's clock, in the harness's zone
const BACKEND_TODAY = '2026-03-15';
const rec = (rating) => ({ rating, clicks: 0, secs: 0, apps: {}, shot: false });
const DAYS = { '2026-03-14': rec(9.6), '2026-03-15': rec(3.0) };
const LOG_STYLES = { 'base.css': '', 'log.css': '', 'flat.css': '', 'flat-log.css': '' };
const YEAR_STYLES = { 'base.css': '', 'grid.css': '.tile { width: 30px; height: 30px; }', 'flat.css': '' };

const browser = suiteBrowser();

async function open(t, file, files, answers) {
  const p = await openPage(browser(), file, { now: NOW, files, answers: { days: DAYS, ...answers } });
  t.after(() => p.close());
  return p;
}

const cardShows = (page) =>
  page.evaluate(() => [document.getElementById('date').textContent, document.getElementById('num').textContent]);

test("card: the backend's today names the date, the starting rating and the rated day", async (t) => {
  const p = await open(t, 'log.html', LOG_STYLES, { today: BACKEND_TODAY, set_rating: null, close_log: null });
  await p.page.waitForFunction(() => document.getElementById('date').textContent !== '');
  const [date, num] = await cardShows(p.page);
  assert.match(date, /^Sunday,? 15 March$/);
  assert.equal(num, '3.0');
  await p.page.keyboard.press('8');
  await waitFor(() => p.callsOf('set_rating').length === 1);
  assert.deepEqual(p.callsOf('set_rating'), [{ value: 8 }], 'today is named by the backend as it stores');
});

test("card: without the backend's answer, the page's own day", async (t) => {
  const p = await open(t, 'log.html', LOG_STYLES, {});
  await p.page.waitForFunction(() => document.getElementById('date').textContent !== '');
  const [date, num] = await cardShows(p.page);
  assert.match(date, /^Saturday,? 14 March$/);
  assert.equal(num, '9.6');
});

test("year view: today's tile, the tagline and the panel's last day follow the backend", async (t) => {
  const p = await open(t, 'index.html', YEAR_STYLES, { today: BACKEND_TODAY, open_log: null, shot: null });
  await p.page.waitForSelector('#months section');
  const today = () =>
    p.page.evaluate(() => [
      document.querySelector('#months .tile.now')?.dataset.k,
      document.getElementById('tagline').textContent,
    ]);
  const [tile, tagline] = await today();
  assert.equal(tile, BACKEND_TODAY);
  assert.match(tagline, /^Sunday,? 15 March$/);

  // The day turns (midnight, or a zone change) under the same day map.
  p.answer('today', '2026-03-16');
  await p.emit('days-changed', null);
  await p.page.waitForFunction(() => document.querySelector('#months .tile.now')?.dataset.d === '2026-03-16');
  assert.match(await p.page.textContent('#tagline'), /^Monday,? 16 March$/);

  await p.page.click('#months [data-d="2026-03-16"]');
  await p.page.waitForSelector('#panel:not([hidden])');
  assert.match(await p.page.textContent('#panel-date'), /^Monday,? 16 March$/);
  assert.ok(await p.page.isDisabled('#panel-next'), 'no day after today');
  assert.ok(!(await p.page.isDisabled('#panel-prev')));
  assert.deepEqual(p.errors, []);
});
