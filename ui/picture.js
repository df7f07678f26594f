// The year as a picture: the year view's drawing of one year, laid out
// whole, which the backend takes as a PNG once the page says it is drawn.
// The page is handed the year's days without programs or snapshots, and
// asks for nothing else.
import { tierRules } from './tiers.js';
import { yearStats } from './stats.js';
import { drawRibbon, ribbonRules } from './ribbon.js';
import { addLiftRules } from './tiers.js';
import { legendHTML, monthsHTML, statsHTML } from './months.js';
import { errorText, setMarkup } from './text.js';

const DAY_KEY = /^\d{4}-\d{2}-\d{2}$/;

const $ = (id) => document.getElementById(id);

// What the backend hands over: { year, today, days }.
function checked(data) {
  const { year, today, days } = data ?? {};
  if (!Number.isInteger(year) || typeof today !== 'string' || !DAY_KEY.test(today)) {
    throw new Error('The picture was not given a year to draw.');
  }
  return { year, today, days: days !== null && typeof days === 'object' ? days : {} };
}

function draw({ year, today, days }) {
  const rules = document.createElement('style');
  rules.textContent = `${tierRules()}\n${ribbonRules()}`;
  document.head.append(rules);
  addLiftRules();
  $('year').textContent = String(year);
  setMarkup($('stats'), statsHTML(yearStats(days, year)));
  $('legend').innerHTML = legendHTML();
  drawRibbon($('ribbon'), $('ribbon-labels'), days, year, today);
  setMarkup($('months'), monthsHTML(days, year, today));
}

async function picture() {
  try {
    draw(checked(await shell.invoke('picture', {})));
    // Laid out first, so that the fonts the text needs are the ones waited for.
    void document.body.offsetHeight;
    await document.fonts.ready;
    // The body's box, not the document's, which is at least as wide as the view.
    const box = document.body.getBoundingClientRect();
    await shell.invoke('picture_drawn', { width: Math.ceil(box.width), height: Math.ceil(box.height) });
  } catch (error) {
    shell.invoke('picture_failed', { error: errorText(error) }).catch(() => {});
  }
}

picture();
