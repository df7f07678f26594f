// The year view's pause note in its footer and its "Export…" action, in
// Chromium against the stub shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBrowser, openPage, deferred, waitFor } from './harness.js';

const NOW = '2026-03-14T12:00:00';
const at = (time) => new Date(`2026-03-14T${time}`).getTime();
const PAUSED = { until: at('12:30:00'), text: 'Paused until 12:30' };
// Where a test stops the page's clock: time flows from NOW while it loads.
const STOPPED = at('12:01:00');

const browser = suiteBrowser();

async function yearView(t, answers, options = {}) {
  const p = await openPage(browser(), 'index.html', {
    now: NOW,
    answers: { days: {}, ...answers },
    ...options,
  });
  t.after(() => p.close());
  await p.page.waitForSelector('#months section');
  await p.settled();
  return p;
}

const note = (page) =>
  page.evaluate(() => {
    const el = document.getElementById('pause-note');
    return el.hidden ? null : el.textContent;
  });

test('the pause note: shown while a pause holds, gone at its end without asking again', async (t) => {
  const p = await yearView(t, { pause: PAUSED }, { fakeTimers: true });
  const { page } = p;
  await page.clock.pauseAt(new Date(STOPPED));
  assert.equal(await note(page), 'Paused until 12:30');
  assert.equal(await page.evaluate(() => document.querySelector('footer.bottom #pause-note') !== null), true);

  await page.clock.runFor(PAUSED.until - STOPPED - 1);
  assert.equal(await note(page), 'Paused until 12:30');
  await page.clock.runFor(1);
  assert.equal(await note(page), null);
  assert.equal(p.callsOf('pause').length, 1, 'the page asks once, on load');
  assert.deepEqual(p.errors, []);
});

test('the pause note follows "pause-changed", each payload replacing the last', async (t) => {
  const p = await yearView(t, { pause: null }, { fakeTimers: true });
  const { page } = p;
  await page.clock.pauseAt(new Date(STOPPED));
  assert.equal(await note(page), null);

  const steps = [
    ['a pause starts', { until: at('13:00:00'), text: 'Paused until 13:00' }, 'Paused until 13:00'],
    ['it is ended early', null, null],
    ['another starts', { until: at('12:10:00'), text: 'Paused until 12:10' }, 'Paused until 12:10'],
    ['it is lengthened', { until: at('23:59:59'), text: 'Paused until tomorrow' }, 'Paused until tomorrow'],
    ['an end already passed', { until: at('11:00:00'), text: 'Paused until 11:00' }, null],
    ['a malformed payload', { text: 'Paused until never' }, null],
  ];
  for (const [what, payload, shown] of steps) {
    await p.emit('pause-changed', payload);
    assert.equal(await note(page), shown, what);
  }

  // A replaced pause's timer does not clear its successor early.
  await p.emit('pause-changed', { until: at('12:05:00'), text: 'Paused until 12:05' });
  await p.emit('pause-changed', { until: at('12:20:00'), text: 'Paused until 12:20' });
  await page.clock.runFor(10 * 60 * 1000);
  assert.equal(await note(page), 'Paused until 12:20');
  await page.clock.runFor(10 * 60 * 1000);
  assert.equal(await note(page), null);
  assert.deepEqual(p.errors, []);
});

test('a pause set while the page could not hear it shows on focus', async (t) => {
  const p = await yearView(t, { pause: null });
  assert.equal(await note(p.page), null);
  p.answer('pause', PAUSED);
  await p.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await waitFor(async () => (await note(p.page)) !== null);
  assert.equal(await note(p.page), 'Paused until 12:30');
});

const exportLine = (page) =>
  page.evaluate(() => {
    const el = document.getElementById('export-status');
    return el.hidden ? null : [el.textContent, el.classList.contains('failed')];
  });

test('Export… sits beside "Jump to today", styled as it is', async (t) => {
  const { page } = await yearView(t, {});
  const buttons = await page.$$eval('.actions button', (b) =>
    b.map((e) => [e.id, e.className, e.textContent]));
  // The buttons after these are others' concern.
  assert.deepEqual(buttons.slice(1, 4), [
    ['today', 'secondary', 'Jump to today'],
    ['export', 'secondary', 'Export…'],
    ['picture', 'secondary', 'Save as picture…'],
  ]);
});

test('Export…: written, cancelled, or refused with the reason', async (t) => {
  const p = await yearView(t, {});
  const { page } = p;
  const cases = [
    ['written', { file: '/home/ann/ostrel-2026-03-14.csv' },
      ['Your days were exported to /home/ann/ostrel-2026-03-14.csv.', false]],
    ['cancelled', null, null],
    ['refused', new Error('cannot write /ro/x.csv: Permission denied (os error 13)'),
      ['Could not export your days: cannot write /ro/x.csv: Permission denied (os error 13)', true]],
    ['written after a refusal', { file: '/tmp/a,b.csv' }, ['Your days were exported to /tmp/a,b.csv.', false]],
  ];
  for (const [what, answer, shown] of cases) {
    const pending = deferred();
    p.answer('export_days', () => pending.promise);
    const before = p.callsOf('export_days').length;
    await page.click('#export');
    await waitFor(() => p.callsOf('export_days').length === before + 1);
    assert.equal(await page.isDisabled('#export'), true, `${what}: no second dialog while one is open`);
    assert.equal(await exportLine(page), null, `${what}: the last outcome goes when a new export starts`);
    if (answer instanceof Error) pending.reject(answer);
    else pending.resolve(answer);
    await p.settled();
    assert.deepEqual(await exportLine(page), shown, what);
    assert.equal(await page.isDisabled('#export'), false, what);
  }
  assert.deepEqual(p.callsOf('export_days'), [{}, {}, {}, {}]);
  assert.deepEqual(p.errors, []);
});

test('Save as picture…: the year shown, saved, cancelled, or refused with the reason', async (t) => {
  const p = await yearView(t, { days: { '2025-06-01': { rating: 8, clicks: 0, secs: 0, apps: {}, shot: false } } });
  const { page } = p;
  await page.click('#prev');
  assert.equal(await page.textContent('#year'), '2025');
  const cases = [
    ['saved', { file: '/home/ann/ostrel-2025.png' },
      ['The picture of your year was saved to /home/ann/ostrel-2025.png.', false]],
    ['cancelled', null, null],
    ['refused', new Error('the picture was not drawn in time'),
      ['Could not save the picture: the picture was not drawn in time', true]],
  ];
  for (const [what, answer, shown] of cases) {
    const pending = deferred();
    p.answer('save_picture', () => pending.promise);
    const before = p.callsOf('save_picture').length;
    await page.click('#picture');
    await waitFor(() => p.callsOf('save_picture').length === before + 1);
    assert.equal(await page.isDisabled('#picture'), true, `${what}: no second dialog while one is open`);
    if (answer instanceof Error) pending.reject(answer);
    else pending.resolve(answer);
    await p.settled();
    assert.deepEqual(await exportLine(page), shown, what);
    assert.equal(await page.isDisabled('#picture'), false, what);
  }
  assert.deepEqual(p.callsOf('save_picture'), [{ year: 2025 }, { year: 2025 }, { year: 2025 }]);
  assert.deepEqual(p.callsOf('export_days'), []);
  assert.deepEqual(p.errors, []);
});
