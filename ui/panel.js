// The day panel: one day of the year view in full, as a modal dialog over the
// months: its date, rating, figures, whole snapshot and every program, with a
// way to rate it.
import { addLiftRules, dayKey, parseKey, tierFor } from './tiers.js';
import { APP_COLORS, OTHER_COLOR, appName, fmtDur, hasData } from './stats.js';
import { appClass, clicksHTML, rankedApps, scoreHTML } from './tip.js';
import { loadShot } from './shots.js';
import { showDayMachines } from './day_machines.js';
import { errorText, escapeHTML, longDate } from './text.js';

// Snapshots are stored 640 wide; a larger picture would only be blurred.
const MAX_PICTURE_WIDTH = 640;
// The backend rates no day further back than this.
const YEARS_BACK = 10;
const LOG_FAILED = 'Could not open quick log. ';
const CHEVRON = (d) =>
  `<svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true"><path d="${d}" fill="none" ` +
  'stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"/></svg>';
const CROSS =
  '<svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true"><path d="M1.5 1.5L8.5 8.5M8.5 1.5L1.5 8.5" ' +
  'fill="none" stroke="currentColor" stroke-width="1.2" stroke-linecap="round"/></svg>';

// Between two edges that hand the focus round, Tab and Shift+Tab never leave
// the dialog, whichever keys an engine reports for them.
const SKELETON =
  '<i class="pn-edge" tabindex="0"></i>' +
  '<div class="panel" role="dialog" aria-modal="true" aria-labelledby="panel-date panel-year" tabindex="-1">' +
  '<header class="pn-head"><div class="pn-date ph-date"><small id="panel-year"></small><h2 id="panel-date"></h2></div>' +
  '<div id="panel-score" class="pn-score"></div>' +
  '<div class="pn-nav">' +
  `<button id="panel-prev" type="button" title="Previous day" aria-label="Previous day">${CHEVRON('M6.5 1.5L3 5L6.5 8.5')}</button>` +
  `<button id="panel-next" type="button" title="Next day" aria-label="Next day">${CHEVRON('M3.5 1.5L7 5L3.5 8.5')}</button>` +
  `<button id="panel-close" type="button" title="Close" aria-label="Close">${CROSS}</button>` +
  '</div></header>' +
  '<div class="pn-body">' +
  '<div id="panel-photo" class="pn-photo"><img id="panel-img" alt="" hidden>' +
  '<p class="pn-none">No snapshot of this day</p></div>' +
  '<div class="pn-side"><div id="panel-figs" class="pn-figs"></div>' +
  '<ol id="panel-apps" class="pn-apps"></ol>' +
  '<div id="panel-machines" class="pn-machines" hidden></div>' +
  '<p id="panel-status" class="pn-status" role="status" hidden></p>' +
  '<button id="panel-rate" class="primary" type="button"></button></div>' +
  '</div></div>' +
  '<i class="pn-edge" tabindex="0"></i>';

function figsHTML(rec) {
  if (!hasData(rec)) return '<p>Nothing was recorded on this day.</p>';
  return (
    clicksHTML(rec) +
    `<span><b>${fmtDur(rec.secs ?? 0)}</b> on screen</span>`
  );
}

// Whole per cent, but a program that had any time is never shown as 0 %.
function shareText(secs, total) {
  const share = (secs / total) * 100;
  return share > 0 && share < 1 ? '<1%' : `${Math.round(share)}%`;
}

// Ranked and coloured as the tooltip ranks them: its four colours, then the
// colour the tooltip gives the rest. A row takes its colour from a class and
// its share as the bar's own width: WebKitGTK keeps memory for every replaced
// element whose style attribute declares a custom property, and the rows are
// replaced at every refresh while the panel is open.
function appsHTML(apps, known) {
  const total = apps.reduce((sum, [, secs]) => sum + secs, 0);
  if (!(total > 0)) return '';
  return apps
    .map(([name, secs], i) => {
      const share = shareText(secs, total);
      return (
        `<li class="${appClass(i)}"><i></i>` +
        `<span>${escapeHTML(appName(name, known))}</span><small>${fmtDur(secs)}</small><em>${share}</em>` +
        `<b class="pn-bar" style="width:${(secs / total) * 100}%"></b></li>`
      );
    })
    .join('');
}

// The rows' and the score's colours, written once with the panel.
function addColorRules() {
  const rule = (i, color) => `.pn-apps .${appClass(i)}{--c:${color}}`;
  const rules = document.createElement('style');
  rules.textContent =
    APP_COLORS.map((color, i) => rule(i, color)).join('') + rule(APP_COLORS.length, OTHER_COLOR);
  document.head.append(rules);
  addLiftRules();
}

// The oldest key the backend rates: today's with its year ten less.
function oldestKey(todayKey) {
  return `${Number(todayKey.slice(0, 4)) - YEARS_BACK}${todayKey.slice(4)}`;
}

