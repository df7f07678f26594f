// The patterns dialog: what the rated days of the year shown, or of all
// years, have in common, as the backend's `patterns` command finds it. A
// modal dialog over the year view, its charts drawn here in plain SVG, each
// with its numbers in words for those who cannot see it.
import { tierFor } from './tiers.js';
import { APP_COLORS, OTHER_COLOR } from './stats.js';
import { errorText, escapeHTML, oneDecimal } from './text.js';

const ALL_YEARS = 'All years';
const LOAD_FAILED = 'Could not find the patterns. ';
const LOADING = 'Looking at your days…';
const CROSS =
  '<svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true"><path d="M1.5 1.5L8.5 8.5M8.5 1.5L1.5 8.5" ' +
  'fill="none" stroke="currentColor" stroke-width="1.2" stroke-linecap="round"/></svg>';
const WEEKDAY_SHORT = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];
const MONTH_SHORT = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const EMPTY_COLOR = '#ffffff17';

// The charts' own coordinates; the sheet scales them to the dialog's width.
const CHART_W = 560;
const CHART_H = 150;
const CHART_TOP = 18;
const CHART_BOTTOM = 34;
const TOP_RATING = 10;

// Between two edges that hand the focus round, as in the day panel.
const SKELETON =
  '<i class="pn-edge" tabindex="0"></i>' +
  '<div class="pt-dialog" role="dialog" aria-modal="true" aria-labelledby="pt-title" tabindex="-1">' +
  '<header class="pt-head"><h2 id="pt-title">Patterns</h2>' +
  '<div class="pt-span" role="group" aria-label="Days to look at">' +
  '<button id="pt-year" type="button" aria-pressed="true"></button>' +
  `<button id="pt-all" type="button" aria-pressed="false">${ALL_YEARS}</button></div>` +
  `<button id="pt-close" class="pt-close" type="button" title="Close" aria-label="Close">${CROSS}</button>` +
  '</header>' +
  '<div id="pt-body" class="pt-body" role="region" aria-label="Findings" tabindex="0"></div></div>' +
  '<i class="pn-edge" tabindex="0"></i>';

function colorOf(rating) {
  return tierFor(rating)?.color ?? EMPTY_COLOR;
}

// Counts reach markup as numbers, whatever the answer held.
function daysText(n) {
  const count = Number(n);
  return count === 1 ? '1 day' : `${count} days`;
}

function y(rating) {
  return CHART_TOP + (1 - rating / TOP_RATING) * (CHART_H - CHART_TOP - CHART_BOTTOM);
}

// items: [{ label, mean (or null), days }]; the mean stands above its bar,
// the label and day count below.
function barsSVG(items, description) {
  const slot = CHART_W / items.length;
  const width = Math.min(56, slot * 0.6);
  const base = y(0);
  const bars = items
    .map((item, i) => {
      const x = slot * i + (slot - width) / 2;
      const mid = slot * i + slot / 2;
      const top = item.mean == null ? base : y(item.mean);
      const bar =
        item.mean == null
          ? ''
          : `<rect x="${x}" y="${top}" width="${width}" height="${base - top}" rx="2" fill="${colorOf(item.mean)}"/>` +
            `<text class="pt-value" x="${mid}" y="${top - 5}">${oneDecimal(item.mean)}</text>`;
      return (
        bar +
        `<text class="pt-label" x="${mid}" y="${base + 14}">${escapeHTML(item.label)}</text>` +
        `<text class="pt-count" x="${mid}" y="${base + 27}">${daysText(item.days)}</text>`
      );
    })
    .join('');
  return (
    `<svg class="pt-chart" viewBox="0 0 ${CHART_W} ${CHART_H}" role="img" aria-label="${escapeHTML(description)}">` +
    `<line class="pt-axis" x1="0" x2="${CHART_W}" y1="${base}" y2="${base}"/>${bars}</svg>`
  );
}

function meansInWords(title, items) {
  const parts = items.map((item) =>
    item.mean == null ? `${item.label}: no rated days` : `${item.label}: ${oneDecimal(item.mean)} over ${daysText(item.days)}`,
  );
  return `${title}. ${parts.join('; ')}.`;
}

function sectionHTML(id, title, body) {
  return `<section class="pt-section" aria-labelledby="${id}"><h3 id="${id}">${escapeHTML(title)}</h3>${body}</section>`;
}

function sentence(text) {
  return `<p class="pt-text">${escapeHTML(text)}</p>`;
}

function weekHTML(week) {
  const items = week.days.map((d, i) => ({ label: WEEKDAY_SHORT[i], mean: d.mean, days: d.days }));
  const words = week.days.map((d) => ({ label: d.weekday, mean: d.mean, days: d.days }));
  return sectionHTML(
    'pt-week',
    'Your week',
    barsSVG(items, meansInWords('Mean rating by weekday', words)) + sentence(week.text),
  );
}

function linkHTML(id, title, link) {
  const items = link.bands.map((b) => ({ label: b.label, mean: b.mean, days: b.days }));
  const chart = items.length === 0 ? '' : barsSVG(items, meansInWords(`Mean rating by ${title.toLowerCase()}`, items));
  return sectionHTML(id, title, chart + sentence(link.text));
}

function programRow(finding, i) {
  const color = APP_COLORS[i] ?? OTHER_COLOR;
  return `<li><i style="background:${color}" aria-hidden="true"></i><span>${escapeHTML(finding.text)}</span></li>`;
}

