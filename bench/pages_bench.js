// How long the year view takes to draw a full year and the tooltip to fill,
// in headless Chromium with ten years of days, printed as shares of one frame
// at 60 Hz for scale; the draw is judged against the engine's own floor for
// the same markup with the same sheets (bench/pages_draw.js), measured in the
// same run, by the goal in bench/README.md. Two clocks per figure: the page's
// own wall clock, and the renderer main thread's CPU time, which a busy
// machine inflates far less.
import { readFile } from 'node:fs/promises';
import { launch, openPage } from '../tests/pages/harness.js';

const FRAME_MS = 1000 / 60;
// The draw's CPU time over its floor's; bench/README.md states the goal.
const FLOOR_GOAL = 1.2;
const SAMPLES = 21;
const DRAWS_PER_SAMPLE = 4;
const FILLS_PER_SAMPLE = 200;
const YEARS = 10;
const APPS = ['Code', 'firefox', 'msedge', 'WindowsTerminal', 'slack', 'explorer', 'Spotify'];

// A fixed-seed generator, so every run draws the same map.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// Every day of the ten years up to the end of this one, so the shown year is
// full whatever the date. The page keeps the real clock: a fake one would add
// its own cost to every date the draw makes.
function tenYears() {
  const next = random(20261220);
  const days = {};
  const pad = (n) => String(n).padStart(2, '0');
  const last = new Date().getFullYear();
  for (let d = new Date(last - YEARS + 1, 0, 1); d.getFullYear() <= last; d.setDate(d.getDate() + 1)) {
    const apps = {};
    for (const name of APPS) apps[name] = Math.floor(next() * 9000);
    days[`${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`] = {
      rating: Math.round((1 + next() * 9) * 10) / 10,
      clicks: Math.floor(next() * 20000),
      secs: Math.floor(next() * 36000),
      apps,
      shot: true,
    };
  }
  return days;
}

// In the page. A fill is a pointer move onto another day with data, so the
// card is refilled and placed each time.
function fills(count) {
  const tiles = [...document.querySelectorAll('#months [data-k]')].slice(0, 2);
  const boxes = tiles.map((t) => t.getBoundingClientRect());
  const t0 = performance.now();
  for (let i = 0; i < count; i++) {
    const k = i % 2;
    const init = { bubbles: true, clientX: boxes[k].x + 4, clientY: boxes[k].y + 4 };
    tiles[k].dispatchEvent(new PointerEvent('pointermove', init));
  }
  return performance.now() - t0;
}

function frameInterval(frames) {
  return new Promise((resolve) => {
    const stamps = [];
    const tick = (t) => {
      stamps.push(t);
      if (stamps.length <= frames) return requestAnimationFrame(tick);
      const gaps = stamps.slice(1).map((x, i) => x - stamps[i]).sort((a, b) => a - b);
      resolve(gaps[Math.floor(gaps.length / 2)]);
    };
    requestAnimationFrame(tick);
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function sample(page, cdp, [fn, before, after], count) {
  if (before) await page.evaluate(before);
  const threadTime = async () =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;
  const cpu0 = await threadTime();
  const wall = await page.evaluate(fn, count);
  const cpu1 = await threadTime();
  if (after) await page.evaluate(after);
  return { wall: wall / count, cpu: ((cpu1 - cpu0) * 1000) / count };
}

// Several timers sampled in turn, so that each median of one saw the same
// load as the others'.
async function measure(page, cdp, fns, count) {
  for (const fn of fns) await sample(page, cdp, fn, Math.max(2, count / 4));
  const runs = fns.map(() => []);
  for (let i = 0; i < SAMPLES; i++) {
    for (const [k, fn] of fns.entries()) runs[k].push(await sample(page, cdp, fn, count));
  }
  return runs.map((r) => ({ wall: median(r.map((x) => x.wall)), cpu: median(r.map((x) => x.cpu)) }));
}

// Each is passed to the page as source, so each names its timer itself.
// A timer is [run, before, after]: the last two are left out of its clocks.
const drawTimers = [
  [(count) => window.__draw.page(count)],
  [(count) => window.__draw.markup(count)],
  [(count) => window.__draw.markup(count), () => window.__draw.sheets(false), () => window.__draw.sheets(true)],
];

const browser = await launch();
let failed = false;
try {
  const days = tenYears();
  const p = await openPage(browser, 'index.html', {
    answers: { days, shot: 'data:image/jpeg;base64,/9j/AA==' },
    viewport: { width: 1120, height: 800 },
    reducedMotion: 'reduce',
  });
  const { page } = p;
  await page.waitForSelector('#months section');
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');

  await page.evaluate(await readFile(new URL('pages_draw.js', import.meta.url), 'utf8'));
  const [draw, markup, bare] = await measure(page, cdp, drawTimers, DRAWS_PER_SAMPLE);
  const [fill] = await measure(page, cdp, [[fills]], FILLS_PER_SAMPLE);
  const frame = await page.evaluate(frameInterval, 60);
  const tiles = await page.locator('#months .tile:not(.pad)').count();
  const slivers = await page.locator('#ribbon .sl').count();
  if (p.errors.length) throw p.errors[0];

  console.log(
    `ten years of days (${Object.keys(days).length} records); a draw holds ${tiles} tiles and ${slivers} slivers;` +
      ` frame at 60 Hz 16.7 ms, measured here ${frame.toFixed(1)} ms`,
  );
  // The engine's own cost of the markup outgrows a frame's share on a slow
  // machine whatever the page does, so frames only give the figures scale.
  const row = (name, { wall, cpu }) =>
    console.log(
      `${name.padEnd(13)} main-thread CPU ${cpu.toFixed(3).padStart(8)} ms = ${(cpu / FRAME_MS).toFixed(4)} frame;` +
        `  wall ${wall.toFixed(3).padStart(8)} ms = ${(wall / FRAME_MS).toFixed(4)} frame;  for scale`,
    );
  row('full draw', draw);
  row('tooltip fill', fill);
  const floor = (name, f) =>
    console.log(
      `${name.padEnd(13)} main-thread CPU ${f.cpu.toFixed(3).padStart(8)} ms;  wall ${f.wall.toFixed(3).padStart(8)} ms;` +
        `  the draw is ${(draw.cpu / f.cpu).toFixed(2)}x in CPU, ${(draw.wall / f.wall).toFixed(2)}x in wall`,
    );
  floor('same markup', markup);
  floor('  no sheets', bare);
  const ratio = draw.cpu / markup.cpu;
  const ok = ratio <= FLOOR_GOAL;
  failed ||= !ok;
  console.log(
    `the draw over the same markup with the sheets, in CPU: ${ratio.toFixed(2)}x;` +
      ` goal (bench/README.md): ${ok ? 'met' : 'MISSED'}`,
  );
} finally {
  await browser.close();
}
process.exitCode = failed ? 1 : 0;
