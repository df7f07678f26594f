// The quick-log card in Chromium against the stub shell, with a bare layout
// in place of the real style sheets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBrowser, openPage, deferred, waitFor } from './harness.js';

const LAYOUT = `
  body { margin: 0; }
  #scale { position: relative; width: 360px; height: 22px; margin-left: 40px; }
  .track, .dim, .knob { position: absolute; top: 0; height: 22px; }
  .track { left: 0; right: 0; }
  .dim { right: 0; }
  .knob { width: 4px; }
  /* Long enough to see whether an opening restarts it. */
  .card.enter { animation: arrive 60s linear; }
  @keyframes arrive { from { opacity: 0.5; } to { opacity: 1; } }
`;
const STYLES = { 'base.css': '', 'log.css': LAYOUT, 'flat.css': '', 'flat-log.css': '' };
const TODAY = '2026-03-14';
const rec = (rating) => ({ rating, clicks: 0, secs: 0, apps: {}, shot: false });

const browser = suiteBrowser();

async function card(t, days, options = {}) {
  const p = await openPage(browser(), 'log.html', {
    now: `${TODAY}T12:00:00`,
    answers: { days, set_rating: null, close_log: null },
    files: STYLES,
    ...options,
  });
  t.after(() => p.close());
  await waitFor(() => p.callsOf('days').length === 1);
  await p.page.waitForFunction(() => document.getElementById('date').textContent !== '');
  return p;
}

function shown(page) {
  return page.evaluate(() => {
    const scale = document.getElementById('scale');
    return {
      num: document.getElementById('num').textContent,
      tier: document.getElementById('tier').textContent,
      now: scale.getAttribute('aria-valuenow'),
      text: scale.getAttribute('aria-valuetext'),
      c: document.getElementById('card').style.getPropertyValue('--c'),
      knob: document.getElementById('knob').style.left,
      dim: document.getElementById('dim').style.left,
    };
  });
}

// The left edge sits at the rating's place on the scale, in percent (the
// style read back is rounded by the engine).
function assertAt(left, rating) {
  assert.match(left, /%$/);
  assert.ok(Math.abs(parseFloat(left) - ((rating - 1) / 9) * 100) < 1e-3, `${left} for ${rating}`);
}

const ratings = (p) => p.callsOf('set_rating').map((a) => a.value);

test('opens at today\'s rating or 7.0', async (t) => {
  const cases = [
    [{}, { num: '7.0', tier: 'Great', now: '7', text: '7.0 — Great', c: '#c2dc82' }],
    [{ [TODAY]: rec(null) }, { num: '7.0', tier: 'Great', now: '7', text: '7.0 — Great', c: '#c2dc82' }],
    [{ [TODAY]: rec(8.3) }, { num: '8.3', tier: 'Great', now: '8.3', text: '8.3 — Great', c: '#c2dc82' }],
    [{ [TODAY]: rec(9.5), '2026-03-13': rec(2) }, { num: '9.5', tier: 'Perfect', now: '9.5', text: '9.5 — Perfect', c: '#82c8e5' }],
  ];
  for (const [days, want] of cases) {
    await t.test(JSON.stringify(days), async (t) => {
      const { page, errors } = await card(t, days);
      const got = await shown(page);
      assert.deepEqual({ ...got, knob: undefined, dim: undefined }, { ...want, knob: undefined, dim: undefined });
      assertAt(got.knob, Number(want.now));
      assertAt(got.dim, Number(want.now));
      assert.equal(await page.textContent('#date'), 'Saturday 14 March');
      assert.equal(await page.getAttribute('#card', 'class'), 'card enter');
      assert.equal(await page.isHidden('#log-status'), true);
      assert.deepEqual(errors, []);
    });
  }
});

test('track: one hard-stopped band per tier, lowest first', async (t) => {
  const { page } = await card(t, {});
  const bands = await page.evaluate(() => {
    const text = document.getElementById('track').style.backgroundImage;
    return [...text.matchAll(/rgb\(([^)]*)\) ([\d.]+)%/g)].map((m) => [m[1], Number(m[2])]);
  });
  const expect = [
    ['166, 155, 197', 0, 16.6667], ['214, 139, 131', 16.6667, 33.3333],
    ['218, 161, 110', 33.3333, 50], ['226, 204, 134', 50, 66.6667],
    ['194, 220, 130', 66.6667, 83.3333], ['123, 197, 161', 83.3333, 94.4444],
    ['130, 200, 229', 94.4444, 100],
  ].flatMap(([c, a, b]) => [[c, a], [c, b]]);
  assert.equal(bands.length, expect.length);
  bands.forEach(([c, at], i) => {
    assert.equal(c, expect[i][0]);
    assert.ok(Math.abs(at - expect[i][1]) < 1e-3, `${at} vs ${expect[i][1]}`);
  });
});

