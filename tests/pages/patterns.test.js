// The patterns dialog of the year view in Chromium, with the real style
// sheets: opened from the header for the year shown, its sections and
// charts in tier colours with their numbers in words, the switch to all
// years, the empty state, and the keys of a modal dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBrowser, openPage } from './harness.js';
import { CASES, fullDays } from './cases.js';
import { keepArtefact } from './style-look.js';
import { tierFor } from '../../ui/tiers.js';

const NOW = '2026-03-14T12:00:00';
const DAYS = fullDays(CASES.panel.days);
const { year: FOUND, few: FEW } = CASES.patterns;
const browser = suiteBrowser();

async function yearView(t, patterns = () => FOUND) {
  const p = await openPage(browser(), 'index.html', {
    now: NOW,
    answers: { days: DAYS, patterns },
    viewport: { width: 1120, height: 760 },
    reducedMotion: 'reduce',
  });
  t.after(() => p.close());
  await p.page.waitForSelector('#months section');
  return p;
}

async function openPatterns(p) {
  await p.page.click('#patterns');
  await p.settled();
}

function read(page) {
  return page.evaluate(() => {
    const box = document.getElementById('patterns-dialog');
    const dialog = box.querySelector('[role="dialog"]');
    const rgb = (e) => getComputedStyle(e).fill;
    return {
      open: !box.hidden,
      name: document.getElementById(dialog.getAttribute('aria-labelledby')).textContent,
      modal: dialog.getAttribute('aria-modal'),
      focusInside: dialog.contains(document.activeElement),
      pressed: [...box.querySelectorAll('.pt-span button')].map((b) => `${b.textContent} ${b.getAttribute('aria-pressed')}`),
      sections: [...box.querySelectorAll('section')].map((s) => document.getElementById(s.getAttribute('aria-labelledby')).textContent),
      texts: [...box.querySelectorAll('.pt-text, .pt-programs li, .pt-empty')].map((e) => e.textContent),
      charts: [...box.querySelectorAll('svg.pt-chart')].map((svg) => ({
        role: svg.getAttribute('role'),
        label: svg.getAttribute('aria-label'),
        bars: [...svg.querySelectorAll('rect')].map((r) => [rgb(r), r.getBoundingClientRect().height]),
        points: [...svg.querySelectorAll('circle')].map((c) => [c.getAttribute('class'), rgb(c), getComputedStyle(c).stroke]),
      })),
      card: getComputedStyle(dialog).backgroundColor,
      notes: [...box.querySelectorAll('.pt-notes p')].map((p) => [p.textContent, getComputedStyle(p).color]),
      muted: getComputedStyle(document.body).getPropertyValue('--mute').trim(),
    };
  });
}

const rgbOf = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

test('the header opens the year shown: five sections, tier-coloured charts with their words', async (t) => {
  const p = await yearView(t);
  const { page, errors } = p;
  assert.deepEqual(
    await page.$eval('#patterns', (b) => [b.parentElement.className, b.className, b.textContent]),
    ['actions', 'secondary', 'Patterns'],
    'in the header, styled as Export…',
  );
  await openPatterns(p);
  assert.deepEqual(p.callsOf('patterns'), [{ year: 2026 }]);
  const got = await read(page);
  assert.equal(got.open, true);
  assert.equal(got.name, 'Patterns');
  assert.equal(got.modal, 'true');
  assert.equal(got.focusInside, true);
  assert.deepEqual(got.pressed, ['2026 true', 'All years false']);
  assert.deepEqual(got.sections, ['Your week', 'Screen time', 'Clicks', 'Programs', 'Over the year']);
  assert.deepEqual(got.texts, [
    FOUND.week.text, FOUND.screen.text, FOUND.clicks.text, FOUND.programs.harder[0].text, FOUND.months.text,
  ]);
  // The program's name came as outside text and stays text.
  assert.ok(got.texts[3].includes('R&D<1>'));

  const [week, screen, clicks, months] = got.charts;
  assert.ok(got.charts.every((c) => c.role === 'img' && c.label), 'every chart is an image with words');
  // Monday first, each bar in its mean's tier, taller for a higher mean.
  assert.deepEqual(week.bars.map(([fill]) => fill), FOUND.week.days.map((d) => rgbOf(tierFor(d.mean).color)));
  assert.ok(week.bars[5][1] > week.bars[3][1], 'Saturday above Thursday');
  assert.ok(week.label.startsWith('Mean rating by weekday. Monday: 6.3 over 9 days; Tuesday: 6.4 over 9 days;'), week.label);
  assert.ok(week.label.includes('Saturday: 8.3 over 9 days'), week.label);
  assert.equal(screen.bars.length, FOUND.screen.bands.length);
  assert.ok(screen.label.includes(`${FOUND.screen.bands[0].label}: `), screen.label);
  assert.equal(clicks.bars.length, FOUND.clicks.bands.length);
  // January and February full, March hollow (three days): ringed in its
  // tier, filled with the card; no point for the months without days.
  const tierRGB = (m) => rgbOf(tierFor(FOUND.months.months[m].mean).color);
  assert.deepEqual(months.points, [
    ['pt-point', tierRGB(0), tierRGB(0)],
    ['pt-point', tierRGB(1), tierRGB(1)],
    ['pt-hollow', got.card, tierRGB(2)],
  ]);
  assert.ok(months.label.includes('March: 9.6 over 3 days; April: no rated days'), months.label);
  assert.ok(months.label.endsWith('Months with fewer than 5 rated days are drawn hollow.'));
  assert.deepEqual(got.notes.map(([text]) => text), FOUND.notes);
  assert.ok(got.notes.every(([, color]) => color === rgbOf(got.muted)), 'the notes are muted');
  await keepArtefact('patterns.png', await page.screenshot());
  assert.deepEqual(errors, []);
});

