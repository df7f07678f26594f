// The year view in Chromium against the stub shell. The real style sheets are
// replaced by a bare layout, so these tests see behaviour and markup only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBrowser, openPage, waitFor } from './harness.js';
import { CASES, fullDays } from './cases.js';

const LAYOUT = `
  html, body { margin: 0; height: 100%; }
  .shell { height: 100vh; display: flex; flex-direction: column; }
  .top, .bar, .bottom { flex: none; }
  .scroller { flex: 1; overflow-y: auto; }
  .week { display: flex; }
  .tile { width: 30px; height: 30px; }
  .ribbon, .ribbon-labels { display: flex; height: 20px; }
  .rm { display: flex; min-width: 0; }
  .sl { display: block; flex: 1; }
  .ribbon-labels span { min-width: 0; overflow: hidden; }
  .tip { position: fixed; width: 292px; }
`;
const STYLES = { 'base.css': '', 'grid.css': LAYOUT, 'flat.css': '' };
const NOW = '2026-03-14T12:00:00';

const rec = (rating, extra = {}) => ({ rating, clicks: 0, secs: 0, apps: {}, shot: false, ...extra });

const browser = suiteBrowser();

async function yearView(t, days, options = {}) {
  const p = await openPage(browser(), 'index.html', {
    now: NOW,
    answers: { days, open_log: null, shot: null },
    files: STYLES,
    ...options,
  });
  t.after(() => p.close());
  if (options.waitForDraw !== false) await p.page.waitForSelector('#months section');
  return p;
}

function monthShape(page, m) {
  return page.evaluate((m) => {
    const section = document.querySelector(`#months section[data-m="${m}"]`);
    return [...section.querySelectorAll('.week')].map((row) => ({
      wk: row.querySelector('.wk').textContent,
      tiles: [...row.querySelectorAll('.tile')].map((tile) => tile.textContent || '·'),
      pip: row.lastElementChild.outerHTML,
    }));
  }, m);
}

function tile(page, key) {
  return page.evaluate((key) => {
    const el = document.querySelector(`#months [data-k="${key}"]`);
    return el && {
      className: el.className,
      text: el.textContent,
      label: el.getAttribute('aria-label'),
      tabindex: el.getAttribute('tabindex'),
      style: el.getAttribute('style'),
    };
  }, key);
}

const figures = (page) =>
  page.$$eval('#stats .stat', (stats) => stats.map((s) => [s.querySelector('b').innerHTML, s.querySelector('span').textContent]));

test('no data: current year, both arrows off, empty note, dashes, no keys', async (t) => {
  const { page, calls, errors } = await yearView(t, {});
  assert.equal(await page.textContent('#year'), '2026');
  assert.equal(await page.textContent('#tagline'), 'Saturday 14 March');
  assert.equal(await page.isDisabled('#prev'), true);
  assert.equal(await page.isDisabled('#next'), true);
  assert.equal(await page.isHidden('#empty'), false);
  assert.equal(await page.isHidden('#status'), true);
  assert.deepEqual(await figures(page), [
    ['–', 'days logged'], ['–', 'average'], ['–', 'longest good run'], ['–', 'daily screen'],
  ]);
  assert.equal(await page.locator('[data-k]').count(), 0);
  assert.equal(await page.locator('.pip').count(), 0);
  assert.deepEqual(await page.$$eval('.month-head small', (s) => s.map((e) => e.textContent).join('')), '');
  assert.equal(await page.locator('#months section.month').count(), 12);
  assert.equal(await page.locator('#ribbon .sl').count(), 365);
  assert.equal(await page.locator('#months.enter').count(), 1, 'first paint arrives animated');
  assert.equal(await page.evaluate(() => document.getElementById('scroller').scrollTop), 0);
  assert.deepEqual(
    await page.$$eval('#legend span', (s) => s.map((e) => `${e.className} ${e.textContent}`)),
    ['tier-write-off Write-off', 'tier-bad Bad', 'tier-regular Regular', 'tier-good Good',
     'tier-great Great', 'tier-excellent Excellent', 'tier-perfect Perfect'],
  );
  assert.deepEqual(calls.map((c) => c.name).sort(), ['app_names', 'days', 'diary_notice', 'pause', 'session_facts', 'shortcut_hint', 'today']);
  assert.ok(calls.every((c) => JSON.stringify(c.args) === '{}'));
  assert.equal(await page.isHidden('#notice'), true);
  assert.equal(await page.isHidden('#session-facts'), true);
  assert.deepEqual(errors, []);
});

