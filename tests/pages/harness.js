// Runs the pages in Debian's Chromium, served from a test origin under the
// same content security policy as the app, with a stub of the `shell` bridge
// that the test drives.
//
//   import { launch, openPage } from './harness.js';
//   const browser = await launch();               // once per file (or, in a test
//                                                 // file, suiteBrowser() below)
//   const p = await openPage(browser, 'index.html', {
//     now: '2026-03-14T12:00:00',  // local time in TIME_ZONE; Date stays there,
//                                  // timers still run (p.page.clock to move it)
//     answers: { days: {...} },                   // answers by command name, as for p.answer
//     viewport: { width: 1200, height: 800 },
//     reducedMotion: 'reduce',                    // optional media emulation
//     fakeTimers: true,  // Date and timers on Playwright's clock from `now`:
//                        // time flows until p.page.clock.pauseAt(), then runFor()
//     files: { 'probe.html': '<!doctype html>…' },// served beside ui/, same CSP
//   });
//   p.answer('shot', (args) => ...);              // or per call: return a value,
//                                                 // a Promise, or throw to reject
//   p.calls              // [{ name, args }] in order of invocation
//   p.callsOf('shot')    // args of every `shot` call
//   await p.emit('days-changed', payload)         // runs the page's listeners
//   await p.settled()    // every bridge call so far answered and handled
//   p.windowCalls        // ['minimize', 'hide', ...]
//   p.answered           // [[event, payload], [event] (taken back), ...]
//   p.page, p.errors     // the Playwright page; uncaught page errors
//   await p.close();
//   await browser.close();
//
// `waitFor(() => p.calls.length > 1)` polls a node-side condition.
// `deferred()` gives a { promise, resolve, reject } to return from an answer
// when a test needs to hold a request open. A rejection's reason reaches the
// page as a plain text, the way the real bridge rejects with its error text.
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const CHROMIUM = process.env.OSTREL_CHROMIUM || '/usr/bin/chromium';
// Node and the page share one zone, so a `now` given as local text names the
// same instant on both sides.
export const TIME_ZONE = process.env.OSTREL_TEST_TZ || 'Europe/London';
process.env.TZ = TIME_ZONE;
export const ORIGIN = 'http://ostrel.test';
export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui');
export const CSP =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; " +
  "font-src 'self'; connect-src 'self'";

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
};

// The stub shell, frozen like the real one. Calls cross to node through one
// exposed binding; events come back through window.__ostrelEmit.
function installStubShell() {
  const listeners = new Map();
  const pending = new Set();
  const invoke = (name, args) => {
    const call = window.__ostrelInvoke(name, args ?? {}).then((answer) => {
      if ('error' in answer) throw answer.error;
      return answer.value;
    });
    pending.add(call);
    const done = () => pending.delete(call);
    call.then(done, done);
    return call;
  };
  // Resolves once every call made so far is answered. The page's own
  // continuation of a call was queued before this one, so it has run too.
  window.__ostrelSettled = async () => {
    while (pending.size > 0) await Promise.allSettled([...pending]);
  };
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(event).add(entry);
    return () => listeners.get(event).delete(entry);
  };
  window.__ostrelEmit = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler(payload);
  };
  const answered = (event, payload) =>
    window.__ostrelAnswered(String(event), payload === undefined ? null : JSON.stringify(payload))
      .then(() => undefined);
  const win = Object.freeze({
    minimize: () => window.__ostrelWindow('minimize').then(() => undefined),
    hide: () => window.__ostrelWindow('hide').then(() => undefined),
  });
  Object.defineProperty(window, 'shell', {
    value: Object.freeze({ invoke, listen, answered, window: win }),
    enumerable: true,
  });
}

export async function launch() {
  const userDataDir = await mkdtemp(path.join(tmpdir(), 'ostrel-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1200, height: 800 },
    // Fixed so that digit grouping and local days read the same everywhere.
    locale: 'en-US',
    timezoneId: TIME_ZONE,
  });
  // The persistent context opens a blank page of its own; it is not used.
  for (const p of context.pages()) await p.close();
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      await rm(userDataDir, { recursive: true, force: true });
    },
  };
}

// Polls a node-side condition, for effects that cross the bridge
// asynchronously (recorded calls, window operations).
export async function waitFor(condition, { timeout = 5000, interval = 10 } = {}) {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`condition not met within ${timeout} ms`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// One browser for a test file: launched before its first test, closed after
// its last. Returns a getter, since the browser exists only once launched.
export function suiteBrowser() {
  let browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });
  return () => browser;
}

export function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

async function serve(route, extraFiles) {
  const url = new URL(route.request().url());
  const rel = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
  const file = path.resolve(UI_DIR, rel);
  const headers = (name) => ({
    'content-type': CONTENT_TYPES[path.extname(name)] ?? 'application/octet-stream',
    'content-security-policy': CSP,
  });
  if (Object.hasOwn(extraFiles, rel)) {
    return route.fulfill({ status: 200, body: extraFiles[rel], headers: headers(rel) });
  }
  if (!file.startsWith(UI_DIR + path.sep)) return route.fulfill({ status: 403, body: '' });
  try {
    return route.fulfill({ status: 200, body: await readFile(file), headers: headers(file) });
  } catch {
    return route.fulfill({ status: 404, body: '' });
  }
}

export async function openPage(browser, file, options = {}) {
  const {
    now,
    answers = {},
    files = {},
    viewport = { width: 1200, height: 800 },
    reducedMotion,
    fakeTimers = false,
  } = options;
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  if (reducedMotion) await page.emulateMedia({ reducedMotion });

  const asHandler = (answer) => (typeof answer === 'function' ? answer : () => answer);
  const handlers = new Map(Object.entries(answers).map(([k, v]) => [k, asHandler(v)]));
  const stub = {
    page,
    calls: [],
    windowCalls: [],
    answered: [],
    errors: [],
    answer(name, handler) {
      handlers.set(name, asHandler(handler));
    },
    callsOf(name) {
      return this.calls.filter((c) => c.name === name).map((c) => c.args);
    },
    async emit(event, payload) {
      await page.evaluate(([e, p]) => window.__ostrelEmit(e, p), [event, payload]);
    },
    async settled() {
      await page.evaluate(() => window.__ostrelSettled());
    },
    async close() {
      await page.close().catch(() => {});
    },
  };

  page.on('pageerror', (err) => stub.errors.push(err));
  await page.exposeFunction('__ostrelInvoke', async (name, args) => {
    stub.calls.push({ name, args });
    const handler = handlers.get(name);
    if (!handler) return { error: `no answer for ${name}` };
    try {
      return { value: (await handler(args)) ?? null };
    } catch (err) {
      return { error: err instanceof Error ? err.message : String(err) };
    }
  });
  await page.exposeFunction('__ostrelWindow', (op) => {
    stub.windowCalls.push(op);
  });
  await page.exposeFunction('__ostrelAnswered', (event, text) => {
    stub.answered.push(text === null ? [event] : [event, JSON.parse(text)]);
  });
  await page.addInitScript(installStubShell);
  if (fakeTimers) await page.clock.install(now === undefined ? {} : { time: new Date(now) });
  else if (now !== undefined) await page.clock.setFixedTime(new Date(now));
  await page.route(`${ORIGIN}/**`, (route) => serve(route, files));
  await page.goto(`${ORIGIN}/${file}`);
  return stub;
}
