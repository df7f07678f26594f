// Screenshots of the year view in Chromium, scene by scene, to tell whether a
// change to the pages' markup or sheets changed what is drawn:
//
//   node bench/pages_shots.js OUT_DIR     PNGs of every scene into OUT_DIR
//   node bench/pages_shots.js --plan      the scenes, their day map and the
//                                         page-side steps, as JSON
//
// bench/pages_shots.py takes the same scenes in WebKitGTK and compares two
// folders of either engine pixel by pixel.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { launch, openPage } from '../tests/pages/harness.js';
import { realisticYear } from '../tests/pages/style-data.js';

const NOW = '2026-10-14T15:20:00';
const TODAY = NOW.slice(0, 10);
const SIZE = { width: 1120, height: 760 };
const SCROLL_STEP = 400;

// Two realistic years, a top-tier day, a day with data ahead of today and one
// before it without a rating: every kind of tile and sliver on screen.
function sceneDays() {
  return {
    ...realisticYear(2025, '2025-12-31', 11),
    ...realisticYear(2026, TODAY),
    '2026-10-05': { rating: 9.6, clicks: 2210, secs: 9100, apps: { Code: 6000 }, shot: false },
    '2026-10-08': { clicks: 40, secs: 600, apps: { Code: 600 }, shot: false },
    '2026-10-20': { clicks: 10, secs: 60, apps: { Code: 60 }, shot: false },
  };
}

// What each scene does in the page before it is taken: "prepare" is run in
// the page first; the pointer and the focus are set by the engine's own
// driver ("hover", "focus": selectors).
const SCENES = [
  { name: 'top' },
  { name: 'hover-sliver', hover: '#ribbon .sl[data-k="2026-10-05"]' },
  { name: 'hover-today', hover: '#ribbon .sl.now' },
  { name: 'hover-tile', hover: '#months .tile[data-k="2026-03-10"]' },
  { name: 'focus-tile', focus: '#months .tile[data-k="2026-02-11"]' },
  { name: 'last-year', click: '#prev' },
];

// In the page: the scroll offsets that show every month once.
const OFFSETS = `(() => {
  const s = document.getElementById('scroller');
  const out = [];
  for (let y = 0; y < s.scrollHeight - s.clientHeight; y += ${SCROLL_STEP}) out.push(y);
  out.push(s.scrollHeight - s.clientHeight);
  return out;
})()`;

// In the page: every animation and transition run out and the fonts in.
const SETTLE = `(async () => {
  await document.fonts.ready;
  await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return true;
})()`;

async function chromium(out) {
  await mkdir(out, { recursive: true });
  const browser = await launch();
  try {
    for (const scene of SCENES) {
      const p = await openPage(browser, 'index.html', { now: NOW, answers: { days: sceneDays() }, viewport: SIZE });
      const { page } = p;
      await page.waitForSelector('#months .tile.r');
      await page.mouse.move(1, 1);
      if (scene.prepare) await page.evaluate(scene.prepare);
      if (scene.click) await page.click(scene.click);
      await page.evaluate(SETTLE);
      const offsets = scene.name === 'top' || scene.click ? await page.evaluate(OFFSETS) : [null];
      for (const [i, y] of offsets.entries()) {
        if (y !== null) await page.evaluate((top) => (document.getElementById('scroller').scrollTop = top), y);
        if (scene.hover) {
          await page.locator(scene.hover).scrollIntoViewIfNeeded();
          await page.hover(scene.hover);
        }
        if (scene.focus) {
          // Scrolled first: a scroll hides the card that the focus shows.
          await page.locator(scene.focus).scrollIntoViewIfNeeded();
          await page.evaluate(SETTLE);
          await page.$eval(scene.focus, (el) => el.focus({ preventScroll: true }));
        }
        await page.evaluate(SETTLE);
        await writeFile(path.join(out, `${scene.name}-${i}.png`), await page.screenshot());
      }
      if (p.errors.length) throw p.errors[0];
      await p.close();
    }
  } finally {
    await browser.close();
  }
}

const plan = () => ({ now: NOW, size: SIZE, days: sceneDays(), scenes: SCENES, offsets: OFFSETS, settle: SETTLE });

if (process.argv[2] === '--plan') process.stdout.write(JSON.stringify(plan()));
else if (process.argv[2]) await chromium(process.argv[2]);
else {
  console.error('usage: pages_shots.js OUT_DIR | --plan');
  process.exitCode = 2;
}
