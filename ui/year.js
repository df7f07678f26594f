// The year view's footer note of a pause of tracking, and its "Export…" and
// "Save as picture…" actions, which have the backend ask the desktop where
// to write the CSV or the PNG.
import { errorText } from './text.js';
import { createPatterns } from './patterns.js';

const EXPORT_FAILED = 'Could not export your days: ';
const EXPORTED = (file) => `Your days were exported to ${file}.`;
const PICTURE_FAILED = 'Could not save the picture: ';
const PICTURED = (file) => `The picture of your year was saved to ${file}.`;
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
async function saveThrough(button, command, args, saved, failed) {
  button.disabled = true;
  $('export-status').hidden = true;
  try {
    const answer = await shell.invoke(command, args);
    if (typeof answer?.file === 'string') showExport(saved(answer.file), false);
  } catch (error) {
    showExport(failed + errorText(error), true);
  } finally {
    button.disabled = false;
  }
}

const exportDays = () => saveThrough($('export'), 'export_days', {}, EXPORTED, EXPORT_FAILED);

// The year shown is the one the year view's heading names.
const saveYearPicture = () =>
  saveThrough($('picture'), 'save_picture', { year: Number($('year').textContent) }, PICTURED,
    PICTURE_FAILED);

$('export').addEventListener('click', exportDays);
$('picture').addEventListener('click', saveYearPicture);
// The patterns of the year the view shows, which its heading names.
const patterns = createPatterns($('patterns-dialog'), { onClose: () => $('patterns').focus() });
$('patterns').addEventListener('click', () => patterns.open(Number($('year').textContent)));
shell.listen('pause-changed', showPause);
// A pause set while the page could not hear it is caught up on focus.
window.addEventListener('focus', askPause);
askPause();
