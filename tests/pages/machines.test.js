// The Machines dialog of the year view in Chromium: opened from its button
// as a named modal dialog filled from the backend, saving the share, Escape
// closing it with the focus back on the button; and the day panel showing
// each machine's part of a day only when more than one machine has it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBrowser, openPage, waitFor } from './harness.js';
import { fullDays } from './cases.js';

const NOW = '2026-03-14T12:00:00';
const DAYS = fullDays({ '2026-03-10': { rating: 7, clicks: 30, secs: 5400, shot: true } });
const DESK = 'a'.repeat(32);
const LAPTOP = 'b'.repeat(32);
const SHARED = {
  folder: '/home/me/Sync/ostrel',
  folder_ok: true,
  this: { id: DESK, name: 'desk', share_shots: false },
  machines: [
    { id: DESK, name: 'desk', days: 120, last_written: Date.parse('2026-03-14T11:58:00'), this: true },
    { id: LAPTOP, name: 'laptop <b>', days: 3, last_written: Date.parse('2026-03-13T21:05:00'), this: false },
  ],
  problems: ['"old" (cccccccc): days.json is damaged or partly written; skipped'],
  notice: null,
};
const picture =
  'data:image/svg+xml,' +
  encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="36"><rect width="64" height="36"/></svg>');

const browser = suiteBrowser();

async function yearView(t, answers = {}) {
  const p = await openPage(browser(), 'index.html', {
    now: NOW,
    answers: { days: DAYS, machines: SHARED, shot: picture, ...answers },
    viewport: { width: 1120, height: 760 },
    reducedMotion: 'reduce',
  });
  t.after(() => p.close());
  await p.page.waitForSelector('#months section');
  return p;
}

const read = (page) =>
  page.evaluate(() => {
    const box = document.getElementById('machines-dialog');
    const dialog = box.querySelector('[role="dialog"]');
    const $ = (id) => document.getElementById(id);
    return {
      open: !box.hidden,
      name: $(dialog.getAttribute('aria-labelledby')).textContent,
      modal: dialog.getAttribute('aria-modal'),
      focusInside: dialog.contains(document.activeElement),
      share: $('machines-share').checked,
      folder: $('machines-folder').value,
      folderEnabled: !$('machines-folder').disabled,
      machineName: $('machines-name').value,
      shots: $('machines-shots').checked,
      labels: [...dialog.querySelectorAll('label')].map((l) => l.textContent.trim()),
      problems: [...dialog.querySelectorAll('#machines-problems li')].map((li) => li.textContent),
      machines: [...dialog.querySelectorAll('#machines-list li')].map((li) => li.textContent),
      status: $('machines-status').textContent,
      notice: $('machines-notice').hidden ? null : $('machines-notice').textContent,
    };
  });

const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? null);

test('the dialog opens named and modal, filled with the share and the machines seen', async (t) => {
  const { page, errors } = await yearView(t);
  const actions = await page.$$eval('.actions button', (b) => b.map((e) => [e.id, e.className, e.textContent]));
  assert.ok(actions.some(([id, cls, text]) => id === 'machines' && cls === 'secondary' && text === 'Machines…'));
  await page.locator('#machines').click();
  await page.waitForFunction(() => document.querySelectorAll('#machines-list li').length === 2);
  const got = await read(page);
  assert.equal(got.open, true);
  assert.equal(got.name, 'Machines');
  assert.equal(got.modal, 'true');
  assert.equal(got.focusInside, true);
  assert.ok(got.labels.includes('Share this diary with my other machines'));
  assert.equal(got.share, true);
  assert.equal(got.folder, '/home/me/Sync/ostrel');
  assert.equal(got.folderEnabled, true);
  assert.equal(got.machineName, 'desk');
  assert.equal(got.shots, false, 'snapshots are not shared unless asked');
  assert.deepEqual(got.machines, [
    'desk (this machine)120 days, last wrote 14 Mar 2026 11:58',
    'laptop <b>3 days, last wrote 13 Mar 2026 21:05',
  ]);
  assert.deepEqual(got.problems, [SHARED.problems[0]]);
  assert.equal(got.notice, null);
  assert.deepEqual(errors, []);
});

