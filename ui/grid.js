// The year view: twelve month grids, the ribbon, the figures and the legend,
// redrawn whole from the day map on load, and on "days-changed" and on focus
// when the map or the date moved on; an announcement of the store's revision
// already drawn fetches nothing.
import { addLiftRules, askToday, dayKey, parseKey, tierRules } from './tiers.js';
import { yearStats } from './stats.js';
import { legendHTML, monthsHTML, statsHTML } from './months.js';
import { drawRibbon, ribbonRules } from './ribbon.js';
import { createTip } from './tip.js';
import { createPanel } from './panel.js';
import { dismissSessionFacts, offerSessionChoices, showSessionFacts } from './session.js';
import { commandsHTML, errorText, longDate, setMarkup } from './text.js';

// Made once: a formatter costs far more to build than to use.
const LOAD_FAILED = 'Could not load your days. ';
const LOG_FAILED = 'Could not open quick log. ';
const SET_ASIDE = (kept) =>
  `Your diary file could not be read. It was kept as ${kept}, and a new diary was started.`;
const BACKUP_OFFER = (backup) =>
  ` Restore the days of the backup ${backup}? What was recorded since start is kept.`;
const RESTORE_FAILED = 'Could not restore the backup. ';
const EMPTY_UNHEARD = 'Press “Log today” whenever you want to tell today how it went.';
// Keeps a scrolled-to month's head clear of the scrolling area's top edge.
const SCROLL_MARGIN = 6;
// Only keys of the day-key form name a year; a hand-edited key such as
// "hello" must not move the first year to NaN or to the year 0.
const DAY_KEY = /^(\d{4})-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])$/;
const EARLIEST_YEAR = 1970;
const ARRIVAL_FIRST_MS = 60;
const ARRIVAL_STEP_MS = 50;

const $ = (id) => document.getElementById(id);
const el = {
  scroller: $('scroller'),
  months: $('months'),
  status: $('status'),
  empty: $('empty'),
  stats: $('stats'),
  legend: $('legend'),
  ribbon: $('ribbon'),
  labels: $('ribbon-labels'),
  year: $('year'),
  tagline: $('tagline'),
  prev: $('prev'),
  next: $('next'),
};

// The keys as the page names them where the desktop hears them.
const FOOTER_KEYS = $('log-keys').innerHTML;
const EMPTY_KEYS = $('empty-keys').innerHTML;

let days = {};
// The keys of `days` that name a day, and the earliest year they name, kept
// with the map they came from: the arrows ask for that year at every draw.
let keys = [];
let keysFrom = Infinity;
// Today's key as the backend last named it.
let today = dayKey(new Date());
let year = new Date().getFullYear();
let firstPaint = true;
// What the months on screen were drawn from: the day map's text and today.
let drawnFrom;
// The last announcement answered by a fetch, as its revision and day: the
// map on screen holds at least that revision. Null after a failed fetch.
let held = null;
let appNames = {};
// A restore under way, and what the last one answered.
let restoring = false;
let restoredText = null;
const tip = createTip($('tip'), () => days, () => appNames);
const panel = createPanel($('panel'), {
  getDays: () => days,
  getNames: () => appNames,
  getToday: () => today,
  onDay: followDay,
  onClose: focusTile,
});

// The months arrive one after another, each after its own delay, which a
// rule per month written once gives the section: a style attribute per
// section would keep the engine from sharing resolved styles (see tierRules).
function arrivalRules() {
  let rules = '';
  for (let m = 0; m < 12; m++) {
    rules += `.month[data-m="${m}"]{animation-delay:${ARRIVAL_FIRST_MS + ARRIVAL_STEP_MS * m}ms}\n`;
  }
  return rules;
}

function dayKeysOf(map) {
  return Object.keys(map).filter((k) => {
    const match = DAY_KEY.exec(k);
    return match !== null && Number(match[1]) >= EARLIEST_YEAR;
  });
}

function firstYear(thisYear) {
  return Math.min(keysFrom, thisYear);
}

function yearIsRated(y) {
  const prefix = `${y}-`;
  return keys.some((k) => k.startsWith(prefix) && days[k].rating != null);
}

