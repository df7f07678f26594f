// The stub bridge must behave like the real one, or page tests pass against
// a shell that does not exist.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBrowser, openPage, deferred, waitFor } from './harness.js';

const PROBE = {
  'probe.html':
    '<!doctype html><html><body><p id="out"></p>' +
    '<script type="module" src="probe.js"></script></body></html>',
  'probe.js': `
    const out = document.getElementById('out');
    window.log = [];
    shell.listen('days-changed', (p) => log.push(['event', p]));
    window.run = async (name, args) => {
      try { return { value: await shell.invoke(name, args) }; }
      catch (e) { return { error: e, type: typeof e }; }
    };
    out.textContent = new Date().toString();
    let inline = 'ran';
    try { eval('inline = "eval"'); } catch { inline = 'blocked'; }
    out.dataset.eval = inline;
    out.dataset.frozen = String(Object.isFrozen(shell) && Object.isFrozen(shell.window));
  `,
};

const browser = suiteBrowser();

test('stub shell records calls, answers, rejects with text, emits events', async () => {
  const p = await openPage(browser(), 'probe.html', {
    now: '2026-03-14T09:30:00',
    answers: { days: { '2026-03-14': { rating: 8 } } },
    files: PROBE,
  });
  try {
    const { page } = p;
    await page.waitForFunction(() => window.run);
    assert.match(await page.textContent('#out'), /Sat Mar 14 2026 09:30:00/);
    assert.equal(await page.getAttribute('#out', 'data-eval'), 'blocked', 'CSP applies');
    assert.equal(await page.getAttribute('#out', 'data-frozen'), 'true');

    assert.deepEqual(await page.evaluate(() => run('days')), {
      value: { '2026-03-14': { rating: 8 } },
    });
    p.answer('set_rating', () => {
      throw new Error('Choose a rating between 1 and 10.');
    });
    assert.deepEqual(await page.evaluate(() => run('set_rating', { value: 11 })), {
      error: 'Choose a rating between 1 and 10.',
      type: 'string',
    });
    const held = deferred();
    p.answer('shot', () => held.promise);
    const pending = page.evaluate(() => run('shot', { date: '2026-03-14' }));
    await new Promise((r) => setTimeout(r, 50));
    held.resolve('data:image/jpeg;base64,AA==');
    assert.deepEqual(await pending, { value: 'data:image/jpeg;base64,AA==' });
    assert.deepEqual(p.calls, [
      { name: 'days', args: {} },
      { name: 'set_rating', args: { value: 11 } },
      { name: 'shot', args: { date: '2026-03-14' } },
    ]);

    await p.emit('days-changed', 3);
    assert.deepEqual(await page.evaluate(() => log), [['event', 3]]);
    await page.evaluate(() => {
      shell.window.minimize();
      shell.window.hide();
    });
    await waitFor(() => p.windowCalls.length === 2);
    assert.deepEqual(p.windowCalls, ['minimize', 'hide']);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
