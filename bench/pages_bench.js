// How long the year view takes to draw a full year and the tooltip to fill,
// in headless Chromium with ten years of days. Printed against one frame at
// 60 Hz, and against the frame interval this browser measures in the same run.
import { launch, openPage } from '../tests/pages/harness.js';

const FRAME_MS = 1000 / 60;
const DRAW_GOAL = 1 / 4;
const FILL_GOAL = 1 / 50;
const SAMPLES = 31;
const DRAWS_PER_SAMPLE = 5;
const FILLS_PER_SAMPLE = 200;
const NOW = '2026-12-20T12:00:00';
const APPS = ['Code', 'firefox', 'msedge', 'WindowsTerminal', 'slack', 'explorer', 'Spotify'];

// A fixed-seed generator, so every run draws the same map.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function tenYears() {
  const next = random(20261220);
  const days = {};
  for (let d = new Date(2017, 0, 1); d.getFullYear() <= 2026; d.setDate(d.getDate() + 1)) {
    const key = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    const apps = {};
    for (const name of APPS) apps[name] = Math.floor(next() * 9000);
    days[key] = {
      rating: Math.round((1 + next() * 9) * 10) / 10,
      clicks: Math.floor(next() * 20000),
      secs: Math.floor(next() * 36000),
      apps,
      shot: true,
    };
  }
  return days;
}

// Runs in the page: medians of per-operation times over batches, so the
// browser's coarse timer does not decide the figure.
function measure({ samples, draws, fills }) {
  const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const today = document.getElementById('today');
  const drawTimes = [];
  for (let s = 0; s < samples; s++) {
    const t0 = performance.now();
    for (let i = 0; i < draws; i++) {
      today.click();
      void document.body.offsetHeight;
    }
    drawTimes.push((performance.now() - t0) / draws);
  }
  const tiles = [...document.querySelectorAll('#months [data-k]')].slice(0, 2);
  const box = tiles.map((t) => t.getBoundingClientRect());
  const fillTimes = [];
  for (let s = 0; s < samples; s++) {
    const t0 = performance.now();
    for (let i = 0; i < fills; i++) {
      const k = i % 2;
      tiles[k].dispatchEvent(
        new PointerEvent('pointermove', { bubbles: true, clientX: box[k].x + 4, clientY: box[k].y + 4 }),
      );
    }
    fillTimes.push((performance.now() - t0) / fills);
  }
  return { draw: median(drawTimes), fill: median(fillTimes) };
}

function frameInterval(frames) {
  return new Promise((resolve) => {
    const stamps = [];
    const tick = (t) => {
      stamps.push(t);
      if (stamps.length <= frames) requestAnimationFrame(tick);
      else {
        const gaps = stamps.slice(1).map((x, i) => x - stamps[i]).sort((a, b) => a - b);
        resolve(gaps[Math.floor(gaps.length / 2)]);
      }
    };
    requestAnimationFrame(tick);
  });
}

const browser = await launch();
let failed = false;
try {
  const days = tenYears();
  const p = await openPage(browser, 'index.html', {
    now: NOW,
    answers: { days, shot: 'data:image/jpeg;base64,/9j/AA==' },
    viewport: { width: 1120, height: 800 },
    reducedMotion: 'reduce',
  });
  await p.page.waitForSelector('#months section');
  // Warm up the engine and the snapshot cache of the two measured days.
  await p.page.evaluate(measure, { samples: 3, draws: 2, fills: 20 });
  const { draw, fill } = await p.page.evaluate(measure, {
    samples: SAMPLES,
    draws: DRAWS_PER_SAMPLE,
    fills: FILLS_PER_SAMPLE,
  });
  const frame = await p.page.evaluate(frameInterval, 60);
  const tiles = await p.page.locator('#months .tile:not(.pad)').count();
  const slivers = await p.page.locator('#ribbon .sl').count();
  if (p.errors.length) throw p.errors[0];

  const row = (name, ms, goal) => {
    const ratio = ms / FRAME_MS;
    const ok = ratio <= goal;
    failed ||= !ok;
    console.log(
      `${name.padEnd(14)} ${ms.toFixed(3).padStart(8)} ms  = ${ratio.toFixed(4)} of a 16.7 ms frame` +
        `  (${(ms / frame).toFixed(4)} of the measured ${frame.toFixed(1)} ms frame)` +
        `  goal <= ${goal}  ${ok ? 'met' : 'MISSED'}`,
    );
  };
  console.log(`ten years of days (${Object.keys(days).length} records); the shown year: ${tiles} tiles, ${slivers} slivers`);
  row('full draw', draw, DRAW_GOAL);
  row('tooltip fill', fill, FILL_GOAL);
} finally {
  await browser.close();
}
process.exitCode = failed ? 1 : 0;