test("tooltip: programs under the desktop's names, asked once per new day map", async (t) => {
  const days = { '2026-03-10': rec(8.0, { secs: 600, apps: { 'firefox-esr': 400, code: 200 } }) };
  const p = await yearView(t, days, {
    answers: { days, shot: null, app_names: { 'firefox-esr': 'Firefox ESR' } },
  });
  const { page, errors } = p;
  await page.evaluate(() => window.__ostrelSettled());
  const box = await page.locator('#months [data-k="2026-03-10"]').boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.waitForSelector('#tip.on');
  assert.deepEqual(await page.$$eval('#tip .names span', (s) => s.map((e) => e.textContent)),
    ['Firefox ESR', 'VS Code']);

  await emitDays(p, days);  // the same map: nothing drawn, nothing asked
  assert.equal(p.callsOf('app_names').length, 1);
  p.answer('app_names', { 'firefox-esr': 'Firefox', code: 'Code - OSS' });
  await emitDays(p, { ...days, '2026-03-11': rec(6.0) });
  await page.evaluate(() => window.__ostrelSettled());
  assert.equal(p.callsOf('app_names').length, 2);
  assert.deepEqual(await page.$$eval('#tip .names span', (s) => s.map((e) => e.textContent)),
    ['Firefox', 'Code - OSS']);
  assert.deepEqual(errors, []);
});

test('a diary set aside at start: a note says where it was kept until dismissed', async (t) => {
  const kept = '/home/u/.local/share/com.ostrel.app/days.bad.json';
  let notice = { kept };
  const p = await yearView(t, {}, {
    answers: {
      days: {},
      diary_notice: () => notice,
      dismiss_diary_notice: () => { notice = null; },
    },
  });
  const { page, errors } = p;
  await p.settled();
  assert.equal(await page.isVisible('#notice'), true);
  assert.equal(await page.textContent('#notice-text'),
    `Your diary file could not be read. It was kept as ${kept}, and a new diary was started.`);
  assert.equal(await page.isVisible('#empty'), true, 'the new diary is empty');

  // Still there after a refresh; gone for good once dismissed.
  await p.emit('days-changed', null);
  await p.settled();
  assert.equal(await page.isVisible('#notice'), true);
  await page.click('#notice-dismiss');
  await p.settled();
  assert.equal(await page.isHidden('#notice'), true);
  assert.equal(p.callsOf('dismiss_diary_notice').length, 1);
  await p.emit('days-changed', null);
  await p.settled();
  assert.equal(await page.isHidden('#notice'), true);

  // A path is text, never markup.
  notice = { kept: '/tmp/<b>x</b>/days.bad.json' };
  await p.emit('days-changed', null);
  await p.settled();
  assert.match(await page.textContent('#notice-text'), /<b>x<\/b>/);
  assert.equal(await page.locator('#notice-text b').count(), 0);
  assert.deepEqual(errors, []);
});

test('the notice offers the newest backup; restoring it redraws the days it brings', async (t) => {
  const kept = '/d/days.bad.json';
  const backup = '/d/backups/days-2026-03-13.json';
  let notice = { kept, backup };
  let days = {};
  let restore = () => { throw new Error('Permission denied (os error 13)'); };
  const p = await yearView(t, {}, {
    answers: {
      days: () => days,
      diary_notice: () => notice,
      restore_backup: () => restore(),
      dismiss_diary_notice: () => { notice = null; },
    },
  });
  const { page, errors } = p;
  await p.settled();
  assert.equal(await page.textContent('#notice-text'),
    `Your diary file could not be read. It was kept as ${kept}, and a new diary was started.` +
    ` Restore the days of the backup ${backup}? What was recorded since start is kept.`);
  assert.equal(await page.isVisible('#notice-restore'), true);

  // A refused restore says why and is offered again at the next refresh.
  await page.click('#notice-restore');
  await p.settled();
  assert.equal(await page.textContent('#notice-text'),
    'Could not restore the backup. Permission denied (os error 13)');
  await p.emit('days-changed', null);
  await p.settled();
  assert.equal(await page.isVisible('#notice-restore'), true);

  restore = () => {
    days = { '2026-03-12': rec(8.0) };
    notice = { kept, backup: null };
    return `Restored 1 day from ${backup}.`;
  };
  await page.click('#notice-restore');
  await p.settled();
  await p.emit('days-changed', null);
  await p.settled();
  assert.equal(p.callsOf('restore_backup').length, 2);
  assert.equal(await page.textContent('#notice-text'), `Restored 1 day from ${backup}.`);
  assert.equal(await page.isHidden('#notice-restore'), true);
  assert.equal((await tile(page, '2026-03-12')).text, '8.0');
  await page.click('#notice-dismiss');
  await p.settled();
  assert.equal(await page.isHidden('#notice'), true);
  assert.deepEqual(errors, []);
});