function programsHTML(programs) {
  const list = (heading, findings, from) =>
    findings.length === 0
      ? ''
      : `<h4>${heading}</h4><ul class="pt-programs">${findings.map((f, i) => programRow(f, from + i)).join('')}</ul>`;
  const body =
    typeof programs.text === 'string'
      ? sentence(programs.text)
      : list('With better days', programs.better, 0) +
        list('With harder days', programs.harder, programs.better.length);
  return sectionHTML('pt-programs', 'Programs', body);
}

// The monthly means as a line; a month with too few days to name is drawn
// hollow, one without any leaves a gap.
function monthsSVG(months) {
  const slot = CHART_W / 12;
  const points = months.months.map((m, i) => ({ ...m, x: slot * i + slot / 2 }));
  const runs = [];
  let run = [];
  for (const p of points) {
    if (p.mean == null) {
      if (run.length) runs.push(run);
      run = [];
    } else run.push(`${p.x},${y(p.mean)}`);
  }
  if (run.length) runs.push(run);
  const lines = runs
    .filter((r) => r.length > 1)
    .map((r) => `<polyline class="pt-line" points="${r.join(' ')}"/>`)
    .join('');
  const dots = points
    .map((p, i) => {
      const label = `<text class="pt-label" x="${p.x}" y="${y(0) + 14}">${MONTH_SHORT[i]}</text>`;
      if (p.mean == null) return label;
      const color = colorOf(p.mean);
      const fill = p.hollow ? 'var(--ink-2)' : color;
      return (
        `<circle class="${p.hollow ? 'pt-hollow' : 'pt-point'}" cx="${p.x}" cy="${y(p.mean)}" r="4.5" fill="${fill}" stroke="${color}" stroke-width="2"/>` +
        label
      );
    })
    .join('');
  const words = months.months.map((m) => ({ label: m.month, mean: m.mean, days: m.days }));
  const description = `${meansInWords('Mean rating by month', words)} Months with fewer than 5 rated days are drawn hollow.`;
  return (
    `<svg class="pt-chart" viewBox="0 0 ${CHART_W} ${CHART_H}" role="img" aria-label="${escapeHTML(description)}">` +
    `<line class="pt-axis" x1="0" x2="${CHART_W}" y1="${y(0)}" y2="${y(0)}"/>${lines}${dots}</svg>`
  );
}

function notesHTML(notes) {
  return `<footer class="pt-notes">${notes.map((n) => `<p>${escapeHTML(n)}</p>`).join('')}</footer>`;
}

export function patternsHTML(found) {
  if (!found.enough) return `<p class="pt-empty">${escapeHTML(found.summary)}</p>`;
  return (
    weekHTML(found.week) +
    linkHTML('pt-screen', 'Screen time', found.screen) +
    linkHTML('pt-clicks', 'Clicks', found.clicks) +
    programsHTML(found.programs) +
    sectionHTML('pt-months', 'Over the year', monthsSVG(found.months) + sentence(found.months.text)) +
    notesHTML(found.notes)
  );
}

// onClose(): the dialog closed; the caller gives the focus back.
export function createPatterns(container, { onClose = () => {} } = {}) {
  container.innerHTML = SKELETON;
  const $ = (id) => container.querySelector(`#${id}`);
  const dialog = container.querySelector('.pt-dialog');
  const el = { year: $('pt-year'), all: $('pt-all'), close: $('pt-close'), body: $('pt-body') };
  let year = null;
  let allYears = false;
  let open = false;
  // Only the latest request may fill the dialog.
  let asked = 0;

  async function load() {
    const ticket = ++asked;
    el.year.setAttribute('aria-pressed', String(!allYears));
    el.all.setAttribute('aria-pressed', String(allYears));
    el.body.setAttribute('aria-busy', 'true');
    if (!el.body.hasChildNodes()) el.body.innerHTML = `<p class="pt-empty">${LOADING}</p>`;
    let html;
    try {
      const found = await shell.invoke('patterns', { year: allYears ? null : year });
      html = patternsHTML(found);
    } catch (error) {
      html = `<p class="pt-empty pt-failed">${escapeHTML(LOAD_FAILED + errorText(error))}</p>`;
    }
    if (ticket !== asked || !open) return;
    el.body.innerHTML = html;
    el.body.removeAttribute('aria-busy');
  }

  function close() {
    if (!open) return;
    open = false;
    container.hidden = true;
    onClose();
  }

  // The findings scroll, so they are a stop of their own, for the arrow keys.
  function wrapFocus(event) {
    const stops = [el.year, el.all, el.close, el.body];
    (event.target === container.firstElementChild ? stops[stops.length - 1] : stops[0]).focus();
  }

  dialog.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.ctrlKey || event.altKey || event.metaKey) return;
    close();
    event.preventDefault();
    // The year view's own Escape (for the tooltip) has nothing to do.
    event.stopPropagation();
  });
  container.addEventListener('click', (event) => {
    if (event.target === container) close();
  });
  for (const edge of container.querySelectorAll('.pn-edge')) edge.addEventListener('focus', wrapFocus);
  el.year.addEventListener('click', () => {
    allYears = false;
    load();
  });
  el.all.addEventListener('click', () => {
    allYears = true;
    load();
  });
  el.close.addEventListener('click', close);
  // New ratings change what the days have in common.
  shell.listen('days-changed', () => {
    if (open) load();
  });

  return {
    // The patterns of `shownYear`, the year the view shows.
    open(shownYear) {
      year = shownYear;
      allYears = false;
      open = true;
      el.year.textContent = String(year);
      el.body.innerHTML = '';
      container.hidden = false;
      dialog.focus();
      return load();
    },
    close,
    get isOpen() {
      return open;
    },
  };
}
