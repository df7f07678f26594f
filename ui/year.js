// The year view's footer note of a pause of tracking, and its "Export…"
// action, which has the backend ask the desktop where to write the CSV.
import { errorText } from './text.js';
import { createPatterns } from './patterns.js';

const EXPORT_FAILED = 'Could not export your days: ';
const EXPORTED = (file) => `Your days were exported to ${file}.`;
// setTimeout takes no longer delay; a later end is waited for in steps.
const LONGEST_DELAY = 2 ** 31 - 1;

const $ = (id) => document.getElementById(id);

let pauseTimer = 0;

// payload: null, or { until: ms since the epoch, text } as the backend says.
// The note goes by itself when the pause ends, without asking again.
export function showPause(payload) {
  clearTimeout(pauseTimer);
  const note = $('pause-note');
  const until = Number(payload?.until);
  const holds = typeof payload?.text === 'string' && until > Date.now();
  note.textContent = holds ? payload.text : '';
  note.hidden = !holds;
  if (holds) {
    pauseTimer = setTimeout(() => showPause(payload), Math.min(until - Date.now(), LONGEST_DELAY));
  }
}

async function askPause() {
  showPause(await shell.invoke('pause', {}).catch(() => null));
}

function showExport(text, failed) {
  const line = $('export-status');
  line.textContent = text;
  line.classList.toggle('failed', failed);
  line.hidden = false;
}

// The desktop's save dialog is the backend's; a cancelled dialog answers
// null and leaves the page as it was.
async function exportDays() {
  const button = $('export');
  button.disabled = true;
  $('export-status').hidden = true;
  try {
    const answer = await shell.invoke('export_days', {});
    if (typeof answer?.file === 'string') showExport(EXPORTED(answer.file), false);
  } catch (error) {
    showExport(EXPORT_FAILED + errorText(error), true);
  } finally {
    button.disabled = false;
  }
}

$('export').addEventListener('click', exportDays);
// The patterns of the year the view shows, which its heading names.
const patterns = createPatterns($('patterns-dialog'), { onClose: () => $('patterns').focus() });
$('patterns').addEventListener('click', () => patterns.open(Number($('year').textContent)));
shell.listen('pause-changed', showPause);
// A pause set while the page could not hear it is caught up on focus.
window.addEventListener('focus', askPause);
askPause();
