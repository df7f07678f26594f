// The year view's look in Chromium: the rules that carry meaning, the fonts
// it is really drawn with, and screenshots kept under artefacts/ to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, ORIGIN } from './harness.js';
import { realisticYear, SNAPSHOT } from './style-data.js';
import { tierFor } from '../../ui/tiers.js';
import { boxOf, keepArtefact, movingParts, pixelRows, renderedFamilies, rgb, styleOf } from './style-look.js';

const NOW = '2026-10-14T15:20:00';
const TODAY = '2026-10-14';
const FLAT = { ink2: '#1d211f', paper: '#eff2e9', cream: '#d4f78a', unrated: '#1b1f1c' };
const LONG_NAME = 'Extraordinarily long application name for a narrow column';

// A realistic year, with a few days fixed for the checks below.
const DAYS = {
  ...realisticYear(2026, TODAY),
  '2026-10-05': { rating: 9.6, clicks: 2210, secs: 9100, apps: { Code: 6000 }, shot: false },
  '2026-10-06': {
    rating: 8.2,
    clicks: 5312,
    secs: 20400,
    apps: { [LONG_NAME]: 9000, Code: 6000, firefox: 3000, Slack: 1500, Spotify: 900 },
    shot: true,
  },
  [TODAY]: { clicks: 812, secs: 3600, apps: { Code: 3600 }, shot: true },
};

const tileOf = (key) => `.tile[data-k="${key}"]`;

let browser;
// One page at rest serves the checks that only look: each starts by moving
// the pointer away and dropping the focus.
let rest;
before(async () => {
  browser = await launch();
  rest = await openYear({ reducedMotion: 'reduce' });
});
after(async () => {
  await rest?.close();
  await browser?.close();
});

async function atRest(width = 1120) {
  const { page } = rest;
  await page.setViewportSize({ width, height: 760 });
  await page.mouse.move(1, 1);
  await page.evaluate(() => document.activeElement?.blur());
  return page;
}

async function openYear(options = {}) {
  const p = await openPage(browser, 'index.html', {
    now: NOW,
    answers: { days: DAYS, shot: SNAPSHOT },
    viewport: { width: 1120, height: 760 },
    ...options,
  });
  await p.page.waitForSelector('.tile.r');
  await settled(p.page);
  return p;
}

// Lets the arrival and any transition run out, and the fonts arrive.
async function settled(page) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
  });
}

async function showTipFor(page, key) {
  await page.locator(tileOf(key)).scrollIntoViewIfNeeded();
  await page.hover(tileOf(key));
  await page.waitForSelector('.tip.on');
  await settled(page);
}

test('month columns: three above 950 pixels, two at 950 and below', async () => {
  const cases = [
    { width: 1120, columns: 3, side: '32px', value: '27px' },
    { width: 951, columns: 3, side: '32px', value: '27px' },
    { width: 950, columns: 2, side: '24px', value: '23px' },
    { width: 760, columns: 2, side: '24px', value: '23px' },
  ];
  for (const c of cases) {
    const page = await atRest(c.width);
    const columns = await page.evaluate(
      () => new Set([...document.querySelectorAll('.month')].map((m) => m.offsetLeft)).size,
    );
    assert.equal(columns, c.columns, `${c.width} px`);
    const top = await styleOf(page, '.top', ['padding-left']);
    const scroller = await styleOf(page, '.scroller', ['padding-right']);
    const value = await styleOf(page, '.stat b', ['font-size']);
    assert.deepEqual(
      [top['padding-left'], scroller['padding-right'], value['font-size']],
      [c.side, c.side, c.value],
      `${c.width} px`,
    );
    const widths = await page.evaluate(() =>
      [...document.querySelectorAll('.month')].map((m) => m.getBoundingClientRect().width),
    );
    assert.ok(Math.max(...widths) - Math.min(...widths) < 0.5, 'columns are equal');
  }
});