function stepKey(k, by) {
  const d = parseKey(k);
  d.setDate(d.getDate() + by);
  return dayKey(d);
}

// getNames: the desktop's names of programs by stored key; getToday: today's
// key; onDay(k): the panel now shows k; onClose(k): it closed on k.
export function createPanel(container, { getDays, getNames, getToday, onDay, onClose }) {
  container.innerHTML = SKELETON;
  addColorRules();
  const $ = (id) => container.querySelector(`#${id}`);
  const dialog = container.querySelector('.panel');
  const el = {
    year: $('panel-year'),
    date: $('panel-date'),
    score: $('panel-score'),
    prev: $('panel-prev'),
    next: $('panel-next'),
    close: $('panel-close'),
    photo: $('panel-photo'),
    img: $('panel-img'),
    figs: $('panel-figs'),
    apps: $('panel-apps'),
    status: $('panel-status'),
    rate: $('panel-rate'),
  };
  let key = null;

  // The largest size that fits the area whole, in the picture's own shape.
  function fitPicture() {
    const { naturalWidth: w, naturalHeight: h } = el.img;
    if (el.img.hidden || !w || !h) return;
    const scale = Math.min(el.photo.clientWidth / w, el.photo.clientHeight / h, MAX_PICTURE_WIDTH / w);
    el.img.style.width = `${Math.floor(w * scale)}px`;
    el.img.style.height = `${Math.floor(h * scale)}px`;
  }

  function showPicture(k, rec) {
    el.img.hidden = true;
    el.img.removeAttribute('src');
    el.photo.classList.toggle('has', rec?.shot === true);
    if (rec?.shot !== true) return;
    loadShot(k).then((src) => {
      if (!src || key !== k) return;
      el.img.alt = `The screen on ${longDate(parseKey(k))}`;
      el.img.src = src;
      el.img.hidden = false;
      fitPicture();
    });
  }

  function fill(k) {
    const rec = getDays()[k];
    const todayKey = getToday();
    const tier = tierFor(rec?.rating);
    el.year.textContent = k.slice(0, 4);
    el.date.textContent = longDate(parseKey(k));
    el.score.innerHTML = scoreHTML(rec?.rating, tier);
    el.figs.innerHTML = figsHTML(rec);
    el.apps.innerHTML = hasData(rec) ? appsHTML(rankedApps(rec.apps), getNames()) : '';
    el.rate.textContent = tier === null ? 'Rate this day' : 'Change rating';
    el.prev.disabled = k <= oldestKey(todayKey);
    el.next.disabled = k >= todayKey;
  }

  function show(k) {
    const changed = k !== key;
    key = k;
    fill(k);
    if (changed) {
      el.status.hidden = true;
      showPicture(k, getDays()[k]);
    }
    showDayMachines($('panel-machines'), k, () => key === k);
    onDay(k);
  }

  function step(by) {
    const button = by < 0 ? el.prev : el.next;
    if (key !== null && !button.disabled) show(stepKey(key, by));
  }

  function close() {
    if (key === null) return;
    const k = key;
    key = null;
    container.hidden = true;
    onClose(k);
  }

  async function rate() {
    const today = key === getToday();
    el.status.hidden = true;
    try {
      await shell.invoke('open_log', today ? {} : { day: key });
    } catch (error) {
      el.status.textContent = LOG_FAILED + errorText(error);
      el.status.hidden = false;
    }
  }

  // Reaching the edge before the dialog wraps to its last stop, the edge
  // after it to its first.
  function wrapFocus(event) {
    const stops = [el.prev, el.next, el.close, el.rate].filter((b) => !b.disabled);
    (event.target === container.firstElementChild ? stops[stops.length - 1] : stops[0]).focus();
  }

  dialog.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.key === 'Escape') close();
    else if (event.key === 'ArrowLeft') step(-1);
    else if (event.key === 'ArrowRight') step(1);
    else return;
    event.preventDefault();
    // The year view's own keys (its Escape for the tooltip) have nothing to do.
    event.stopPropagation();
  });
  container.addEventListener('click', (event) => {
    if (event.target === container) close();
  });
  for (const edge of container.querySelectorAll('.pn-edge')) edge.addEventListener('focus', wrapFocus);
  el.prev.addEventListener('click', () => step(-1));
  el.next.addEventListener('click', () => step(1));
  el.close.addEventListener('click', close);
  el.rate.addEventListener('click', rate);
  el.img.addEventListener('load', fitPicture);
  new ResizeObserver(fitPicture).observe(el.photo);

  return {
    open(k) {
      container.hidden = false;
      show(k);
      dialog.focus();
    },
    close,
    // New data: the open day's figures follow it.
    refresh() {
      if (key === null) return;
      fill(key);
      const k = key;
      showDayMachines($('panel-machines'), k, () => key === k);
      const rec = getDays()[key];
      if (rec?.shot === true && el.img.hidden) showPicture(key, rec);
    },
    get key() {
      return key;
    },
  };
}
