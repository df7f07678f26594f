// The year in one line: a sliver per day, its height and colour the rating's.
import { keyOf, tierFor } from './tiers.js';
import { daysInMonth, hasData } from './stats.js';
import { escapeHTML, oneDecimal, setMarkup } from './text.js';

const SHORT = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// Percent of the sliver's full height at a rating of 1; 10 reaches 100.
const FLOOR_HEIGHT = 24;
const HEIGHT_SPAN = 76;
// The ratings the pages set, in tenths: each of their heights has a class.
const TENTHS = [10, 100];

const heightOf = (r) => `${oneDecimal(FLOOR_HEIGHT + ((r - 1) / 9) * HEIGHT_SPAN)}%`;

// The lengths a month can have, each sizing a month's group and its name.
const MONTH_DAYS = [28, 31];

// A rule per height, so that slivers carry no style of their own (see
// tierRules), and one per month length for the groups and names.
export function ribbonRules() {
  let rules = '';
  for (let n = TENTHS[0]; n <= TENTHS[1]; n++) rules += `.h${n}{--h:${heightOf(n / 10)}}\n`;
  for (let n = MONTH_DAYS[0]; n <= MONTH_DAYS[1]; n++) rules += `.d${n}{flex:${n}}\n`;
  return rules;
}

// A rating from a hand-edited diary, outside those tenths, keeps its own style.
function heightAttrs(r) {
  const n = Math.round(r * 10);
  if (n / 10 === r && n >= TENTHS[0] && n <= TENTHS[1]) return [` h${n}`, ''];
  return ['', ` style="--h:${heightOf(r)}"`];
}

function sliverHTML(key, rec, todayKey) {
  const now = key === todayKey ? ' now' : '';
  const k = ` data-k="${escapeHTML(key)}"`;
  const r = rec?.rating;
  if (r != null) {
    const [height, style] = heightAttrs(r);
    return `<i class="sl r ${tierFor(r).cls}${height}${now}"${k}${style}></i>`;
  }
  const attrs = hasData(rec) ? k : '';
  if (key > todayKey) return `<i class="sl f"${attrs}></i>`;
  return `<i class="sl u${now}"${attrs}></i>`;
}

export function drawRibbon(ribbon, labels, days, year, todayKey) {
  let slivers = '';
  let names = '';
  for (let m = 0; m < 12; m++) {
    const count = daysInMonth(year, m);
    slivers += `<div class="rm d${count}" data-m="${m}">`;
    for (let n = 1; n <= count; n++) {
      const key = keyOf(year, m, n);
      slivers += sliverHTML(key, days[key], todayKey);
    }
    slivers += '</div>';
    names += `<span class="d${count}" data-m="${m}">${SHORT[m]}</span>`;
  }
  setMarkup(ribbon, slivers);
  setMarkup(labels, names);
}
