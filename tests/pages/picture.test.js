// The year as a picture (picture.html): the year view's own drawing of one
// year from the data the backend hands it, laid out whole, in Chromium
// against the stub shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBrowser, openPage, waitFor } from './harness.js';
import { TIERS } from '../../ui/tiers.js';

const browser = suiteBrowser();

const day = (rating, secs = 0) => ({ rating, clicks: 5, secs, apps: {}, shot: false });
const RATED = {
  '2025-03-05': day(7.5, 3600),
  '2025-03-06': day(9.6, 7200),
  '2025-11-23': day(3.0),
};
const hex = (color) => {
  const [r, g, b] = color.match(/\d+/g).map(Number);
  return `#${[r, g, b].map((n) => n.toString(16).padStart(2, '0')).join('')}`;
};
const tierColor = (label) => TIERS.find((t) => t.label === label).color;

async function picture(t, answer) {
  const p = await openPage(browser(), 'picture.html', {
    answers: { picture: answer, picture_drawn: null, picture_failed: null },
  });
  t.after(() => p.close());
  await waitFor(() => p.calls.some((c) => c.name === 'picture_drawn' || c.name === 'picture_failed'));
  await p.settled();
  return p;
}

test('the picture draws the year it is handed and then gives its size', async (t) => {
  const p = await picture(t, { year: 2025, today: '2026-03-14', days: RATED });
  const { page } = p;
  assert.equal(await page.textContent('#year'), '2025');
  assert.deepEqual(
    await page.$$eval('#months h3', (h) => h.map((e) => e.textContent)),
    ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
      'October', 'November', 'December'],
  );
  const tiles = await page.$$eval('.tile.r', (tiles) =>
    tiles.map((e) => [e.dataset.k, e.textContent, getComputedStyle(e).backgroundColor]));
  assert.deepEqual(tiles.map(([k, text, color]) => [k, text, hex(color)]), [
    ['2025-03-05', '7.5', tierColor('Great')],
    ['2025-03-06', '9.6', tierColor('Perfect')],
    ['2025-11-23', '3.0', tierColor('Bad')],
  ]);
  assert.equal(await page.$$eval('#months .tile:not(.pad)', (t) => t.length), 365);
  assert.equal(await page.$$eval('#ribbon .sl', (s) => s.length), 365);
  assert.equal(await page.$$eval('#ribbon .sl.r', (s) => s.length), 3);
  assert.deepEqual(await page.$$eval('#stats .stat b', (b) => b.map((e) => e.textContent)),
    ['3', '6.7', '2d', '1h 30m']);
  assert.deepEqual(await page.$$eval('#legend em', (e) => e.map((x) => x.textContent)),
    [...TIERS].reverse().map((t) => t.label));
  assert.equal((await page.textContent('footer.made')).trim(), 'Made with Ostrel');

  // Nothing moves while the picture is taken, and the page asks for nothing
  // beyond its data: no names of programs, no snapshots.
  assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
  assert.deepEqual(p.calls.map((c) => c.name), ['picture', 'picture_drawn']);
  const [{ width, height }] = p.callsOf('picture_drawn');
  assert.equal(width, 1120);
  const bottom = await page.$eval('footer.made', (e) => e.getBoundingClientRect().bottom);
  assert.ok(bottom <= height && height - bottom < 1, 'the picture ends with its last line');
  assert.deepEqual(p.errors, []);
});

test('a year without ratings draws its empty months', async (t) => {
  const p = await picture(t, { year: 2023, today: '2026-03-14', days: {} });
  const { page } = p;
  assert.equal(await page.$$eval('#months section', (s) => s.length), 12);
  assert.equal(await page.$$eval('#months .tile.u', (t) => t.length), 365);
  assert.equal(await page.$$eval('#months .tile.r, #ribbon .sl.r', (t) => t.length), 0);
  assert.deepEqual(await page.$$eval('#stats .stat b', (b) => b.map((e) => e.textContent)),
    ['–', '–', '–', '–']);
  assert.equal(p.callsOf('picture_drawn').length, 1);
  assert.deepEqual(p.errors, []);
});

test('a picture that cannot be drawn says why instead of saying it is drawn', async (t) => {
  const cases = [
    ['no year', { today: '2026-03-14', days: {} }, 'The picture was not given a year to draw.'],
    ['no today', { year: 2025, days: {} }, 'The picture was not given a year to draw.'],
    ['refused', () => { throw new Error('no data'); }, 'no data'],
  ];
  for (const [what, answer, reason] of cases) {
    const p = await picture(t, answer);
    assert.deepEqual(p.callsOf('picture_failed'), [{ error: reason }], what);
    assert.deepEqual(p.callsOf('picture_drawn'), [], what);
  }
});