test('saving sends the folder, name and snapshots; unticking stops the share', async (t) => {
  const p = await yearView(t, { set_sharing: (args) => ({ ...SHARED, this: { ...SHARED.this, name: args.name } }) });
  const { page } = p;
  await page.locator('#machines').click();
  await page.waitForFunction(() => document.getElementById('machines-name').value === 'desk');
  await page.locator('#machines-name').fill('study');
  await page.locator('#machines-shots').check();
  await page.locator('#machines-save').click();
  await waitFor(() => p.callsOf('set_sharing').length === 1);
  assert.deepEqual(p.callsOf('set_sharing')[0], {
    folder: '/home/me/Sync/ostrel',
    name: 'study',
    share_shots: true,
  });
  await p.settled();
  assert.equal((await read(page)).status, 'Saved.');

  await page.locator('#machines-share').uncheck();
  assert.equal((await read(page)).folderEnabled, false);
  await page.locator('#machines-save').click();
  await waitFor(() => p.callsOf('set_sharing').length === 2);
  assert.equal(p.callsOf('set_sharing')[1].folder, null);
});

test('a share without a folder is not sent, and a refusal is shown', async (t) => {
  const p = await yearView(t, {
    machines: { ...SHARED, folder: null, machines: [SHARED.machines[0]], problems: [] },
    set_sharing: () => {
      throw 'Choose the shared folder by its full path.';
    },
  });
  const { page } = p;
  await page.locator('#machines').click();
  await page.waitForFunction(() => document.getElementById('machines-name').value === 'desk');
  const empty = await read(page);
  assert.equal(empty.share, false);
  assert.equal(empty.folderEnabled, false);
  assert.deepEqual(empty.machines, ['No machine shares this diary yet.']);
  await page.locator('#machines-share').check();
  await page.locator('#machines-save').click();
  assert.equal((await read(page)).status, 'Choose the folder to share through.');
  assert.equal(p.callsOf('set_sharing').length, 0);
  await page.locator('#machines-folder').fill('Sync');
  await page.locator('#machines-save').click();
  await waitFor(() => p.callsOf('set_sharing').length === 1);
  await p.settled();
  assert.equal((await read(page)).status, 'Could not change the sharing: Choose the shared folder by its full path.');
});

test('Escape closes the dialog and gives the focus back to its button; a new id is told', async (t) => {
  const { page } = await yearView(t, { machines: { ...SHARED, notice: 'This machine now shares as 1234abcd.' } });
  await page.locator('#machines').focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('machines-notice').hidden);
  assert.equal((await read(page)).notice, 'This machine now shares as 1234abcd.');
  await page.locator('#machines-name').focus();
  await page.keyboard.press('Escape');
  const got = await read(page);
  assert.equal(got.open, false);
  assert.equal(await focusedId(page), 'machines');
});

test("the day panel shows each machine's figures and shared snapshot only when several have the day", async (t) => {
  const machines = [
    { id: DESK, name: 'desk', this: true, rating: 7, clicks: 20, clicks_counted: true, secs: 3600, apps: {}, shot: false },
    { id: LAPTOP, name: 'laptop', this: false, rating: null, clicks: 10, clicks_counted: false, secs: 1800, apps: {}, shot: true },
  ];
  const p = await yearView(t, { day_machines: ({ day }) => (day === '2026-03-10' ? machines : [machines[0]]) });
  const { page } = p;
  await page.locator('#months [data-k="2026-03-10"]').click();
  await page.waitForFunction(() => !document.getElementById('panel-machines').hidden);
  await p.settled();
  const rows = await page.evaluate(() =>
    [...document.querySelectorAll('#panel-machines li')].map((li) => [
      li.querySelector('b').textContent,
      li.querySelector('span').textContent,
      li.querySelector('img') ? !li.querySelector('img').hidden : null,
    ]),
  );
  assert.deepEqual(rows, [
    ['desk', '20 clicks, 1h 00m on screen', null],
    ['laptop', '30m on screen', true],
  ]);
  assert.ok(p.callsOf('shot').some((args) => args.day === '2026-03-10' && args.machine === LAPTOP));

  await page.keyboard.press('ArrowLeft');
  await p.settled();
  assert.equal(await page.evaluate(() => document.getElementById('panel-machines').hidden), true);
});
