// The quick-log card: pick today's rating on the scale or by key, and save it.
import { TIERS, askToday, parseKey, tierFor } from './tiers.js';
import { errorText, longDate, oneDecimal } from './text.js';

const DEFAULT_RATING = 7.0;
const MIN_RATING = 1;
const MAX_RATING = 10;
const STEP = 0.1;
const SHIFT_STEP = 1;
const CLOSE_DELAY_MS = 500;
const LOAD_FAILED = "Could not load today's rating. ";
const SUPPRESSED_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'Enter', 'Escape']);

const $ = (id) => document.getElementById(id);
const card = $('card');
const num = $('num');
const tierText = $('tier');
const scale = $('scale');
const track = $('track');
const dim = $('dim');
const knob = $('knob');
const save = $('save');
const status = $('log-status');
const date = $('date');
const question = card.querySelector('.q');

let value = DEFAULT_RATING;
let hover = null;
let saving = false;
let closeTimer = null;
// Keys that went down while this card was open and are not up yet. WebKitGTK
// marks a press as a repeat whenever it missed the key's release, and the
// release of the key that put the card away goes to whichever window has the
// focus next; only a repeat of a press this card saw is taken as one.
const held = new Set();
// The day the card rates: null for today, which the backend names at the
// moment it stores, else the key of the past day it was opened for.
let day = null;

const pct = (v) => ((v - MIN_RATING) / (MAX_RATING - MIN_RATING)) * 100;

// To the nearest tenth, an exact half up, and onto the scale.
function clamp(v) {
  return Math.min(MAX_RATING, Math.max(MIN_RATING, Math.round(v * 10) / 10));
}

function fromX(clientX) {
  const box = scale.getBoundingClientRect();
  return clamp(MIN_RATING + ((clientX - box.left) / box.width) * (MAX_RATING - MIN_RATING));
}

function trackGradient() {
  const upward = [...TIERS].reverse();
  const bands = upward.map((t, i) => {
    const start = Math.max(0, pct(t.min));
    const end = i + 1 < upward.length ? pct(upward[i + 1].min) : 100;
    return `${t.color} ${start}% ${end}%`;
  });
  return `linear-gradient(to right, ${bands.join(', ')})`;
}

function paint() {
  const v = hover ?? value;
  const t = tierFor(v);
  num.textContent = oneDecimal(v);
  scale.setAttribute('aria-valuenow', String(v));
  scale.setAttribute('aria-valuetext', `${oneDecimal(v)} — ${t.label}`);
  if (!saving) tierText.textContent = t.label;
  card.style.setProperty('--c', t.lift);
  knob.style.left = `${pct(v)}%`;
  dim.style.left = `${pct(v)}%`;
}

function closeLog() {
  shell.invoke('close_log', {}).catch(() => {});
}

async function commit(v) {
  if (saving) return;
  saving = true;
  value = v;
  hover = null;
  paint();
  save.disabled = true;
  status.hidden = true;
  try {
    await shell.invoke('set_rating', day === null ? { value: v } : { value: v, day });
  } catch (error) {
    saving = false;
    save.disabled = false;
    status.textContent = errorText(error);
    status.hidden = false;
    paint();
    return;
  }
  card.classList.add('saved');
  tierText.textContent = 'Day saved';
  closeTimer = setTimeout(() => {
    closeTimer = null;
    closeLog();
  }, CLOSE_DELAY_MS);
}

// A past day's date, with its year when that is not this year.
function dayText(k, today) {
  const d = parseKey(k);
  return k.slice(0, 4) === today.slice(0, 4) ? longDate(d) : `${longDate(d)} ${d.getFullYear()}`;
}

// payload: the "log-open" event's, a day's key or null for today.
async function open(payload) {
  clearTimeout(closeTimer);
  closeTimer = null;
  held.clear();
  // Taken at once: a digit pressed before the days arrive rates this day.
  day = typeof payload === 'string' ? payload : null;
  let days;
  let today;
  try {
    [days, today] = await Promise.all([shell.invoke('days', {}), askToday()]);
  } catch (error) {
    status.textContent = LOAD_FAILED + errorText(error);
    status.hidden = false;
    return;
  }
  value = days?.[day ?? today]?.rating ?? DEFAULT_RATING;
  hover = null;
  saving = false;
  save.disabled = false;
  status.hidden = true;
  card.classList.remove('saved', 'enter');
  // Reading a layout value flushes the removal, so adding `enter` again
  // starts the arrival animation anew rather than continuing the old one.
  void card.offsetWidth;
  card.classList.add('enter');
  date.textContent = dayText(day ?? today, today);
  question.textContent = day === null ? 'How was today?' : 'How was that day?';
  paint();
}

function onKey(event) {
  const repeat = event.repeat && held.has(event.code);
  held.add(event.code);
  if (saving || event.ctrlKey || event.altKey || event.metaKey || repeat) return;
  const { key } = event;
  // Enter on a focused button is the button's own activation.
  if (key === 'Enter' && document.activeElement instanceof HTMLButtonElement) return;
  if (SUPPRESSED_KEYS.has(key)) event.preventDefault();
  if (key.length === 1 && key >= '0' && key <= '9') {
    commit(key === '0' ? MAX_RATING : Number(key));
  } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
    const step = event.shiftKey ? SHIFT_STEP : STEP;
    value = clamp(value + (key === 'ArrowLeft' ? -step : step));
    hover = null;
    paint();
  } else if (key === 'Enter') {
    commit(value);
  } else if (key === 'Escape') {
    closeLog();
  }
}

track.style.background = trackGradient();
scale.addEventListener('pointermove', (event) => {
  if (saving) return;
  hover = fromX(event.clientX);
  paint();
});
scale.addEventListener('pointerleave', () => {
  hover = null;
  paint();
});
scale.addEventListener('click', (event) => commit(fromX(event.clientX)));
save.addEventListener('click', () => commit(value));
$('cancel').addEventListener('click', closeLog);
document.addEventListener('keydown', onKey);
document.addEventListener('keyup', (event) => held.delete(event.code));
window.addEventListener('blur', () => held.clear());
shell.listen('log-open', open);
open();
