// The few text rules every page shares: escaping outside text for markup,
// commands in their face, one-decimal numbers, the long date, error values
// as the user sees them, and setting a region's markup.

// A formatter keeps the time zone it was made in, and the system's zone can
// change under a running page (a traveller's laptop); so a day is written
// from its calendar fields in UTC, which no zone moves to another day.
export function dayFormatter(options) {
  const format = new Intl.DateTimeFormat('en-GB', { ...options, timeZone: 'UTC' });
  return (date) => format.format(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()));
}

const LONG_DATE = dayFormatter({ weekday: 'long', day: 'numeric', month: 'long' });

// Today as the pages write it, e.g. "Friday, 13 December".
export function longDate(date) {
  return LONG_DATE(date);
}

// The markup each region was last given. WebKitGTK keeps memory for every
// replaced element whose style attribute declares a custom property, and
// most "days-changed" bring no change to the months or the ribbon, so a
// region given the markup it already holds is left as it is.
const regions = new WeakMap();

export function setMarkup(element, html) {
  if (regions.get(element) === html) return;
  regions.set(element, html);
  element.innerHTML = html;
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

// Attributes are always written in double quotes, so these four suffice.
export function escapeHTML(text) {
  return String(text).replace(/[&<>"]/g, (c) => ENTITIES[c]);
}

// A command to type, quoted in a text, set in the monospace face: in small
// type a proportional face runs the two hyphens of "--log" into a dash. The
// quotes stay, so the text reads as the backend wrote it.
const QUOTED_COMMAND = /"(ostrel(?: [^"]*)?)"/;

export function commandsHTML(text) {
  return String(text)
    .split(QUOTED_COMMAND)
    .map((part, i) => (i % 2 ? `"<code>${escapeHTML(part)}</code>"` : escapeHTML(part)))
    .join('');
}

// True when the exact value of the double x is at least (2n + 1) / 20, the
// midpoint between the tenths n / 10 and (n + 1) / 10. Scaling x by ten in
// floating point can cross that midpoint, so the comparison is done on the
// exact binary mantissa and exponent.
const view = new DataView(new ArrayBuffer(8));

function atOrAboveMidpoint(x, n) {
  view.setFloat64(0, x);
  const hi = view.getUint32(0);
  const lo = view.getUint32(4);
  const biased = (hi >>> 20) & 0x7ff;
  let mantissa = (BigInt(hi & 0xfffff) << 32n) | BigInt(lo);
  if (biased !== 0) mantissa |= 1n << 52n;
  const exponent = (biased === 0 ? 1 : biased) - 1075;
  let left = mantissa * 20n;
  let right = BigInt(2 * n + 1);
  if (exponent >= 0) left <<= BigInt(exponent);
  else right <<= BigInt(-exponent);
  return left >= right;
}

// How far a scaled value must lie from a midpoint before the float result
// can be trusted without the exact check.
const FAST_MARGIN = 1e-6;

// The nearest tenth of the exact double, an exact half going up, written
// with its one decimal always shown: 9 → "9.0", 7.25 → "7.3". Ratings,
// averages and sliver heights are never negative.
export function oneDecimal(x) {
  const scaled = x * 10;
  const below = Math.floor(scaled);
  let tenths;
  if (Math.abs(scaled - below - 0.5) > FAST_MARGIN) {
    tenths = Math.round(scaled);
  } else {
    tenths = atOrAboveMidpoint(x, below) ? below + 1 : below;
  }
  return `${Math.floor(tenths / 10)}.${tenths % 10}`;
}

// The bridge rejects with the command's own text; anything else that ends
// up in a rejection is shown by its message.
export function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}