function render(animate) {
  const now = parseKey(today);
  const todayKey = today;
  const offset = el.scroller.scrollTop;
  el.months.classList.toggle('enter', animate);
  setMarkup(el.months, monthsHTML(days, year, todayKey));
  drawRibbon(el.ribbon, el.labels, days, year, todayKey);
  setMarkup(el.stats, statsHTML(yearStats(days, year)));
  const thisYear = now.getFullYear();
  el.year.textContent = String(year);
  el.prev.disabled = year <= firstYear(thisYear);
  el.next.disabled = year >= thisYear;
  el.tagline.textContent =
    year === thisYear ? longDate(now) : 'Looking back';
  el.empty.hidden = yearIsRated(year);
  // Put back once every region is replaced, so the page lays out only once.
  el.scroller.scrollTop = offset;
}

function scrollToMonth(m, smooth) {
  const section = el.months.querySelector(`section[data-m="${m}"]`);
  if (!section) return;
  const top =
    section.getBoundingClientRect().top -
    el.scroller.getBoundingClientRect().top +
    el.scroller.scrollTop -
    SCROLL_MARGIN;
  el.scroller.scrollTo({ top, behavior: smooth ? 'smooth' : 'instant' });
}

function showYear() {
  render(true);
  el.scroller.scrollTop = 0;
  const now = parseKey(today);
  const anyRated = keys.some((k) => days[k].rating != null);
  if (year === now.getFullYear() && anyRated) scrollToMonth(now.getMonth(), false);
}

function showStatus(prefix, error) {
  el.status.textContent = prefix + errorText(error);
  el.status.hidden = false;
}

// The desktop's names for the programs of the day map, asked again with each
// new map; without them the tooltip names programs by its own table.
async function refreshNames() {
  const names = await shell.invoke('app_names', {}).catch(() => null);
  if (names === null || typeof names !== 'object') return;
  appNames = names;
  tip.refresh();
  panel.refresh();
}

// Where the desktop cannot hear Ctrl+Shift+Q the backend says how to bind
// "ostrel --log" to a key instead: the footer shows that in place of the
// keys, and the empty year's invitation names the button rather than a key
// that does nothing. The backend's answer is the one fact both follow.
async function showShortcutHint() {
  const hint = await shell.invoke('shortcut_hint', {}).catch(() => undefined);
  if (hint === undefined) return;
  const heard = typeof hint !== 'string';
  setMarkup($('log-keys'), heard ? FOOTER_KEYS : commandsHTML(hint));
  setMarkup($('empty-keys'), heard ? EMPTY_KEYS : EMPTY_UNHEARD);
}

// A diary file that could not be read was set aside at start; the note says
// where it was kept until the user dismisses it.
// It offers the newest backup that reads until it is restored.
async function showDiaryNotice() {
  if (restoring) return;
  const notice = await shell.invoke('diary_notice', {}).catch(() => null);
  const kept = typeof notice?.kept === 'string' ? notice.kept : null;
  const backup = typeof notice?.backup === 'string' ? notice.backup : null;
  if (kept && !restoredText) {
    $('notice-text').textContent = SET_ASIDE(kept) + (backup ? BACKUP_OFFER(backup) : '');
  }
  $('notice-restore').hidden = !backup;
  $('notice').hidden = !kept;
}

// The answer stays in the notice until it is dismissed; the days come back
// with the "days-changed" that the restore sends.
async function restoreBackup() {
  restoring = true;
  $('notice-restore').hidden = true;
  try {
    restoredText = await shell.invoke('restore_backup', {});
    $('notice-text').textContent = restoredText;
  } catch (error) {
    $('notice-text').textContent = RESTORE_FAILED + errorText(error);
  } finally {
    restoring = false;
  }
}

function dismissDiaryNotice() {
  $('notice').hidden = true;
  shell.invoke('dismiss_diary_notice', {}).catch(() => {});
}

// An announcement's revision and day, null for one without a revision; a
// day it does not name is the page's own.
function announced(payload) {
  if (typeof payload?.revision !== 'number') return null;
  const day = typeof payload.day === 'string' ? payload.day : dayKey(new Date());
  return `${payload.revision} ${day}`;
}

// payload: that of the announcement that asked for this refresh, if any.
async function refresh(payload = null) {
  let map;
  try {
    [map, today] = await Promise.all([shell.invoke('days', {}), askToday()]);
  } catch (error) {
    // Until a fetch succeeds every announcement is worth another try.
    held = null;
    shell.answered('days-changed').catch(() => {});
    showStatus(LOAD_FAILED, error);
    return;
  }
  el.status.hidden = true;
  showShortcutHint();
  showDiaryNotice();
  showSessionFacts($('session-facts'), $('session-facts-text'));
  // The tracker announces a change every half minute even while nobody is
  // at the computer; fetching and redrawing the same months would be all
  // the work the app does at rest. A fetch without an announcement holds at
  // least the revision last answered, which stays answered.
  const key = announced(payload);
  if (key !== null) {
    held = key;
    shell.answered('days-changed', payload).catch(() => {});
  }
  const source = JSON.stringify(map ?? {}) + today;
  if (source === drawnFrom) return;
  drawnFrom = source;
  refreshNames();
  days = map ?? {};
  keys = dayKeysOf(days);
  keysFrom = keys.reduce((first, k) => Math.min(first, Number(k.slice(0, 4))), Infinity);
  if (firstPaint) {
    firstPaint = false;
    year = parseKey(today).getFullYear();
    showYear();
  } else {
    render(false);
    tip.refresh();
    panel.refresh();
  }
}

