// The quick-log card's look in Chromium: its box in the transparent window,
// the scale's dividers, the blending accent, its movements, and a screenshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './harness.js';
import {
  boxOf,
  keepArtefact,
  movingParts,
  pixelRows,
  renderedFamilies,
  styleOf,
} from './style-look.js';

const NOW = '2026-10-14T21:05:00';
const WINDOW = { width: 440, height: 330 };
const RATINGS = 9;

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

async function openCard(options = {}) {
  const p = await openPage(browser, 'log.html', {
    now: NOW,
    answers: { days: {}, set_rating: null },
    viewport: WINDOW,
    ...options,
  });
  await p.page.waitForSelector('#card.enter');
  await p.page.evaluate(async () => {
    await document.fonts.ready;
    await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
  });
  return p;
}

const luma = (row, x) => 0.2126 * row[4 * x] + 0.7152 * row[4 * x + 1] + 0.0722 * row[4 * x + 2];

test('the card sits in the transparent window at 380 by 276', async () => {
  const p = await openCard();
  try {
    const card = await boxOf(p.page, '#card');
    assert.deepEqual(
      [card.x, card.y, card.width, card.height],
      [30, 27, 380, 276],
    );
    const png = await p.page.screenshot({ omitBackground: true });
    const [top, middle] = await pixelRows(browser, png, [10, 160]);
    const alpha = (row, x) => row[4 * x + 3];
    assert.equal(alpha(top, 220), 0, 'above the card the window is see-through');
    assert.equal(alpha(middle, 10), 0, 'beside the card too');
    assert.equal(alpha(middle, 220), 255, 'the card itself is solid');
    await keepArtefact('log-card.png', png);

    const drawn = await renderedFamilies(p.page, ['.q', '#date', '#num', '#tier', '#cancel', '.hints span']);
    for (const [sel, families] of Object.entries(drawn)) {
      assert.ok(families.length === 1 && families[0].startsWith('Hanken Grotesk'), `${sel}: ${families}`);
    }
  } finally {
    await p.close();
  }
});

test('the track shows a dark divider at each whole rating from 2 to 10', async () => {
  const p = await openCard();
  try {
    // Only the track is under test; the shade and knob would cover half of it.
    await p.page.evaluate(() => {
      for (const id of ['dim', 'knob']) document.getElementById(id).style.visibility = 'hidden';
    });
    const track = p.page.locator('#track');
    const { width } = await track.boundingBox();
    const [row] = await pixelRows(browser, await track.screenshot(), [3]);
    const columns = row.length / 4;
    assert.equal(columns, Math.round(width));

    // A divider is a dip: darker than the columns two to either side (the
    // track's end has only a left side). A tier band's edge is a step, not a
    // dip. There must be one per rating step and nowhere else.
    const darker = (x, y) => y < 0 || y >= columns || luma(row, x) < luma(row, y) * 0.92;
    const dividers = [];
    for (let x = 2; x < columns; x++) {
      if (darker(x, x - 2) && darker(x, x + 2)) dividers.push(x);
    }
    const expected = Array.from({ length: RATINGS }, (_, k) => ((k + 1) * width) / RATINGS);
    assert.equal(dividers.length, RATINGS, `dark columns at ${dividers}`);
    dividers.forEach((x, k) => {
      assert.ok(Math.abs(x + 1 - expected[k]) <= 1, `divider ${k + 2} at ${x}, not ${expected[k]}`);
    });
  } finally {
    await p.close();
  }
});

test('movement: arrival, settling and the blending accent, none under reduced motion', async () => {
  const cases = [
    { motion: 'no-preference', arrive: 'arrive', settle: 'settle', blends: true },
    { motion: 'reduce', arrive: 'none', settle: 'none', blends: false },
  ];
  for (const c of cases) {
    const p = await openCard({ reducedMotion: c.motion });
    const { page } = p;
    try {
      await page.evaluate(() => {
        const card = document.getElementById('card');
        card.classList.remove('enter');
        void card.offsetWidth;
        card.classList.add('enter');
      });
      assert.equal((await styleOf(page, '#card', ['animation-name']))['animation-name'], c.arrive);
      if (!c.blends) assert.deepEqual(await movingParts(page), []);

      // 7.0 is "Great"; one step down is "Good", another tier colour.
      const before = (await styleOf(page, '#num', ['color'])).color;
      await page.keyboard.press('ArrowLeft');
      const blending = await page.evaluate(() =>
        document
          .getElementById('card')
          .getAnimations()
          .filter((a) => a.transitionProperty === '--c')
          .map((a) => a.effect.getTiming().duration),
      );
      assert.deepEqual(blending, c.blends ? [400] : [], c.motion);
      if (!c.blends) {
        assert.notEqual((await styleOf(page, '#num', ['color'])).color, before, 'changed at once');
      }

      await page.keyboard.press('5');
      await page.waitForSelector('#card.saved');
      const settle = await styleOf(page, '#num', ['animation-name', 'animation-duration']);
      assert.equal(settle['animation-name'], c.settle, c.motion);
      if (c.blends) assert.equal(settle['animation-duration'], '0.6s');
    } finally {
      await p.close();
    }
  }
});
