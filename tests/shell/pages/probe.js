// Checks the page can make from inside the web view, each reported as found.
import { greeting } from './helper.js';

const report = (check, value) => shell.invoke('report', { check, value });
const settle = (promise) =>
  promise.then((value) => ({ value }), (error) => ({ error: typeof error === 'string' ? error : `not a string: ${error}` }));

async function main() {
  await report('module', greeting);
  await report('inline script', window.inlineRan === true);
  let evalRan = false;
  try { evalRan = eval('true'); } catch { evalRan = false; }
  await report('eval', evalRan);
  await report('frozen', Object.isFrozen(shell) && Object.isFrozen(shell.window));
  try { shell.invoke = null; } catch { /* strict mode may throw; either way it must stay */ }
  await report('invoke kept', typeof shell.invoke === 'function');

  await report('echo', await settle(shell.invoke('echo', { text: 'é ✓ "quoted"', list: [1, 2.5, null] })));
  await report('no args', await settle(shell.invoke('echo')));
  await report('failure', await settle(shell.invoke('fail', {})));
  await report('unknown', await settle(shell.invoke('nope')));

  const own = await fetch('helper.js');
  await report('headers', {
    status: own.status,
    type: own.headers.get('content-type'),
    policy: own.headers.get('content-security-policy'),
  });
  await report('missing asset', await settle(fetch('absent.js').then((r) => r.status)));
  await report('other origin', await settle(fetch('https://example.invalid/').then((r) => r.status)));

  const event = new Promise((resolve) => shell.listen('ping', resolve));
  await shell.invoke('emit', { n: 42 });
  await report('event', await event);

  // An event for every page comes again only once it differs from the
  // payload the page answered, or the page took its answer back.
  const heard = [];
  const ended = new Promise((resolve) =>
    shell.listen('ping-all', (payload) => (payload === 'end' ? resolve() : heard.push(payload))));
  const sends = [
    ['emit', 1], ['answer', 1], ['emit', 1], ['emit', 2], ['emit', 2],
    ['answer', 2], ['emit', 2], ['emit', 2], ['take back'], ['emit', 2], ['emit', 'end'],
  ];
  for (const [what, n] of sends) {
    if (what === 'emit') await shell.invoke('emit_all', n === 'end' ? n : { n });
    else if (what === 'answer') await shell.answered('ping-all', { n });
    else await shell.answered('ping-all');
  }
  await ended;
  await report('broadcast', heard);

  // Leaving for another origin must be refused: this page keeps running.
  setTimeout(() => report('still here', location.href), 1000);
  location.href = 'https://example.invalid/';
}

main().catch((error) => report('probe failed', String(error)));
