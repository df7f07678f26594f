// The day tooltip: one card that follows the pointer over days with data.
import { parseKey, tierFor } from './tiers.js';
import { APP_COLORS, OTHER_COLOR, appName, fmtDur } from './stats.js';
import { oneDecimal } from './text.js';
import { patch, resize } from './dom.js';

const CURSOR =
  '<svg viewBox="0 0 16 16" width="13" height="13" aria-hidden="true">' +
  '<path d="M3.2 2.2L12.6 6.8L8.6 8.1L7.1 12.2Z" fill="currentColor"/></svg>';
const CLOCK =
  '<svg viewBox="0 0 16 16" width="13" height="13" aria-hidden="true">' +
  '<circle cx="8" cy="8" r="5.6" fill="none" stroke="currentColor" stroke-width="1.3"/>' +
  '<path d="M8 4.9V8L10.1 9.4" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linecap="round"/></svg>';
const UNRATED_COLOR = '#3a4049';
// Made once: a formatter costs far more to build than to use.
const WEEKDAY = new Intl.DateTimeFormat('en-GB', { weekday: 'long' });
const DAY_MONTH = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'long' });
const GROUPED = new Intl.NumberFormat();
const TOP_APPS = APP_COLORS.length;
// Distance from the pointer, and the least gap kept to the window's edges.
const OFFSET_X = 20;
const OFFSET_Y = 18;
const EDGE = 10;

// The card's fixed parts. A fill writes the day into them, so showing one
// day after another changes texts and a few attributes and builds nothing.
const FRAME =
  '<div id="tip-photo"><div class="shade"></div>' +
  '<div class="ph-head"><div class="ph-date"><small></small><b></b></div>' +
  '<div class="score"><b></b><i></i></div></div></div>' +
  '<div class="tip-body"><div class="figs">' +
  `<span>${CURSOR}<b></b> clicks</span>` +
  `<span>${CLOCK}<b></b> on screen</span></div></div>`;
const APPS_HTML = '<div class="strip"></div><div class="names"></div>';
const SEGMENT_HTML = '<span></span>';
const NAME_HTML = '<div><i></i><span></span><small></small></div>';

// Sorting is stable, so equal times keep the record's own order.
function rankedApps(apps) {
  return Object.entries(apps ?? {}).sort((a, b) => b[1] - a[1]);
}

// The strip's segments, each a weight and a colour, and the named rows.
function appsOf(record) {
  const apps = rankedApps(record.apps);
  const total = apps.reduce((sum, [, secs]) => sum + secs, 0);
  if (!(total > 0)) return null;
  const top = apps.slice(0, TOP_APPS).map(([name, secs], i) => ({ name, secs, color: APP_COLORS[i] }));
  const rest = total - top.reduce((sum, app) => sum + app.secs, 0);
  const segments = top.map(({ secs, color }) => [secs, color]);
  if (rest > 0) segments.push([rest, OTHER_COLOR]);
  return { segments, top };
}

function drawApps(body, record) {
  const apps = appsOf(record);
  if (apps === null) {
    while (body.children.length > 1) body.lastElementChild.remove();
    return;
  }
  if (body.children.length === 1) body.insertAdjacentHTML('beforeend', APPS_HTML);
  const [, strip, names] = body.children;
  resize(strip, apps.segments.length, SEGMENT_HTML).forEach((segment, i) => {
    const [weight, color] = apps.segments[i];
    patch(segment, ['style', `flex:${weight};background:${color}`]);
  });
  resize(names, apps.top.length, NAME_HTML).forEach((row, i) => {
    const { name, secs, color } = apps.top[i];
    const [chip, label, time] = row.children;
    patch(chip, ['style', `background:${color}`]);
    patch(label, [], appName(name));
    patch(time, [], fmtDur(secs));
  });
}

function drawScore(score, rating, tier) {
  const [value, label] = score.children;
  if (tier === null) {
    patch(value, ['class', 'blank'], '–');
    patch(label, [], 'Not rated');
  } else {
    patch(value, ['style', `color:${tier.lift}`], oneDecimal(rating));
    patch(label, [], tier.label);
  }
}

// Writes the day into the card and returns its picture area.
function draw(container, key, record, tier) {
  if (container.querySelector('#tip-photo') === null) container.innerHTML = FRAME;
  const [photo, body] = container.children;
  const [, head] = photo.children;
  const [date, score] = head.children;
  const date0 = parseKey(key);
  patch(photo, ['id', 'tip-photo', 'class', `photo ${record.shot === true ? 'has' : 'none'}`]);
  patch(date.firstElementChild, [], WEEKDAY.format(date0));
  patch(date.lastElementChild, [], DAY_MONTH.format(date0));
  drawScore(score, record.rating, tier);
  const [clicks, screen] = body.firstElementChild.querySelectorAll('b');
  patch(clicks, [], GROUPED.format(record.clicks ?? 0));
  patch(screen, [], fmtDur(record.secs ?? 0));
  drawApps(body, record);
  return photo;
}

export function createTip(container, getDays) {
  let key = null;
  const shots = new Map();

  // One request per day however often it is shown; a day without a picture
  // is forgotten so that the next showing asks again.
  function loadShot(k) {
    if (!shots.has(k)) {
      const request = shell
        .invoke('shot', { day: k })
        .catch(() => null)
        .then((src) => {
          if (!src && shots.get(k) === request) shots.delete(k);
          return src || null;
        });
      shots.set(k, request);
    }
    return shots.get(k);
  }

  function fill(k) {
    const rec = getDays()[k];
    const tier = tierFor(rec.rating);
    const color = tier ? tier.color : UNRATED_COLOR;
    // The colour reaches every part of the card, so it is set only when it changes.
    if (container.style.getPropertyValue('--c') !== color) container.style.setProperty('--c', color);
    const photo = draw(container, k, rec, tier);
    if (rec.shot !== true) return;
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
