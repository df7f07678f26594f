// Display names, durations, week numbers and the yearly figures.
import { keyOf, pad2 } from './tiers.js';

export const GOOD = 7.0;
export const APP_COLORS = ['#d2ae6c', '#82b7a4', '#ab93c9', '#d58c80'];
export const OTHER_COLOR = '#454b55';

// Keyed by the lower-cased executable stem the tracker records.
const KNOWN = {
  code: 'VS Code',
  msedge: 'Edge',
  explorer: 'Explorer',
  devenv: 'Visual Studio',
  windowsterminal: 'Terminal',
  applicationframehost: 'UWP app',
};

const DAY_MS = 86400000;

// names: the desktop's own names by stored key (the app_names command), which
// come before this table.
export function appName(raw, names = {}) {
  if (Object.hasOwn(names, raw)) return names[raw];
  const key = raw.toLowerCase();
  if (Object.hasOwn(KNOWN, key)) return KNOWN[key];
  return raw.charAt(0).toUpperCase() + raw.slice(1);
}

// Rounds down: the tooltip never claims a minute that was not spent.
export function fmtDur(s) {
  if (s < 60) return s > 0 ? '<1m' : '0m';
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h !== 0 ? `${h}h ${pad2(m)}m` : `${m}m`;
}

// Worked on the plain calendar date in UTC, so neither the time of day nor a
// daylight-saving shift can move it across a day boundary.
export function isoWeek(d) {
  const date = new Date(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()));
  const weekday = date.getUTCDay() || 7;
  const thursday = new Date(date.getTime() + (4 - weekday) * DAY_MS);
  const jan1 = Date.UTC(thursday.getUTCFullYear(), 0, 1);
  const n = Math.round((thursday.getTime() - jan1) / DAY_MS);
  return Math.ceil((n + 1) / 7);
}

// Only such days carry a key on their tile or sliver and open the tooltip.
export function hasData(rec) {
  return rec != null && (rec.rating != null || rec.secs > 0 || rec.clicks > 0);
}

export function daysInMonth(year, m) {
  return new Date(year, m + 1, 0).getDate();
}

export function yearStats(days, year) {
  let logged = 0;
  let sum = 0;
  let run = 0;
  let bestRun = 0;
  let screen = 0;
  let screenDays = 0;
  for (let m = 0; m < 12; m++) {
    const count = daysInMonth(year, m);
    for (let n = 1; n <= count; n++) {
      const rec = days[keyOf(year, m, n)];
      const r = rec?.rating;
      if (r != null) {
        logged += 1;
        sum += r;
      }
      run = r != null && r >= GOOD ? run + 1 : 0;
      bestRun = Math.max(bestRun, run);
      if (rec && rec.secs > 0) {
        screen += rec.secs;
        screenDays += 1;
      }
    }
  }
  return {
    logged,
    avg: logged === 0 ? null : sum / logged,
    bestRun,
    avgScreen: screenDays === 0 ? null : screen / screenDays,
  };
}
