// The day tooltip: one card that follows the pointer over days with data.
import { addLiftRules, parseKey, tierFor } from './tiers.js';
import { APP_COLORS, OTHER_COLOR, appName, fmtDur } from './stats.js';
import { dayFormatter, escapeHTML, oneDecimal } from './text.js';
import { loadShot } from './shots.js';

const CURSOR =
  '<svg viewBox="0 0 16 16" width="13" height="13" aria-hidden="true">' +
  '<path d="M3.2 2.2L12.6 6.8L8.6 8.1L7.1 12.2Z" fill="currentColor"/></svg>';
const CLOCK =
  '<svg viewBox="0 0 16 16" width="13" height="13" aria-hidden="true">' +
  '<circle cx="8" cy="8" r="5.6" fill="none" stroke="currentColor" stroke-width="1.3"/>' +
  '<path d="M8 4.9V8L10.1 9.4" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linecap="round"/></svg>';
const UNRATED_COLOR = '#3a4049';
const UNRATED = 'tip-unrated';
// Made once: a formatter costs far more to build than to use.
const WEEKDAY = dayFormatter({ weekday: 'long' });
const DAY_MONTH = dayFormatter({ day: 'numeric', month: 'long' });
const GROUPED = new Intl.NumberFormat();
const TOP_APPS = APP_COLORS.length;
// Distance from the pointer, and the least gap kept to the window's edges.
const OFFSET_X = 20;
const OFFSET_Y = 18;
const EDGE = 10;

// The rating in its tier's colour (addLiftRules), for the day panel too.
export function scoreHTML(rating, tier) {
  if (tier === null) return '<b class="blank">–</b><i>Not rated</i>';
  return `<b class="lift ${tier.cls}">${oneDecimal(rating)}</b><i>${tier.label}</i>`;
}

// A program's colour by its rank, as a class: the card and the day panel
// each give it its colour in rules of their own.
export function appClass(i) {
  return i < APP_COLORS.length ? `app${i}` : 'app-other';
}

// The day's clicks as a figure after the glyph. A day spent where clicks
// cannot be counted leaves the figure out: its number would read as the
// day's clicks.
export function clicksHTML(rec, glyph = '') {
  if (rec.clicks_counted === false) return '';
  return `<span>${glyph}<b>${GROUPED.format(rec.clicks ?? 0)}</b> clicks</span>`;
}

// Sorting is stable, so equal times keep the record's own order.
export function rankedApps(apps) {
  return Object.entries(apps ?? {}).sort((a, b) => b[1] - a[1]);
}

function appsHTML(apps, known) {
  const total = apps.reduce((sum, [, secs]) => sum + secs, 0);
  if (!(total > 0)) return '';
  const top = apps.slice(0, TOP_APPS);
  const rest = total - top.reduce((sum, [, secs]) => sum + secs, 0);
  let strip = '';
  let names = '';
  top.forEach(([name, secs], i) => {
    strip += `<span class="${appClass(i)}" style="flex:${secs}"></span>`;
    names +=
      `<div><i class="${appClass(i)}"></i>` +
      `<span>${escapeHTML(appName(name, known))}</span><small>${fmtDur(secs)}</small></div>`;
  });
  if (rest > 0) strip += `<span class="${appClass(TOP_APPS)}" style="flex:${rest}"></span>`;
  return `<div class="strip">${strip}</div><div class="names">${names}</div>`;
}

function tipHTML(key, rec, tier, names) {
  const date = parseKey(key);
  const weekday = WEEKDAY(date);
  const dayMonth = DAY_MONTH(date);
  return (
    `<div id="tip-photo" class="photo ${rec.shot === true ? 'has' : 'none'}"><div class="shade"></div>` +
    `<div class="ph-head"><div class="ph-date"><small>${weekday}</small><b>${dayMonth}</b></div>` +
    `<div class="score">${scoreHTML(rec.rating, tier)}</div></div></div>` +
    `<div class="tip-body"><div class="figs">` +
    clicksHTML(rec, CURSOR) +
    `<span>${CLOCK}<b>${fmtDur(rec.secs ?? 0)}</b> on screen</span></div>` +
    `${appsHTML(rankedApps(rec.apps), names)}</div>`
  );
}

// The card's colours, written once: an unrated day's (a rated day's comes
// with its tier's class, see tierRules), the score's and the programs'.
function addColorRules() {
  const rules = document.createElement('style');
  rules.textContent =
    `.${UNRATED}{--c:${UNRATED_COLOR}}` +
    [...APP_COLORS, OTHER_COLOR].map((color, i) => `.tip .${appClass(i)}{background:${color}}`).join('');
  document.head.append(rules);
  addLiftRules();
}

// getNames gives the desktop's names of programs by stored key.
export function createTip(container, getDays, getNames = () => ({})) {
  let key = null;
  // Every day the pointer meets replaces the card's contents, and WebKitGTK
  // keeps memory for the elements replaced under an element whose style
  // attribute is set (the card's place) or declares a custom property, and
  // for a replaced element whose own gives a colour. So the contents go into
  // an element of their own that takes its colour from a class, and none of
  // them has a colour in its style attribute.
  let tone = null;
  addColorRules();
  container.innerHTML = '<div></div>';
  const card = container.firstElementChild;

  function setTone(cls) {
    if (tone !== null) card.classList.remove(tone);
    tone = cls;
    card.classList.add(cls);
  }

  function fill(k) {
    const rec = getDays()[k];
    const tier = tierFor(rec.rating);
    setTone(tier ? tier.cls : UNRATED);
    card.innerHTML = tipHTML(k, rec, tier, getNames());
    if (rec.shot !== true) return;
    const photo = container.querySelector('#tip-photo');
    loadShot(k).then((src) => {
      if (src && photo.isConnected && key === k) photo.style.backgroundImage = `url("${src}")`;
    });
  }

  function place(x, y) {
    const w = container.offsetWidth;
    const h = container.offsetHeight;
    let left = x + OFFSET_X;
    if (left + w > window.innerWidth - EDGE) left = x - w - OFFSET_X;
    let top = y + OFFSET_Y;
    if (top + h > window.innerHeight - EDGE) top = window.innerHeight - h - EDGE;
    container.style.left = `${Math.max(EDGE, left)}px`;
    container.style.top = `${Math.max(EDGE, top)}px`;
  }

  return {
    show(k, x, y) {
      if (k !== key) {
        key = k;
        fill(k);
        container.classList.add('on');
      }
      place(x, y);
    },
    hide() {
      key = null;
      container.classList.remove('on');
    },
    refresh() {
      if (key !== null && getDays()[key] !== undefined) fill(key);
    },
  };
}