test("a new diary's first run: a line says what this desktop lets Ostrel record", async (t) => {
  const facts = (session, idle, programs, snapshot, clicks) => ({ session, idle, programs, snapshot, clicks });
  for (const [answer, text] of [
    [facts('X11', true, true, true, true),
      'X11: Ostrel records screen time, time per program, a daily snapshot and clicks.'],
    [facts('Wayland (sway)', true, true, true, false),
      'Wayland (sway): Ostrel records screen time, time per program and a daily snapshot; ' +
      'this desktop does not let it record clicks.'],
    [facts('Wayland (GNOME)', true, false, false, false),
      'Wayland (GNOME): Ostrel records screen time; ' +
      'this desktop does not let it record time per program, a daily snapshot or clicks.'],
    // Without idle time no second is recorded, whoever names the program.
    [facts('Wayland (KDE)', false, true, true, false),
      'Wayland (KDE): Ostrel records a daily snapshot; ' +
      'this desktop does not let it record screen time, time per program or clicks.'],
    [facts('Wayland', false, false, false, false),
      'Wayland: this desktop does not let Ostrel record screen time, time per program, ' +
      'a daily snapshot or clicks.'],
    [facts('Wayland (<b>x</b>)', true, true, true, true),
      'Wayland (<b>x</b>): Ostrel records screen time, time per program, a daily snapshot and clicks.'],
  ]) {
    await t.test(answer.session, async (t) => {
      const { page, errors } = await yearView(t, {}, { answers: { days: {}, session_facts: answer } });
      await page.evaluate(() => window.__ostrelSettled());
      assert.equal(await page.isVisible('#session-facts'), true);
      assert.equal(await page.textContent('#session-facts-text'), text);
      assert.equal(await page.locator('#session-facts-text *').count(), 0);
      assert.deepEqual(errors, []);
    });
  }
});

test('the line about the desktop stays through refreshes until dismissed', async (t) => {
  let answer = { session: 'Wayland (sway)', idle: true, programs: true, snapshot: true, clicks: false };
  const p = await yearView(t, {}, {
    answers: {
      days: {},
      session_facts: () => answer,
      dismiss_session_facts: () => { answer = null; },
    },
  });
  const { page, errors } = p;
  await p.settled();
  assert.equal(await page.isVisible('#session-facts'), true);
  await p.emit('days-changed', null);
  await p.settled();
  assert.equal(await page.isVisible('#session-facts'), true);
  await page.click('#session-facts-dismiss');
  await p.settled();
  assert.equal(await page.isHidden('#session-facts'), true);
  assert.equal(p.callsOf('dismiss_session_facts').length, 1);
  await p.emit('days-changed', null);
  await p.settled();
  assert.equal(await page.isHidden('#session-facts'), true);
  assert.deepEqual(errors, []);
});

// GNOME as a new user meets it: the line offers what the user may still
// allow, each button once, and says what came of it after the line.
test('the line about the desktop offers what the user may allow and says what came of it', async (t) => {
  const gnome = {
    session: 'Wayland (GNOME)', idle: true, programs: false, snapshot: true, clicks: false,
    programs_offered: true, snapshot_offered: true, snapshot_refused: false,
  };
  let answer = gnome;
  const p = await yearView(t, {}, {
    answers: {
      days: {},
      session_facts: () => answer,
      count_programs: () => {
        answer = { ...gnome, programs: true, programs_offered: false };
        return 'Time per program is counted from now on.';
      },
      allow_snapshot: () => { throw 'Ostrel could not ask your desktop just now.'; },
    },
  });
  const { page, errors } = p;
  await p.settled();
  assert.equal(await page.isVisible('#session-facts-programs'), true);
  assert.equal(await page.textContent('#session-facts-programs'), 'Count time per program');
  assert.equal(await page.textContent('#session-facts-snapshot'), 'Allow the daily snapshot');

  await page.click('#session-facts-programs');
  await p.settled();
  assert.equal(p.callsOf('count_programs').length, 1);
  assert.equal(await page.isHidden('#session-facts-programs'), true);
  assert.equal(await page.textContent('#session-facts-text'),
    'Wayland (GNOME): Ostrel records screen time, time per program and a daily snapshot; ' +
    'this desktop does not let it record clicks. Time per program is counted from now on.');

  // A failure is said in the same place, and the line stays until dismissed.
  await page.click('#session-facts-snapshot');
  await p.settled();
  assert.equal(p.callsOf('allow_snapshot').length, 1);
  assert.match(await page.textContent('#session-facts-text'),
    / Ostrel could not ask your desktop just now\.$/);
  assert.equal(await page.isVisible('#session-facts'), true);

  // A refusal the desktop reported, said in the line.
  answer = { ...gnome, snapshot: false, snapshot_offered: false, snapshot_refused: true };
  await p.emit('days-changed', null);
  await p.settled();
  assert.match(await page.textContent('#session-facts-text'),
    /record clicks or a daily snapshot|a daily snapshot or clicks/);
  assert.match(await page.textContent('#session-facts-text'),
    /You did not allow the daily snapshot, so Ostrel takes none and will not ask again\./);
  assert.equal(await page.isHidden('#session-facts-snapshot'), true);
  assert.deepEqual(errors, []);
});

