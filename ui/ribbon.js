// The year in one line: a sliver per day, its height and colour the rating's.
import { dayKey, tierFor } from './tiers.js';
import { daysInMonth, hasData } from './stats.js';
import { escapeHTML, oneDecimal } from './text.js';

const SHORT = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// Percent of the sliver's full height at a rating of 1; 10 reaches 100.
const FLOOR_HEIGHT = 24;
const HEIGHT_SPAN = 76;

function sliverHTML(key, rec, todayKey) {
  const now = key === todayKey ? ' now' : '';
  const k = ` data-k="${escapeHTML(key)}"`;
  const r = rec?.rating;
  if (r != null) {
    const h = oneDecimal(FLOOR_HEIGHT + ((r - 1) / 9) * HEIGHT_SPAN);
    return `<i class="sl r${now}"${k} style="--h:${h}%;--c:${tierFor(r).color}"></i>`;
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
    slivers += `<div class="rm" data-m="${m}" style="flex:${count}">`;
    for (let n = 1; n <= count; n++) {
      const key = dayKey(new Date(year, m, n));
      slivers += sliverHTML(key, days[key], todayKey);
    }
    slivers += '</div>';
    names += `<span data-m="${m}" style="flex:${count}">${SHORT[m]}</span>`;
  }
  ribbon.innerHTML = slivers;
  labels.innerHTML = names;
}