// An announcement of the revision already on screen, on the same day, has
// nothing new to draw: at rest that is every announcement, and the map is
// not fetched for it. The backend keeps such announcements back once the
// page has answered them, so at rest the page is not even woken.
function onDaysChanged(payload) {
  const key = announced(payload);
  if (key !== null && held === key) return;
  refresh(payload);
}

function keyUnder(target) {
  return target instanceof Element ? target.closest('[data-k]')?.dataset.k : undefined;
}

function followPointer(event) {
  const key = keyUnder(event.target);
  if (key === undefined) tip.hide();
  else tip.show(key, event.clientX, event.clientY);
}

function wireTooltip() {
  for (const area of [el.months, el.ribbon]) {
    area.addEventListener('pointermove', followPointer);
    area.addEventListener('pointerleave', () => tip.hide());
  }
  el.months.addEventListener('focusin', (event) => {
    const tile = event.target;
    if (!(tile instanceof Element) || !tile.hasAttribute('data-k')) return;
    const rect = tile.getBoundingClientRect();
    tip.show(tile.dataset.k, rect.right, rect.top);
  });
  el.months.addEventListener('focusout', () => tip.hide());
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') tip.hide();
  });
  el.scroller.addEventListener('scroll', () => tip.hide());
  // The card stays where it was placed; a new layout moves the tiles under it.
  window.addEventListener('resize', () => tip.hide());
}

// The panel follows its day into another year.
function followDay(k) {
  const y = Number(k.slice(0, 4));
  if (y === year) return;
  year = y;
  render(false);
}

function focusTile(k) {
  el.months.querySelector(`[data-k="${k}"], [data-d="${k}"]`)?.focus();
}

function openDay(target) {
  const tile = target instanceof Element ? target.closest('.tile[data-k], .tile[data-d]') : null;
  const key = tile?.dataset.k ?? tile?.dataset.d;
  if (key === undefined || key > today) return false;
  tip.hide();
  panel.open(key);
  return true;
}

function wirePanel() {
  el.months.addEventListener('click', (event) => openDay(event.target));
  el.months.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    if (openDay(event.target)) event.preventDefault();
  });
}

function wireRibbonClicks() {
  const toMonth = (event) => {
    const group = event.target instanceof Element ? event.target.closest('[data-m]') : null;
    if (group) scrollToMonth(Number(group.dataset.m), true);
  };
  el.ribbon.addEventListener('click', toMonth);
  el.labels.addEventListener('click', toMonth);
}

function wireButtons() {
  el.prev.addEventListener('click', () => {
    year -= 1;
    showYear();
  });
  el.next.addEventListener('click', () => {
    year += 1;
    showYear();
  });
  $('min').addEventListener('click', () => shell.window.minimize());
  $('close').addEventListener('click', () => shell.window.hide());
  $('notice-dismiss').addEventListener('click', dismissDiaryNotice);
  $('notice-restore').addEventListener('click', restoreBackup);
  $('session-facts-dismiss').addEventListener('click', () => dismissSessionFacts($('session-facts')));
  offerSessionChoices($('session-facts'), $('session-facts-text'));
  $('log-today').addEventListener('click', async () => {
    try {
      await shell.invoke('open_log', {});
    } catch (error) {
      showStatus(LOG_FAILED, error);
    }
  });
  $('today').addEventListener('click', () => {
    const now = parseKey(today);
    year = now.getFullYear();
    render(false);
    scrollToMonth(now.getMonth(), true);
  });
}

const rules = document.createElement('style');
rules.textContent = `${tierRules()}\n${ribbonRules()}\n${arrivalRules()}`;
document.head.append(rules);
addLiftRules();
el.legend.innerHTML = legendHTML();
wireTooltip();
wirePanel();
wireRibbonClicks();
wireButtons();
shell.listen('days-changed', onDaysChanged);
window.addEventListener('focus', () => refresh());
refresh();