test('footer and empty year: the keys, or where they are not heard the hint and the button', async (t) => {
  const hint = 'To log from anywhere, bind the command "ostrel --log" to a key.';
  const invitation = (keys) => `Press ${keys} whenever you want to tell today how it went.`;
  for (const [answer, footer, empty, keys, code] of [
    [null, 'Ctrl + Shift + Q to log', invitation('Ctrl Shift Q'), 3, []],
    [hint, hint, invitation('“Log today”'), 0, ['ostrel --log']],
  ]) {
    const { page, errors } = await yearView(t, {}, { answers: { days: {}, shortcut_hint: answer } });
    await page.evaluate(() => window.__ostrelSettled());
    assert.equal(await page.textContent('#log-keys'), footer);
    assert.equal(await page.textContent('#empty-keys'), empty);
    assert.equal(await page.locator('#log-keys kbd').count(), keys);
    assert.equal(await page.locator('#empty-keys kbd').count(), keys);
    assert.deepEqual(await page.$$eval('#log-keys code', (c) => c.map((e) => e.textContent)), code,
      'the command in its own face');
    assert.deepEqual(errors, []);
  }
});

test('footer: a hint that comes later, or goes, is followed; outside text stays text', async (t) => {
  const p = await yearView(t, {}, { answers: { days: {}, shortcut_hint: null } });
  const { page, errors } = p;
  await p.settled();
  const odd = 'Bind "ostrel --log <b>" to a key, or "rm -rf"';
  p.answer('shortcut_hint', odd);
  await p.emit('days-changed', null);
  await p.settled();
  assert.equal(await page.textContent('#log-keys'), odd);
  assert.equal(await page.innerHTML('#log-keys'),
    'Bind "<code>ostrel --log &lt;b&gt;</code>" to a key, or "rm -rf"', 'only an ostrel command is code');
  assert.equal(await page.locator('#empty-keys kbd').count(), 0);
  p.answer('shortcut_hint', null);
  await p.emit('days-changed', null);
  await p.settled();
  assert.equal(await page.textContent('#log-keys'), 'Ctrl + Shift + Q to log');
  assert.equal(await page.locator('#empty-keys kbd').count(), 3);
  assert.deepEqual(errors, []);
});

test('every named tile says in its name the text it shows', async (t) => {
  const days = { '2026-01-07': rec(null, { clicks: 3 }), '2026-03-02': rec(7.5), '2026-03-21': rec(null, { clicks: 2 }) };
  const { page, errors } = await yearView(t, days, { answers: { days, shot: null } });
  const named = await page.$$eval('#months [aria-label]', (tiles) =>
    tiles.map((e) => [e.textContent, e.getAttribute('aria-label')]));
  assert.ok(named.length > 70, 'every day up to today, and the future one with data');
  for (const [text, label] of named) {
    assert.ok(label.split(/[ ,]+/).includes(text), `"${text}" is a word of "${label}"`);
  }
  const shown = (key) => page.$eval(`#months [data-k="${key}"], #months [data-d="${key}"]`,
    (e) => [e.textContent, e.getAttribute('aria-label')]);
  assert.deepEqual(await shown('2026-01-07'), ['7', '7 January 2026, not rated'], 'with data');
  assert.deepEqual(await shown('2026-01-08'), ['8', '8 January 2026, not rated'], 'without data');
  assert.deepEqual(await shown('2026-03-02'), ['7.5', '2026-03-02, rating 7.5']);
  assert.deepEqual(await shown('2026-03-21'), ['21', '21 March 2026, not rated'], 'to come, with data');
  assert.deepEqual(errors, []);
});

