// Helpers the style suites share: computed styles, the fonts a node was
// really drawn with, pixels of a screenshot, and the artefacts folder.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { UI_DIR } from './harness.js';

export const ARTEFACTS = path.resolve(UI_DIR, '../artefacts');

// Computed values of several properties of the first element matching
// `selector`, optionally of one of its pseudo-elements.
export function styleOf(page, selector, props, pseudo = null) {
  return page.evaluate(
    ([sel, names, pse]) => {
      const el = document.querySelector(sel);
      if (!el) throw new Error(`no element ${sel}`);
      const cs = getComputedStyle(el, pse);
      return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n)]));
    },
    [selector, props, pseudo],
  );
}

// Every element and pseudo-element that has an animation or a transition
// of any length, by tag and classes.
export function movingParts(page) {
  return page.evaluate(() => {
    const found = [];
    for (const el of document.querySelectorAll('*')) {
      for (const pseudo of [null, '::before', '::after']) {
        const cs = getComputedStyle(el, pseudo);
        const durations = cs.transitionDuration.split(', ');
        if (cs.animationName !== 'none' || durations.some((d) => d !== '0s')) {
          found.push(`${el.tagName}.${el.className}${pseudo ?? ''}`);
        }
      }
    }
    return found;
  });
}

export function boxOf(page, selector) {
  return page.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
  }, selector);
}

// The families Chromium actually used for the text inside each node, as it
// reports them to its own developer tools: a missing or blocked web font
// shows up here as a system font, not just as a different look.
export async function renderedFamilies(page, selectors) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const result = {};
    for (const selector of selectors) {
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      if (!nodeId) throw new Error(`no element ${selector}`);
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      result[selector] = fonts.map((f) => f.familyName);
    }
    return result;
  } finally {
    await cdp.detach();
  }
}

// Reads pixels of a PNG by drawing it in a blank page of the same browser.
export async function pixelRows(browser, png, rows) {
  const page = await browser.context.newPage();
  try {
    return await page.evaluate(
      async ([data, ys]) => {
        const img = new Image();
        img.src = `data:image/png;base64,${data}`;
        await img.decode();
        const canvas = document.createElement('canvas');
        canvas.width = img.width;
        canvas.height = img.height;
        const ctx = canvas.getContext('2d');
        ctx.drawImage(img, 0, 0);
        return ys.map((y) => Array.from(ctx.getImageData(0, y, img.width, 1).data));
      },
      [png.toString('base64'), rows],
    );
  } finally {
    await page.close();
  }
}

export async function keepArtefact(name, png) {
  await mkdir(ARTEFACTS, { recursive: true });
  await writeFile(path.join(ARTEFACTS, name), png);
}

// Colours as Chromium writes computed values, for comparing with the tokens.
export function rgb(hex) {
  const n = (i) => parseInt(hex.slice(i, i + 2), 16);
  if (hex.length === 9) {
    const alpha = Math.round((n(7) / 255) * 1000) / 1000;
    return `rgba(${n(1)}, ${n(3)}, ${n(5)}, ${alpha})`;
  }
  return `rgb(${n(1)}, ${n(3)}, ${n(5)})`;
}
