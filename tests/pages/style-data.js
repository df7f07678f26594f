// A believable year of days for looking at the pages: most past days rated,
// moods that drift in spells rather than jumping, some days only tracked,
// a few gaps, and a snapshot on most rated days. Seeded, so every run draws
// the same year.

const APPS = [
  ['Code', 1.0],
  ['firefox', 0.8],
  ['Slack', 0.45],
  ['WindowsTerminal', 0.35],
  ['Figma', 0.25],
  ['Spotify', 0.2],
  ['thunderbird', 0.15],
  ['Other', 0.1],
];

function seeded(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function keyOf(d) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

function dayApps(random, secs) {
  const weights = APPS.map(([name, w]) => [name, w * (0.3 + random())]);
  const total = weights.reduce((sum, [, w]) => sum + w, 0);
  const apps = {};
  for (const [name, w] of weights) {
    const share = Math.round((secs * w) / total);
    if (share > 0 && random() > 0.15) apps[name] = share;
  }
  return apps;
}

// Days from 1 January of `year` up to and including `todayKey`; today itself
// is tracked but left unrated, the way it looks before the evening's rating.
export function realisticYear(year, todayKey, seed = 7) {
  const random = seeded(seed);
  const days = {};
  let mood = 6.8;
  for (let d = new Date(year, 0, 1); keyOf(d) <= todayKey; d.setDate(d.getDate() + 1)) {
    const key = keyOf(d);
    mood += (7.2 - mood) * 0.12 + (random() - 0.5) * 1.4;
    const rating = Math.min(10, Math.max(1, mood + (random() - 0.5) * 3.4));
    const weekend = d.getDay() === 0 || d.getDay() === 6;
    const roll = random();
    if (roll < 0.05 && key !== todayKey) continue; // away from the computer
    const secs = Math.round((weekend ? 1800 : 14400) + random() * (weekend ? 5400 : 14400));
    const day = {
      clicks: Math.round(secs * (0.35 + random() * 0.3)),
      secs,
      apps: dayApps(random, secs),
      shot: random() > 0.12,
    };
    if (key !== todayKey && roll > 0.13) day.rating = Math.round(rating * 10) / 10;
    days[key] = day;
  }
  return days;
}

// A stand-in for a day's screen snapshot: a desktop with a few windows, as an
// image source the tooltip can use like the real data URL.
export const SNAPSHOT =
  'data:image/svg+xml,' +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360">' +
      '<defs><linearGradient id="g" x2="1" y2="1">' +
      '<stop offset="0" stop-color="#3b4a6b"/><stop offset="1" stop-color="#b86b4b"/>' +
      '</linearGradient></defs>' +
      '<rect width="640" height="360" fill="url(#g)"/>' +
      '<rect x="40" y="36" width="360" height="250" rx="6" fill="#1e2227"/>' +
      '<rect x="40" y="36" width="360" height="22" rx="6" fill="#2c3138"/>' +
      '<g fill="#7f8a99">' +
      '<rect x="60" y="78" width="180" height="7"/><rect x="60" y="96" width="240" height="7"/>' +
      '<rect x="76" y="114" width="150" height="7"/><rect x="76" y="132" width="210" height="7"/>' +
      '<rect x="60" y="150" width="120" height="7"/></g>' +
      '<rect x="330" y="120" width="270" height="200" rx="6" fill="#f2efe8"/>' +
      '<rect x="330" y="120" width="270" height="22" rx="6" fill="#d9d4ca"/>' +
      '<rect x="350" y="160" width="160" height="60" fill="#c9b48f"/>' +
      '<rect x="0" y="340" width="640" height="20" fill="#111418"/>' +
      '</svg>',
  );