test('month grids: lead pads from Monday, 4 to 6 rows, ISO week of each row', async (t) => {
  for (const c of CASES.monthShapes) {
    await t.test(c.name, async (t) => {
      const { page } = await yearView(t, {}, { now: c.now });
      const shape = await monthShape(page, c.m);
      assert.deepEqual(shape.map((r) => [r.wk, r.tiles.join(' ')]), c.rows);
      const pads = await page.$$eval(`#months section[data-m="${c.m}"] .tile.pad`, (p) =>
        p.map((e) => e.outerHTML));
      for (const pad of pads) assert.equal(pad, '<div class="tile pad"></div>');
    });
  }
});

test('tiles, pips, month meta and figures', async (t) => {
  const days = fullDays(CASES.tiles.days);
  const p = await yearView(t, days);
  const { page, errors } = p;

  for (const [key, className, text, label, style] of CASES.tiles.cases) {
    const got = await tile(page, key);
    if (className === null) {
      assert.equal(got, null, `${key} carries no key attributes`);
      continue;
    }
    assert.deepEqual(got, { className, text, label, tabindex: '0', style }, key);
  }
  const march = await monthShape(page, 2);
  const plain = (n) =>
    page.$eval(`#months section[data-m="2"]`, (s, n) =>
      [...s.querySelectorAll('.tile')].find((e) => e.textContent === String(n)).outerHTML, n);
  // Days up to today without data open the day panel, not the tooltip.
  assert.equal(await plain(14),
    '<div class="tile u now" data-d="2026-03-14" role="button" tabindex="0" aria-label="14 March 2026, not rated">14</div>');
  assert.equal(await plain(12),
    '<div class="tile u" data-d="2026-03-12" role="button" tabindex="0" aria-label="12 March 2026, not rated">12</div>');
  assert.equal(await plain(22), '<div class="tile f">22</div>');

  assert.equal(march[1].pip, '<i class="pip tier-great"></i>', 'three rated days in a row');
  assert.equal(march[5].pip, '<i></i>', 'two rated days; April days of the same week do not count');
  const april = await monthShape(page, 3);
  assert.equal(april[0].pip, '<i></i>');
  assert.equal(await page.textContent('#months section[data-m="1"] .month-head small'), 'avg 7.3 · 2 logged');
  assert.equal(await page.textContent('#months section[data-m="2"] .month-head small'), 'avg 8.3 · 6 logged');
  assert.equal(await page.textContent('#months section[data-m="4"] .month-head small'), '');
  assert.equal(
    await page.$eval('#months section.current', (s) =>
      `${s.dataset.m} ${s.getAttribute('style')} ${getComputedStyle(s).animationDelay} ${s.querySelector('h3').innerHTML}`),
    '2 null 0.16s March<em class="here"></em>',
  );
  assert.equal(await page.locator('#months section.current').count(), 1);

  // Ten ratings summing to 80.1; Mar 30 to Apr 2 is the longest good run.
  assert.deepEqual(await figures(page), CASES.tiles.figures);
  assert.equal(await page.$eval('#stats .stat:nth-child(2) b', (b) => getComputedStyle(b).color), 'rgb(194, 220, 130)');

  // Today rated: r then now; a peak rating puts peak before now.
  for (const [rating, className] of [[8.0, 'tile r tier-great now'], [9.5, 'tile r tier-perfect peak now']]) {
    await emitDays(p, { ...days, '2026-03-14': rec(rating) });
    assert.equal((await tile(page, '2026-03-14')).className, className);
  }
  assert.deepEqual(errors, []);
});

// Swaps the stub's answer, announces the change and waits for the redraw.
async function emitDays(p, days) {
  p.answer('days', days);
  await p.emit('days-changed');
  await p.settled();
}

