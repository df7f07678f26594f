// The status line that tells a new diary's user what this desktop lets
// Ostrel record and what it does not, in the words of the year view, with
// what the user may still allow there.

import { errorText } from './text.js';

// In the order the start-up line names them. Time per program needs the idle
// time too: without it no second is recorded at all.
const NEEDS = [
  ['screen time', (f) => f.idle],
  ['time per program', (f) => f.idle && f.programs],
  ['a daily snapshot', (f) => f.snapshot],
  ['clicks', (f) => f.clicks],
];

function listed(items, last) {
  if (items.length < 2) return items.join('');
  return `${items.slice(0, -1).join(', ')} ${last} ${items[items.length - 1]}`;
}

const REFUSED = 'You did not allow the daily snapshot, so Ostrel takes none and will not ask again.';

function needsText(facts) {
  const seen = NEEDS.filter(([, sees]) => sees(facts)).map(([what]) => what);
  const unseen = NEEDS.filter(([, sees]) => !sees(facts)).map(([what]) => what);
  const session = String(facts.session);
  if (seen.length === 0)
    return `${session}: this desktop does not let Ostrel record ${listed(unseen, 'or')}.`;
  const records = `${session}: Ostrel records ${listed(seen, 'and')}`;
  if (unseen.length === 0) return `${records}.`;
  return `${records}; this desktop does not let it record ${listed(unseen, 'or')}.`;
}

// facts: { session, idle, programs, snapshot, clicks, snapshot_refused, ... }
// as the backend says.
export function sessionFactsText(facts) {
  return facts.snapshot_refused ? `${needsText(facts)} ${REFUSED}` : needsText(facts);
}

// The two things the user may still allow, each with its button and the
// command it runs; what came of one is said after the line until the next.
const OFFERS = [
  ['session-facts-programs', 'programs_offered', 'count_programs'],
  ['session-facts-snapshot', 'snapshot_offered', 'allow_snapshot'],
];
let answered = '';

function lineText(facts) {
  return answered ? `${sessionFactsText(facts)} ${answered}` : sessionFactsText(facts);
}

// Asked again on each refresh, so a dismissal made elsewhere is followed.
export async function showSessionFacts(line, text) {
  const facts = await shell.invoke('session_facts', {}).catch(() => null);
  const shown = facts !== null && typeof facts === 'object';
  if (shown) text.textContent = lineText(facts);
  for (const [id, offered] of OFFERS) line.querySelector(`#${id}`).hidden = !shown || !facts[offered];
  line.hidden = !shown;
}

export function offerSessionChoices(line, text) {
  for (const [id, , command] of OFFERS) {
    const button = line.querySelector(`#${id}`);
    button.addEventListener('click', async () => {
      button.hidden = true;
      answered = await shell.invoke(command, {}).then(String, errorText);
      await showSessionFacts(line, text);
    });
  }
}

export function dismissSessionFacts(line) {
  line.hidden = true;
  shell.invoke('dismiss_session_facts', {}).catch(() => {});
}
