// The year's twelve month grids, its four figures and the tier legend as
// markup: drawn alike by the year view and by its picture.
import { TIERS, keyOf, pad2, parseKey, tierFor } from './tiers.js';
import { daysInMonth, hasData, isoWeek } from './stats.js';
import { escapeHTML, oneDecimal } from './text.js';

const MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
];
const DOW_HTML =
  '<div class="dow"><span></span><b>M</b><b>T</b><b>W</b><b>T</b><b>F</b><b>S</b><b>S</b><span></span></div>';
const DASH = '–';
// A pip needs this many rated days of its row within the month.
const PIP_MIN_DAYS = 3;

function fullDate(key) {
  const date = parseKey(key);
  return `${date.getDate()} ${MONTHS[date.getMonth()]} ${date.getFullYear()}`;
}

// `data-k` marks a day with data, which the tooltip describes; `data-d` a day
// up to today without any, which only the day panel opens. A tile's name
// holds the text it shows, which is what a user of voice control says: a
// rated tile shows its rating, an unrated one its day of the month, so its
// name starts with the date written out ("7 January 2026").
function keyAttrs(key, rating, todayKey, attr = 'data-k') {
  const k = escapeHTML(key);
  const name = rating != null ? `${k}, rating ${oneDecimal(rating)}` : `${fullDate(key)}, not rated`;
  const role = key <= todayKey ? ' role="button"' : '';
  return ` ${attr}="${k}"${role} tabindex="0" aria-label="${name}"`;
}

function tileHTML(rec, n, key, todayKey) {
  const r = rec?.rating;
  const now = key === todayKey ? ' now' : '';
  if (r != null) {
    const tier = tierFor(r);
    const peak = tier === TIERS[0] ? ' peak' : '';
    return (
      `<div class="tile r ${tier.cls}${peak}${now}"${keyAttrs(key, r, todayKey)}>${oneDecimal(r)}</div>`
    );
  }
  if (key > todayKey) {
    const attrs = hasData(rec) ? keyAttrs(key, null, todayKey) : '';
    return `<div class="tile f"${attrs}>${n}</div>`;
  }
  const attrs = keyAttrs(key, null, todayKey, hasData(rec) ? 'data-k' : 'data-d');
  return `<div class="tile u${now}"${attrs}>${n}</div>`;
}

function pipHTML(sum, count) {
  if (count < PIP_MIN_DAYS) return '<i></i>';
  return `<i class="pip ${tierFor(sum / count).cls}"></i>`;
}

function monthHTML(days, year, m, now, todayKey) {
  const current = year === now.getFullYear() && m === now.getMonth();
  const lead = (new Date(year, m, 1).getDay() + 6) % 7;
  const count = daysInMonth(year, m);
  const rows = Math.ceil((lead + count) / 7);
  let monthSum = 0;
  let monthCount = 0;
  let weeks = '';
  for (let r = 0; r < rows; r++) {
    const thursday = new Date(year, m, 1 - lead + 7 * r + 3);
    let rowSum = 0;
    let rowCount = 0;
    let cells = '';
    for (let c = 0; c < 7; c++) {
      const n = 7 * r + c - lead + 1;
      if (n < 1 || n > count) {
        cells += '<div class="tile pad"></div>';
        continue;
      }
      const key = keyOf(year, m, n);
      const rec = days[key];
      cells += tileHTML(rec, n, key, todayKey);
      const rating = rec?.rating;
      if (rating != null) {
        rowSum += rating;
        rowCount += 1;
      }
    }
    monthSum += rowSum;
    monthCount += rowCount;
    weeks += `<div class="week"><span class="wk">${isoWeek(thursday)}</span>${cells}${pipHTML(rowSum, rowCount)}</div>`;
  }
  const meta = monthCount > 0 ? `avg ${oneDecimal(monthSum / monthCount)} · ${monthCount} logged` : '';
  return (
    `<section class="month${current ? ' current' : ''}" data-m="${m}">` +
    `<div><div class="month-head"><h3>${MONTHS[m]}${current ? '<em class="here"></em>' : ''}</h3>` +
    `<small>${meta}</small></div>${DOW_HTML}${weeks}</div></section>`
  );
}

// The twelve month sections of `year`, January first.
export function monthsHTML(days, year, todayKey) {
  const now = parseKey(todayKey);
  let html = '';
  for (let m = 0; m < 12; m++) html += monthHTML(days, year, m, now, todayKey);
  return html;
}

// Rounds to the nearest minute, unlike the tooltip's durations.
function durHTML(avgScreen) {
  const minutes = Math.round(Math.round(avgScreen) / 60);
  const h = Math.floor(minutes / 60);
  const mm = minutes % 60;
  if (h !== 0) return `${h}<small>h</small> ${pad2(mm)}<small>m</small>`;
  return `${mm}<small>m</small>`;
}

// tier: the average's, whose lift colour the figure takes from a rule
// written once (see addLiftRules).
function statHTML(value, label, tier = null) {
  const cls = tier ? ` class="lift ${tier.cls}"` : '';
  return `<div class="stat"><b${cls}>${value}</b><span>${label}</span></div>`;
}

// The four figures of yearStats.
export function statsHTML(s) {
  return (
    statHTML(s.logged === 0 ? DASH : s.logged, 'days logged') +
    (s.avg == null
      ? statHTML(DASH, 'average')
      : statHTML(oneDecimal(s.avg), 'average', tierFor(s.avg))) +
    statHTML(s.bestRun === 0 ? DASH : `${s.bestRun}<small>d</small>`, 'longest good run') +
    statHTML(s.avgScreen == null ? DASH : durHTML(s.avgScreen), 'daily screen')
  );
}

export function legendHTML() {
  return [...TIERS]
    .reverse()
    .map((t) => `<span class="${t.cls}"><i></i><em>${t.label}</em></span>`)
    .join('');
}