test('keys: arrows step on tenths, digits save, modifiers and repeats ignored', async (t) => {
  const p = await card(t, { [TODAY]: rec(1.5) });
  const { page } = p;
  await page.keyboard.press('Shift+ArrowLeft');
  assert.equal((await shown(page)).num, '1.0');
  await page.keyboard.press('ArrowLeft');
  assert.equal((await shown(page)).num, '1.0');
  for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+ArrowRight');
  for (let i = 0; i < 10; i++) await page.keyboard.press('ArrowRight');
  assert.deepEqual((await shown(page)).now, '5', 'ten steps of 0.1 land exactly on 5');
  for (let i = 0; i < 7; i++) await page.keyboard.press('Shift+ArrowRight');
  assert.deepEqual([(await shown(page)).num, (await shown(page)).now], ['10.0', '10']);

  const dispatch = (init) =>
    page.evaluate((init) => {
      const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    }, init);
  // Held down, the key's second press comes marked as a repeat.
  await page.keyboard.down('ArrowLeft');
  await page.keyboard.down('ArrowLeft');
  await page.keyboard.up('ArrowLeft');
  assert.equal((await shown(page)).num, '9.9', 'an auto-repeat does nothing');
  for (const mod of ['ctrlKey', 'altKey', 'metaKey']) {
    assert.equal(await dispatch({ key: '5', [mod]: true }), false, mod);
    assert.equal(await dispatch({ key: 'ArrowLeft', [mod]: true }), false, mod);
  }
  assert.equal((await shown(page)).num, '9.9');
  assert.deepEqual(ratings(p), []);

  await page.keyboard.press('0');
  await waitFor(() => ratings(p).length === 1);
  assert.deepEqual(ratings(p), [10]);
  assert.equal((await shown(page)).num, '10.0');
});

test('a key whose release went elsewhere is no repeat at the next opening', async (t) => {
  const p = await card(t, {});
  const { page } = p;
  // Escape hides the window before its release, which the page never sees;
  // the engine then marks the next press of Escape as a repeat.
  await page.keyboard.down('Escape');
  await waitFor(() => p.callsOf('close_log').length === 1);
  await p.emit('log-open');
  await page.keyboard.down('Escape');
  await waitFor(() => p.callsOf('close_log').length === 2);
  await page.keyboard.up('Escape');
});

test('saving: one request at a time, "Day saved", close after 500 ms', async (t) => {
  const p = await card(t, {}, { fakeTimers: true });
  const { page } = p;
  const held = deferred();
  p.answer('set_rating', () => held.promise);
  await page.keyboard.press('5');
  await waitFor(() => ratings(p).length === 1);
  assert.equal((await shown(page)).num, '5.0');
  assert.equal(await page.isDisabled('#save'), true);
  await page.keyboard.press('9');
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowRight');
  await page.click('#save', { force: true });
  await page.mouse.click(300, (await page.locator('#scale').boundingBox()).y + 5);
  assert.equal((await shown(page)).num, '5.0');
  assert.deepEqual(ratings(p), [5], 'nothing else is sent while saving');
  assert.equal(await page.textContent('#tier'), 'Great', 'the label stays while saving');

  await page.clock.pauseAt(new Date(`${TODAY}T12:10:00`));
  held.resolve(null);
  await page.waitForSelector('#card.saved');
  assert.equal(await page.textContent('#tier'), 'Day saved');
  await page.clock.runFor(499);
  assert.equal(p.callsOf('close_log').length, 0, 'the card stays up for half a second');
  await page.clock.runFor(1);
  await waitFor(() => p.callsOf('close_log').length === 1);

  await page.keyboard.press('7');
  await page.keyboard.press('Escape');
  assert.deepEqual(ratings(p), [5], 'a saved card ignores keys');
  await page.click('#cancel');
  await waitFor(() => p.callsOf('close_log').length === 2);
});

test('a failed save shows the command\'s text and lets the user try again', async (t) => {
  const p = await card(t, {});
  const { page } = p;
  const message = 'Could not save your day: No space left on device (os error 28)';
  p.answer('set_rating', () => {
    throw new Error(message);
  });
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('log-status').hidden);
  assert.equal(await page.textContent('#log-status'), message);
  assert.equal(await page.isDisabled('#save'), false);
  assert.deepEqual(await shown(page).then((s) => [s.num, s.tier]), ['7.1', 'Great']);
  assert.equal(await page.getAttribute('#card', 'class'), 'card enter');

  p.answer('set_rating', null);
  await page.click('#save');
  await page.waitForSelector('#card.saved');
  assert.deepEqual(ratings(p), [7.1, 7.1]);
  assert.equal(await page.isHidden('#log-status'), true);
});