test('year bounds and navigation; hand-edited keys change nothing', async (t) => {
  const evil = '<img src=x onerror="document.title=1">';
  const days = {
    '2023-05-01': rec(null, { clicks: 9 }),
    '2024-07-07': rec(6.0),
    '2026-03-01': rec(7.0),
    hello: rec(9.9, { apps: { [evil]: 60 } }),
    '0000-00-00x': rec(3),
    '0000-01-01': rec(3),
    [evil]: rec(5),
  };
  const { page, errors } = await yearView(t, days);
  const state = () =>
    page.evaluate(() => ({
      year: document.getElementById('year').textContent,
      prev: document.getElementById('prev').disabled,
      next: document.getElementById('next').disabled,
      tagline: document.getElementById('tagline').textContent,
      empty: document.getElementById('empty').hidden === false,
      enter: document.getElementById('months').classList.contains('enter'),
    }));
  assert.deepEqual(await state(), {
    year: '2026', prev: false, next: true, tagline: 'Saturday 14 March', empty: false, enter: true,
  });
  await page.click('#prev');
  assert.deepEqual(await state(), {
    year: '2025', prev: false, next: false, tagline: 'Looking back', empty: true, enter: true,
  });
  await page.click('#prev');
  await page.click('#prev');
  assert.deepEqual(await state(), {
    year: '2023', prev: true, next: false, tagline: 'Looking back', empty: true, enter: true,
  });
  assert.equal((await tile(page, '2023-05-01')).label, '1 May 2023, not rated');
  await page.click('#prev', { force: true });
  assert.equal((await state()).year, '2023', 'a disabled arrow does nothing');
  await page.click('#next');
  assert.deepEqual(await state(), {
    year: '2024', prev: false, next: false, tagline: 'Looking back', empty: false, enter: true,
  });
  await page.click('#today');
  assert.deepEqual(await state(), {
    year: '2026', prev: false, next: true, tagline: 'Saturday 14 March', empty: false, enter: false,
  });
  const html = await page.content();
  assert.doesNotMatch(html, /hello|0000-|onerror/);
  assert.notEqual(await page.title(), '1');
  assert.deepEqual(errors, []);
});

test('a redraw keeps the scroll offset and refreshes the open tooltip', async (t) => {
  const days = {
    '2026-01-05': rec(6.0),
    '2026-03-10': rec(8.0, { clicks: 1234 }),
  };
  const p = await yearView(t, days, { viewport: { width: 900, height: 700 } });
  const { page, errors } = p;
  const gap = () =>
    page.evaluate(() => {
      const top = (e) => e.getBoundingClientRect().top;
      const scroller = document.getElementById('scroller');
      return Math.round(top(document.querySelector('#months section[data-m="2"]')) - top(scroller));
    });
  assert.equal(await gap(), 6, 'first paint scrolls to the current month');

  await page.evaluate(() => (document.getElementById('scroller').scrollTop += 40));
  const offset = await page.evaluate(() => document.getElementById('scroller').scrollTop);
  const box = await page.locator('#months [data-k="2026-03-10"]').boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.waitForSelector('#tip.on');
  assert.match(await page.textContent('#tip .figs'), /1,234 clicks/);

  await emitDays(p, { ...days, '2026-03-10': rec(8.0, { clicks: 98765 }) });
  assert.equal(await page.evaluate(() => document.getElementById('scroller').scrollTop), offset);
  assert.equal(await page.locator('#tip.on').count(), 1);
  assert.match(await page.textContent('#tip .figs'), /98,765 clicks/);
  assert.equal(await page.locator('#months.enter').count(), 0, 'later redraws do not animate');

  // Focus redraws too, from fresh data.
  p.answer('days', { ...days, '2026-03-11': rec(9.0) });
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForSelector('#months [data-k="2026-03-11"]');
  assert.equal(p.callsOf('days').length, 3);
  assert.equal(await page.evaluate(() => document.getElementById('scroller').scrollTop), offset);
  assert.deepEqual(errors, []);
});

test('an announcement that changes nothing leaves the months as drawn; a new day redraws them', async (t) => {
  const days = { '2026-03-14': rec(8.0) };
  const p = await yearView(t, days);
  const { page, errors } = p;
  await page.evaluate(() => (window.__drawn = document.getElementById('months').firstChild));
  const unchanged = () => page.evaluate(() => document.getElementById('months').firstChild === window.__drawn);

  p.answer('days', structuredClone(days));
  await p.emit('days-changed');
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await waitFor(() => p.callsOf('days').length === 3);
  await page.evaluate(() => new Promise(requestAnimationFrame));
  assert.equal(await unchanged(), true);

  await page.clock.setFixedTime(new Date('2026-03-15T00:00:05'));
  await p.emit('days-changed');
  await page.waitForFunction(() => document.querySelector('#months .tile.now')?.textContent === '15');
  assert.equal((await tile(page, '2026-03-14')).className, 'tile r tier-great');
  assert.equal(await page.$eval('#months .tile.now', (e) => e.textContent), '15');
  assert.deepEqual(errors, []);
});