test('"All years" asks for every year, and the year button back for the year', async (t) => {
  const p = await yearView(t, (args) => (args.year === null ? { ...FEW, year: null, summary: 'all' } : FOUND));
  await openPatterns(p);
  await p.page.click('#pt-all');
  await p.settled();
  assert.deepEqual(p.callsOf('patterns'), [{ year: 2026 }, { year: null }]);
  let got = await read(p.page);
  assert.deepEqual(got.pressed, ['2026 false', 'All years true']);
  assert.deepEqual(got.texts, ['all']);
  await p.page.click('#pt-year');
  await p.settled();
  got = await read(p.page);
  assert.deepEqual(got.pressed, ['2026 true', 'All years false']);
  assert.equal(got.sections.length, 5);
  // The year view moved back a year: the dialog follows the year shown.
  await p.page.keyboard.press('Escape');
  await p.page.click('#prev');
  await openPatterns(p);
  assert.deepEqual(p.callsOf('patterns').at(-1), { year: 2025 });
  assert.deepEqual(p.errors, []);
});

test('too few days give the one line; a failure says why', async (t) => {
  const cases = [
    { name: 'few days', answer: () => FEW, texts: [FEW.summary] },
    {
      name: 'refused',
      answer: () => {
        throw new Error('Ostrel is still starting up. Try again in a moment.');
      },
      texts: ['Could not find the patterns. Ostrel is still starting up. Try again in a moment.'],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const p = await yearView(t, c.answer);
      await openPatterns(p);
      const got = await read(p.page);
      assert.deepEqual(got.texts, c.texts);
      assert.deepEqual(got.sections, []);
      assert.deepEqual(got.charts, []);
      assert.deepEqual(p.errors, []);
    });
  }
});

test('keys: Tab stays inside, Escape closes and gives the focus back to the button', async (t) => {
  const p = await yearView(t);
  const { page } = p;
  await page.focus('#patterns');
  await page.keyboard.press('Enter');
  await p.settled();
  const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.className);
  assert.equal(await focused(), 'pt-dialog');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'pt-year');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'pt-body', 'wraps to the last stop, the findings');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'pt-year', 'wraps to the first stop');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await p.settled();
  assert.deepEqual(p.callsOf('patterns').at(-1), { year: null });
  await page.keyboard.press('Escape');
  assert.equal((await read(page)).open, false);
  assert.equal(await focused(), 'patterns');
  // The close button and a click on the dimmed view close it as well.
  await page.keyboard.press('Enter');
  await p.settled();
  await page.click('#pt-close');
  assert.equal(await focused(), 'patterns');
  await page.keyboard.press('Enter');
  await p.settled();
  await page.mouse.click(5, 5);
  assert.equal((await read(page)).open, false);
  assert.deepEqual(p.errors, []);
});
