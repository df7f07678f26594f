// The rating tiers, the rules that give them their colours, and the day
// keys, shared by both pages.

// Each tier's class names its colours for the sheets (see tierRules).
export const TIERS = [
  { min: 9.5, label: 'Perfect', color: '#82c8e5', lift: '#82c8e5', ink: '#142b35' },
  { min: 8.5, label: 'Excellent', color: '#7bc5a1', lift: '#7bc5a1', ink: '#153426' },
  { min: 7.0, label: 'Great', color: '#c2dc82', lift: '#c2dc82', ink: '#293516' },
  { min: 5.5, label: 'Good', color: '#e2cc86', lift: '#e2cc86', ink: '#352c16' },
  { min: 4.0, label: 'Regular', color: '#daa16e', lift: '#daa16e', ink: '#392518' },
  { min: 2.5, label: 'Bad', color: '#d68b83', lift: '#d68b83', ink: '#391d1c' },
  { min: 0, label: 'Write-off', color: '#a69bc5', lift: '#a69bc5', ink: '#292337' },
].map((t) => ({ ...t, cls: `tier-${t.label.toLowerCase()}` }));

// A rule per tier giving its colours to whatever carries its class: written
// once, where a style attribute per element would keep the engine from
// sharing one element's style with the next.
export function tierRules() {
  return TIERS.map((t) => `.${t.cls}{--c:${t.color};--t:${t.ink}}`).join('\n');
}

// The tier colours of `lift` text, which the card, the day panel and the
// yearly average share: written into the page once, by whichever comes first.
let liftRulesAdded = false;
export function addLiftRules() {
  if (liftRulesAdded) return;
  liftRulesAdded = true;
  const rules = document.createElement('style');
  rules.textContent = TIERS.map((t) => `.lift.${t.cls}{color:${t.lift}}`).join('');
  document.head.append(rules);
}

// Averages are looked up unrounded, so 8.46 is "Great" although it reads 8.5.
export function tierFor(r) {
  if (r == null) return null;
  return TIERS.find((t) => t.min <= r) ?? null;
}

export function pad2(n) {
  const text = String(n);
  return text.length === 1 ? `0${text}` : text;
}

// Fixed widths make text order equal calendar order, which the pages rely on
// to tell future days from past ones.
export function dayKey(d) {
  return keyOf(d.getFullYear(), d.getMonth(), d.getDate());
}

// The key of day n of month m (0 to 11) of a year, for a day that exists:
// a draw names every day of a year, and a Date per day costs it more than
// the text.
export function keyOf(year, m, n) {
  return `${year}-${pad2(m + 1)}-${pad2(n)}`;
}

// Today's key as the backend names it, the key a rating for today is stored
// under; the page's own clock stands in only when the backend cannot say.
export async function askToday() {
  const key = await shell.invoke('today', {}).catch(() => null);
  return typeof key === 'string' ? key : dayKey(new Date());
}

export function parseKey(k) {
  return new Date(Number(k.slice(0, 4)), Number(k.slice(5, 7)) - 1, Number(k.slice(8, 10)));
}