test('Enter on a focused button is the button\'s own; Escape and Cancel close', async (t) => {
  const p = await card(t, {});
  const { page } = p;
  p.answer('set_rating', () => deferred().promise);
  await page.focus('#cancel');
  await page.keyboard.press('Enter');
  await waitFor(() => p.callsOf('close_log').length === 1);
  assert.deepEqual(ratings(p), []);
  await page.focus('#scale');
  await page.keyboard.press('Escape');
  await waitFor(() => p.callsOf('close_log').length === 2);
  await page.focus('#save');
  await page.keyboard.press('Enter');
  await waitFor(() => ratings(p).length === 1);
  await page.click('#cancel');
  await waitFor(() => p.callsOf('close_log').length === 3, { timeout: 3000 });
  assert.deepEqual(ratings(p), [7], 'saved once');
});

test('pointer previews without changing the value; a click saves', async (t) => {
  const p = await card(t, {});
  const { page } = p;
  const box = await page.locator('#scale').boundingBox();
  const y = box.y + box.height / 2;
  const cases = [
    [box.x, '1.0', 'Write-off'],
    [box.x + box.width * 0.4, '4.6', 'Regular'],
    [box.x + box.width - 0.01, '10.0', 'Perfect'],
  ];
  for (const [x, num, tier] of cases) {
    await page.mouse.move(x, y);
    const s = await shown(page);
    assert.deepEqual([s.num, s.tier, s.text], [num, tier, `${num} — ${tier}`], `x ${x - box.x}`);
  }
  await page.mouse.move(box.x + box.width * 0.4, y);
  assertAt((await shown(page)).knob, 4.6);
  await page.mouse.move(box.x, box.y + 200);
  assert.deepEqual(await shown(page).then((s) => [s.num, s.tier]), ['7.0', 'Great']);
  await page.keyboard.press('ArrowRight');
  assert.equal((await shown(page)).num, '7.1', 'the value was never moved by the preview');

  await page.mouse.click(box.x + box.width * 0.4, y);
  await waitFor(() => ratings(p).length === 1);
  assert.deepEqual(ratings(p), [4.6]);
});

test('log-open starts afresh: saved rating, no status, arrival replayed, pending close cancelled', async (t) => {
  const p = await card(t, {}, { fakeTimers: true });
  const { page } = p;
  const elapsed = () => page.evaluate(() => document.getElementById('card').getAnimations()[0]?.currentTime ?? null);

  await page.clock.pauseAt(new Date(`${TODAY}T12:10:00`));
  await page.keyboard.press('8');
  await page.waitForSelector('#card.saved');
  await page.clock.runFor(400);
  await new Promise((r) => setTimeout(r, 300));
  const before = await elapsed();
  assert.ok(before >= 250, `the first arrival has been playing (${before} ms)`);
  p.answer('days', { [TODAY]: rec(8) });
  await p.emit('log-open');
  await page.waitForFunction(() => !document.getElementById('card').classList.contains('saved'));
  assert.equal(await page.getAttribute('#card', 'class'), 'card enter');
  assert.ok((await elapsed()) < before, 'the arrival animation starts over');
  assert.deepEqual(await shown(page).then((s) => [s.num, s.tier]), ['8.0', 'Great']);
  await page.clock.runFor(1000);
  assert.equal(p.callsOf('close_log').length, 0, 'the pending close was cancelled');
  await page.keyboard.press('ArrowLeft');
  assert.equal((await shown(page)).num, '7.9', 'input works again');

  p.answer('days', () => {
    throw new Error('store busy');
  });
  await p.emit('log-open');
  await page.waitForFunction(() => !document.getElementById('log-status').hidden);
  assert.equal(await page.textContent('#log-status'), "Could not load today's rating. store busy");
  assert.equal((await shown(page)).num, '7.9', 'a failed opening changes nothing else');
});

test('opened for a past day it shows and stores that day; a log-open for today turns it back', async (t) => {
  const days = { [TODAY]: rec(8.3), '2026-03-10': rec(4.0), '2025-12-31': rec(null) };
  const p = await card(t, days);
  const { page } = p;
  const head = () => page.evaluate(() => [document.querySelector('.q').textContent, document.getElementById('date').textContent]);
  const cases = [
    ['2026-03-10', ['How was that day?', 'Tuesday 10 March'], ['4.0', 'Regular'], 6],
    ['2025-12-31', ['How was that day?', 'Wednesday 31 December 2025'], ['7.0', 'Great'], 9],
    [null, ['How was today?', 'Saturday 14 March'], ['8.3', 'Great'], 5],
  ];
  for (const [day, wantHead, wantValue, digit] of cases) {
    await p.emit('log-open', day);
    await page.waitForFunction((d) => document.getElementById('date').textContent.includes(d), wantHead[1]);
    assert.deepEqual(await head(), wantHead, String(day));
    assert.deepEqual(await shown(page).then((s) => [s.num, s.tier]), wantValue, String(day));
    await page.keyboard.press(String(digit));
    await waitFor(() => p.callsOf('set_rating').length === cases.findIndex((c) => c[0] === day) + 1);
  }
  assert.deepEqual(p.callsOf('set_rating'), [
    { value: 6, day: '2026-03-10' },
    { value: 9, day: '2025-12-31' },
    { value: 5 },
  ], "today's rating names no day: the backend's today counts at the moment it stores");
});