test('movement: staggered arrival and tooltip fade, and none under reduced motion', async () => {
  const p = await openPage(browser, 'index.html', {
    now: NOW,
    answers: { days: DAYS },
    viewport: { width: 950, height: 760 },
  });
  try {
    await p.page.waitForSelector('.months.enter .tile.r');
    const month = (m) =>
      styleOf(
        p.page,
        `.month[data-m="${m}"] > *`,
        ['animation-name', 'animation-duration', 'animation-delay', 'animation-fill-mode'],
      );
    assert.deepEqual(await month(0), {
      'animation-name': 'rise',
      'animation-duration': '0.75s',
      'animation-delay': '0.06s',
      'animation-fill-mode': 'both',
    });
    assert.equal((await month(11))['animation-delay'], '0.61s');
    const curve = await styleOf(p.page, '.month > *', ['animation-timing-function']);
    assert.equal(curve['animation-timing-function'], 'cubic-bezier(0.2, 0.7, 0.2, 1)');
    assert.deepEqual(
      await styleOf(p.page, '.tip', ['transition-property', 'transition-duration']),
      { 'transition-property': 'opacity, transform', 'transition-duration': '0.16s, 0.22s' },
    );
    // The view scrolls to the current month as the arrival starts; its head
    // must still be in view once everything has risen.
    await settled(p.page);
    const head = await boxOf(p.page, '.month.current .month-head');
    const area = await boxOf(p.page, '#scroller');
    assert.ok(head.y >= area.y, `head at ${head.y}, area from ${area.y}`);
  } finally {
    await p.close();
  }

  // The view at rest was opened under reduced motion; with the arrival's
  // class in place nothing may move, not even the tooltip.
  const page = await atRest();
  await page.evaluate(() => document.getElementById('months').classList.add('enter'));
  assert.deepEqual(await movingParts(page), []);
  await page.hover(tileOf('2026-10-06'));
  await page.waitForSelector('.tip.on');
  assert.equal((await styleOf(page, '.tip', ['opacity'])).opacity, '1', 'shown at once');
  assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
});

test('tile outlines rank hover over today over the focus ring', async () => {
  const page = await atRest();
  const paper = { color: rgb(FLAT.paper), offset: '1px' };
  const today = { color: rgb(FLAT.cream), offset: '1px' };
  const ring = { color: rgb(FLAT.cream), offset: '4px' };
  const cases = [
    { key: TODAY, focus: false, hover: false, want: today },
    { key: TODAY, focus: true, hover: false, want: today },
    { key: TODAY, focus: false, hover: true, want: paper },
    { key: TODAY, focus: true, hover: true, want: paper },
    { key: '2026-10-06', focus: true, hover: false, want: ring },
    { key: '2026-10-06', focus: true, hover: true, want: paper },
    { key: '2026-10-06', focus: false, hover: true, want: paper },
  ];
  for (const c of cases) {
    const sel = tileOf(c.key);
    await page.mouse.move(1, 1);
    await page.evaluate(() => document.activeElement?.blur());
    if (c.focus) {
      await page.focus(sel);
      assert.ok(await page.$eval(sel, (el) => el.matches(':focus-visible')), 'keyboard focus');
    }
    if (c.hover) await page.hover(sel);
    const got = await styleOf(page, sel, ['outline-color', 'outline-offset', 'outline-width']);
    assert.deepEqual(
      [got['outline-color'], got['outline-offset'], got['outline-width']],
      [c.want.color, c.want.offset, '2px'],
      JSON.stringify(c),
    );
  }
});

test('tiles by class: rated fills, unrated today in cream, top tier plain', async () => {
  const page = await atRest();
  const props = ['color', 'background-color', 'background-image', 'box-shadow'];
  const unratedToday = await styleOf(page, tileOf(TODAY), props);
  assert.deepEqual(unratedToday, {
    color: rgb(FLAT.cream),
    'background-color': rgb(FLAT.unrated),
    'background-image': 'none',
    'box-shadow': 'none',
  });
  // Each rated tile in its own tier's colours, whatever carries them.
  for (const key of ['2026-10-06', '2026-10-05']) {
    const tier = tierFor(DAYS[key].rating);
    const want = {
      color: rgb(tier.ink),
      'background-color': rgb(tier.color),
      'background-image': 'none',
      'box-shadow': 'none',
    };
    assert.deepEqual(await styleOf(page, tileOf(key), props), want, key);
  }
  const peak = tileOf('2026-10-05');
  assert.ok(await page.$eval(peak, (el) => el.classList.contains('peak')));
  assert.equal((await styleOf(page, peak, ['display'], '::after')).display, 'none', 'no sheen');
});