test('a new map that moves only the figures redraws them and leaves the months and ribbon as drawn', async (t) => {
  const days = { '2026-03-14': rec(8.0, { secs: 600 }) };
  const p = await yearView(t, days);
  const { page, errors } = p;
  const regions = ['months', 'ribbon', 'ribbon-labels'];
  await page.evaluate((ids) => (window.__drawn = ids.map((id) => document.getElementById(id).firstChild)), regions);
  const kept = () =>
    page.evaluate((ids) => ids.map((id, i) => document.getElementById(id).firstChild === window.__drawn[i]), regions);
  const screen = () => page.textContent('#stats .stat:nth-child(4) b');
  assert.equal(await screen(), '10m');

  await emitDays(p, { '2026-03-14': rec(8.0, { secs: 7200 }) });
  assert.equal(await screen(), '2h 00m');
  assert.deepEqual(await kept(), [true, true, true]);

  await emitDays(p, { '2026-03-14': rec(9.0, { secs: 7200 }) });
  assert.deepEqual(await kept(), [false, false, true], 'a new rating redraws the months and slivers');
  assert.equal((await tile(page, '2026-03-14')).text, '9.0');
  assert.deepEqual(errors, []);
});

test('an announcement of the revision on screen fetches nothing; a new revision, day or focus does', async (t) => {
  const days = { '2026-03-14': rec(8.0) };
  const p = await yearView(t, days);
  const { page, errors } = p;
  const announce = async (payload) => {
    await p.emit('days-changed', payload);
    await p.settled();
    return p.callsOf('days').length;
  };
  await p.settled();
  assert.equal(await announce({ revision: 4 }), 2, 'the first revision seen is fetched');
  assert.equal(await announce({ revision: 4 }), 2, 'the same revision again: no fetch');
  assert.equal(await announce({ revision: 4 }), 2);

  p.answer('days', { ...days, '2026-03-13': rec(5.0) });
  assert.equal(await announce({ revision: 5 }), 3);
  assert.equal((await tile(page, '2026-03-13')).text, '5.0', 'a new revision redraws');
  assert.equal(await announce({ revision: 5 }), 3);

  // An announcement without a revision cannot be told from news; a fetch on
  // focus comes after the answered revision, so that one is still nothing new.
  assert.equal(await announce(null), 4);
  assert.equal(await announce({ revision: 5 }), 4);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await p.settled();
  assert.equal(await announce({ revision: 5 }), 5, 'the focus fetches; the same revision does not');

  // A failed fetch holds nothing new: the same revision is asked for again,
  // even after a failed fetch on focus.
  p.answer('days', () => {
    throw new Error('disk gone');
  });
  assert.equal(await announce({ revision: 6 }), 6);
  assert.equal(await page.isHidden('#status'), false);
  p.answer('days', { ...days, '2026-03-12': rec(9.0) });
  assert.equal(await announce({ revision: 6 }), 7);
  assert.equal(await page.isHidden('#status'), true);
  assert.equal((await tile(page, '2026-03-12')).text, '9.0');
  p.answer('days', () => {
    throw new Error('disk gone');
  });
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await p.settled();
  p.answer('days', { ...days, '2026-03-12': rec(9.0) });
  assert.equal(await announce({ revision: 6 }), 9);

  // A new day moves the today mark, whatever the revision: the page's own
  // day, or the one the announcement names.
  await page.clock.setFixedTime(new Date('2026-03-15T00:00:05'));
  assert.equal(await announce({ revision: 6 }), 10);
  await page.waitForFunction(() => document.querySelector('#months .tile.now')?.textContent === '15');
  assert.equal(await announce({ revision: 6 }), 10);
  assert.equal(await announce({ revision: 6, day: '2026-03-15' }), 10);
  assert.equal(await announce({ revision: 6, day: '2026-03-16' }), 11);
  assert.equal(await announce({ revision: 6, day: '2026-03-16' }), 11);

  // The backend hears of each announcement a fetch answered, to keep the
  // same one back, and of each failed fetch, to send it again.
  const taken = (answer) => (answer.length === 1 ? 'taken back' : answer[1]);
  await waitFor(() => p.answered.length >= 8);
  assert.deepEqual(p.answered.map(taken), [
    { revision: 4 }, { revision: 5 },
    'taken back', { revision: 6 }, 'taken back', { revision: 6 },
    { revision: 6 }, { revision: 6, day: '2026-03-16' },
  ]);
  assert.ok(p.answered.every(([event]) => event === 'days-changed'));
  assert.deepEqual(errors, []);
});

test('tooltip wiring: pointer, focus, Escape, scrolling, resizing; ribbon clicks scroll to the month', async (t) => {
  const days = {
    '2026-03-02': rec(8.0),
    '2026-03-03': rec(null),
    '2026-06-15': rec(null, { secs: 90 }),
  };
  const { page, errors } = await yearView(t, days, { viewport: { width: 900, height: 700 } });
  const shown = () => page.evaluate(() => {
    const tip = document.getElementById('tip');
    return tip.classList.contains('on') ? tip.querySelector('.ph-date b').textContent : null;
  });
  const centre = async (selector) => {
    const b = await page.locator(selector).boundingBox();
    return [b.x + b.width / 2, b.y + b.height / 2];
  };

  await page.mouse.move(...(await centre('#months [data-k="2026-03-02"]')));
  assert.equal(await shown(), '2 March');
  await page.mouse.move(...(await centre('#months section[data-m="2"] .week:nth-child(3) .tile:nth-child(3)')));
  assert.equal(await shown(), null, 'a day without data hides it');
  await page.mouse.move(...(await centre('#ribbon [data-k="2026-03-02"]')));
  assert.equal(await shown(), '2 March');
  await page.mouse.move(450, 5);
  assert.equal(await shown(), null, 'leaving the ribbon hides it');

  await page.focus('#months [data-k="2026-03-02"]');
  const anchor = await page.evaluate(() => {
    const r = document.querySelector('#months [data-k="2026-03-02"]').getBoundingClientRect();
    const tip = document.getElementById('tip');
    const gap = (a, b) => Math.round(parseFloat(a) - b);
    return [gap(tip.style.left, r.right + 20), gap(tip.style.top, Math.max(10, r.top + 18))];
  });
  assert.equal(await shown(), '2 March');
  assert.deepEqual(anchor, [0, 0], 'anchored at the tile right edge and top');
  await page.keyboard.press('Escape');
  assert.equal(await shown(), null);
  await page.focus('#months [data-k="2026-03-02"]');
  await page.focus('#today');
  assert.equal(await shown(), null, 'focus leaving the months hides it');

  await page.focus('#months [data-k="2026-03-02"]');
  await page.evaluate(() => (document.getElementById('scroller').scrollTop += 30));
  await page.waitForFunction(() => !document.getElementById('tip').classList.contains('on'));
  await page.focus('#today');
  await page.focus('#months [data-k="2026-03-02"]');
  assert.equal(await shown(), '2 March');
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForFunction(() => !document.getElementById('tip').classList.contains('on'));

  const gapTo = (m) => page.evaluate((m) => {
    const top = (e) => e.getBoundingClientRect().top;
    return Math.round(top(document.querySelector(`#months section[data-m="${m}"]`)) -
      top(document.getElementById('scroller')));
  }, m);
  await page.click('#ribbon-labels span[data-m="5"]');
  await page.waitForFunction(() => {
    const s = document.querySelector('#months section[data-m="5"]');
    return Math.round(s.getBoundingClientRect().top - document.getElementById('scroller').getBoundingClientRect().top) === 6;
  });
  await page.mouse.click(...(await centre('#ribbon .rm[data-m="0"] .sl:nth-child(3)')));
  await page.waitForFunction(() => document.getElementById('scroller').scrollTop === 0 ||
    Math.round(document.querySelector('#months section[data-m="0"]').getBoundingClientRect().top -
      document.getElementById('scroller').getBoundingClientRect().top) === 6);
  assert.ok((await gapTo(0)) >= 6);
  assert.deepEqual(errors, []);
});

test('status line, buttons and window controls', async (t) => {
  const failing = () => {
    throw new Error('disk gone');
  };
  const p = await yearView(t, failing, { waitForDraw: false });
  const { page } = p;
  await page.waitForFunction(() => !document.getElementById('status').hidden);
  assert.equal(await page.textContent('#status'), 'Could not load your days. disk gone');
  assert.equal(await page.textContent('#months'), '', 'a failed first load draws nothing');

  p.answer('days', { '2026-02-02': rec(7) });
  await p.emit('days-changed');
  await page.waitForSelector('#months section');
  assert.equal(await page.isHidden('#status'), true);
  assert.equal(await page.locator('#months.enter').count(), 1, 'the first successful load animates');

  p.answer('open_log', () => {
    throw new Error('window gone');
  });
  await page.click('#log-today');
  await page.waitForFunction(() => !document.getElementById('status').hidden);
  assert.equal(await page.textContent('#status'), 'Could not open quick log. window gone');
  p.answer('open_log', null);
  await page.click('#log-today');
  await waitFor(() => p.callsOf('open_log').length === 2);

  await page.click('#min');
  await page.click('#close');
  await waitFor(() => p.windowCalls.length === 2);
  assert.deepEqual(p.windowCalls, ['minimize', 'hide']);
});