// The contrast of a text's colour with what lies behind it: the grounds of
// its ancestors laid over one another, the text's own alpha over that.
function contrastsOf(page, selector) {
  return page.$$eval(selector, (els) => {
    const parse = (c) => {
      const [r, g, b, a = 1] = c.match(/[\d.]+/g).map(Number);
      return { r, g, b, a };
    };
    const over = (top, under) => ({
      r: top.r * top.a + under.r * (1 - top.a),
      g: top.g * top.a + under.g * (1 - top.a),
      b: top.b * top.a + under.b * (1 - top.a),
      a: 1,
    });
    const channel = (v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    const luminance = (c) => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
    return els.filter((el) => el.textContent.trim() && el.getClientRects().length).map((el) => {
      const grounds = [];
      for (let at = el; at; at = at.parentElement) grounds.push(parse(getComputedStyle(at).backgroundColor));
      const ground = grounds.reverse().reduce((under, top) => over(top, under), { r: 255, g: 255, b: 255, a: 1 });
      const text = over(parse(getComputedStyle(el).color), ground);
      const [hi, lo] = [luminance(text), luminance(ground)].sort((x, y) => y - x);
      return {
        text: el.textContent.trim(),
        size: parseFloat(getComputedStyle(el).fontSize),
        ratio: (hi + 0.05) / (lo + 0.05),
      };
    });
  });
}

test('small muted texts stand out from their ground by 4.5 to 1 at least', async () => {
  const page = await atRest();
  for (const selector of ['.wk', '.dow b', '.legend em', '.ribbon-labels span', '.month-head small', '.bottom > span']) {
    const found = await contrastsOf(page, selector);
    assert.ok(found.length > 0, selector);
    for (const { text, size, ratio } of found) {
      assert.ok(size < 18, `${selector} is small text (${size} px)`);
      assert.ok(ratio >= 4.5, `${selector} "${text}": ${ratio.toFixed(2)} to 1`);
    }
  }
});

test('tooltip picture area and application names', async () => {
  const page = await atRest();
  // A top-tier day without snapshot: a short, plain area, whatever its tier.
  await showTipFor(page, '2026-10-05');
  assert.deepEqual(
    await styleOf(page, '#tip-photo', ['height', 'background-color', 'background-image']),
    { height: '84px', 'background-color': rgb(FLAT.ink2), 'background-image': 'none' },
  );

  await showTipFor(page, '2026-10-06');
  await page.waitForFunction(() => document.getElementById('tip-photo').style.backgroundImage);
  const photo = await styleOf(page, '#tip-photo', ['height', 'background-size']);
  assert.deepEqual(photo, { height: '136px', 'background-size': 'cover' });
  assert.equal((await boxOf(page, '.tip')).width, 292);

  const row = await page.$eval('.names div', (div) => {
    const [, name, dur] = div.children;
    const box = (el) => el.getBoundingClientRect();
    return {
      text: name.textContent,
      cut: name.scrollWidth > name.clientWidth,
      overflow: getComputedStyle(name).textOverflow,
      nameRight: box(name).right,
      durLeft: box(dur).left,
      durRight: box(dur).right,
      rowRight: box(div).right,
    };
  });
  assert.equal(row.text, LONG_NAME);
  assert.ok(row.cut, 'the long name is cut');
  assert.equal(row.overflow, 'ellipsis');
  assert.ok(row.nameRight <= row.durLeft, 'the duration is not covered');
  assert.ok(Math.abs(row.durRight - row.rowRight) < 0.5, 'the duration ends the row');
});

test('texts inside drag regions let the press through to the region', async () => {
  const page = await atRest();
  const cases = [
    { sel: '.wordmark', drag: true },
    { sel: '#year', drag: true },
    { sel: '#tagline', drag: true },
    { sel: '.stat b', drag: true },
    { sel: '.legend em', drag: true },
    { sel: '#log-today', drag: false },
    { sel: '#min', drag: false },
  ];
  for (const c of cases) {
    const hit = await page.$eval(c.sel, (el) => {
      const r = el.getBoundingClientRect();
      const under = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return { region: under.hasAttribute('data-drag-region'), own: el.contains(under) };
    });
    assert.deepEqual(hit, { region: c.drag, own: !c.drag }, c.sel);
  }
});

// The bar as drawn: the run of rows up from the sliver's bottom edge in the
// bar's colour, read from a screenshot of the sliver's first column of
// pixels (a sliver is less than two pixels wide).
async function barOf(page, sel) {
  const box = await boxOf(page, sel);
  const clip = { x: Math.round(box.x), y: Math.round(box.y), width: 1, height: box.height };
  const png = await page.screenshot({ clip });
  const rows = await pixelRows(browser, png, [...Array(Math.round(box.height)).keys()]);
  const colours = rows.map((row) => row.slice(0, 3));
  const bottom = colours.at(-1);
  const height = colours.length - colours.findLastIndex((c) => c.some((v, i) => v !== bottom[i])) - 1;
  return { height, colour: bottom, ground: colours[0] };
}

test('ribbon bars stand on the sliver bottom at their heights, in their colours', async () => {
  const page = await atRest();
  const full = 38;
  const ink = [0x14, 0x17, 0x16];
  const veil = (alpha) => ink.map((v) => v + (255 - v) * alpha);
  const cases = [
    { sel: '.sl[data-k="2026-10-05"]', height: full * (24 + (8.6 / 9) * 76) / 100, colour: '#82c8e5' },
    { sel: '.sl[data-k="2026-10-06"]', height: full * (24 + (7.2 / 9) * 76) / 100, colour: tierFor(8.2).color },
    { sel: `.sl[data-k="${TODAY}"]`, height: full * 0.09, colour: veil(0.14) },
    { sel: '.sl.f', height: full * 0.05, colour: veil(0.07) },
  ];
  assert.equal((await boxOf(page, '.sl')).height, full);
  for (const c of cases) {
    const bar = await barOf(page, c.sel);
    const want = typeof c.colour === 'string' ? [1, 3, 5].map((i) => parseInt(c.colour.slice(i, i + 2), 16)) : c.colour;
    assert.ok(Math.abs(bar.height - c.height) <= 1, `${c.sel}: ${bar.height} rows, not ${c.height}`);
    assert.ok(bar.colour.every((v, i) => Math.abs(v - want[i]) <= 1), `${c.sel}: ${bar.colour} for ${want}`);
    assert.deepEqual(bar.ground, ink, `${c.sel}: above the bar`);
  }
});

test('fonts load from the own origin and draw every text, with screenshots', async () => {
  // Chromium names a variable face by its default instance ("Newsreader 16pt").
  const only = (families, name) => families.length === 1 && families[0].startsWith(name);
  for (const width of [1120, 950]) {
    const p = await openYear({ viewport: { width, height: 760 } });
    try {
      const drawn = await renderedFamilies(p.page, [
        '.wordmark',
        '#year',
        '#tagline',
        '.stat b',
        '.legend em',
        '.ribbon-labels span',
        '.month-head h3',
        '.tile.r',
        '.tile.u',
        '.bottom',
      ]);
      for (const [sel, families] of Object.entries(drawn)) {
        assert.ok(only(families, 'Hanken Grotesk'), `${sel}: ${families}`);
      }
      await keepArtefact(`year-${width}x760.png`, await p.page.screenshot());

      if (width === 1120) {
        await showTipFor(p.page, '2026-10-06');
        await p.page.waitForFunction(() => document.getElementById('tip-photo').style.backgroundImage);
        const tip = await renderedFamilies(p.page, ['.ph-date b', '.score b', '.figs b', '.names span']);
        for (const [sel, families] of Object.entries(tip)) {
          assert.ok(only(families, 'Hanken Grotesk'), `${sel}: ${families}`);
        }
        await keepArtefact('year-tooltip.png', await p.page.screenshot());
      }
    } finally {
      await p.close();
    }
  }

  // The serif face survives only in the empty-state heading.
  const fontRequests = [];
  const record = (response) => {
    if (response.url().endsWith('.woff2')) fontRequests.push(`${response.status()} ${response.url()}`);
  };
  browser.context.on('response', record);
  const empty = await openPage(browser, 'index.html', {
    now: NOW,
    answers: { days: {} },
    reducedMotion: 'reduce',
  });
  try {
    await empty.page.waitForSelector('#empty:not([hidden])');
    await settled(empty.page);
    const heading = (await renderedFamilies(empty.page, ['#empty p']))['#empty p'];
    assert.ok(only(heading, 'Newsreader'), String(heading));
    const faces = await empty.page.evaluate(async () => {
      await Promise.all([...document.fonts].map((f) => f.load()));
      return [...document.fonts].map((f) => `${f.family} ${f.style} ${f.status}`).sort();
    });
    assert.deepEqual(faces, [
      'Hanken Grotesk normal loaded',
      'Newsreader italic loaded',
      'Newsreader normal loaded',
    ]);
    assert.deepEqual(fontRequests.sort(), [
      `200 ${ORIGIN}/fonts/hanken-grotesk-latin-wght-normal.woff2`,
      `200 ${ORIGIN}/fonts/newsreader-latin-wght-italic.woff2`,
      `200 ${ORIGIN}/fonts/newsreader-latin-wght-normal.woff2`,
    ]);
  } finally {
    browser.context.off('response', record);
    await empty.close();
  }
});
