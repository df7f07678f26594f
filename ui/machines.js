// The "Machines…" dialog of the year view: whether and through which folder
// this diary is shared with the user's other machines, this machine's name,
// whether its snapshots go along, and the machines seen in that folder.
import { errorText, escapeHTML } from './text.js';

const TITLE = 'Machines';
const SHARE_LABEL = 'Share this diary with my other machines';
const FOLDER_LABEL = 'Folder kept in step by a sync engine (such as Syncthing)';
const NAME_LABEL = "This machine's name";
const SHOTS_LABEL = "Share this machine's daily snapshots too";
const SAVE = 'Save';
const SAVED = 'Saved.';
const SAVE_FAILED = 'Could not change the sharing: ';
const LOAD_FAILED = 'Could not read the machines: ';
const NO_FOLDER = 'Choose the folder to share through.';
const SEEN = 'Machines seen';
const NONE_SEEN = 'No machine shares this diary yet.';
const THIS_MACHINE = ' (this machine)';
const NEVER = 'not written yet';
const CROSS =
  '<svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true"><path d="M1.5 1.5L8.5 8.5M8.5 1.5L1.5 8.5" ' +
  'fill="none" stroke="currentColor" stroke-width="1.2" stroke-linecap="round"/></svg>';

// Between two edges that hand the focus round, as in the day panel.
const SKELETON =
  '<i class="pn-edge" tabindex="0"></i>' +
  '<div class="mc-dialog" role="dialog" aria-modal="true" aria-labelledby="machines-title" tabindex="-1">' +
  `<header class="mc-head"><h2 id="machines-title">${TITLE}</h2>` +
  `<button id="machines-close" class="mc-close" type="button" title="Close" aria-label="Close">${CROSS}</button></header>` +
  '<form id="machines-form" class="mc-form">' +
  `<label class="mc-check"><input id="machines-share" type="checkbox"> ${SHARE_LABEL}</label>` +
  `<label class="mc-field" for="machines-folder">${FOLDER_LABEL}</label>` +
  '<input id="machines-folder" type="text" spellcheck="false" autocomplete="off">' +
  `<label class="mc-field" for="machines-name">${NAME_LABEL}</label>` +
  '<input id="machines-name" type="text" maxlength="80" spellcheck="false" autocomplete="off">' +
  `<label class="mc-check"><input id="machines-shots" type="checkbox"> ${SHOTS_LABEL}</label>` +
  `<div class="mc-actions"><button id="machines-save" class="primary" type="submit">${SAVE}</button>` +
  '<span id="machines-status" class="mc-status" role="status"></span></div>' +
  '</form>' +
  '<p id="machines-notice" class="mc-notice" role="status" hidden></p>' +
  '<ul id="machines-problems" class="mc-problems"></ul>' +
  `<h3 class="mc-seen">${SEEN}</h3>` +
  '<ul id="machines-list" class="mc-list"></ul>' +
  '</div>' +
  '<i class="pn-edge" tabindex="0"></i>';

function writtenText(ms) {
  if (typeof ms !== 'number') return NEVER;
  const when = new Date(ms);
  return `last wrote ${when.toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric' })} ` +
    when.toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit' });
}

function daysText(n) {
  return n === 1 ? '1 day' : `${n} days`;
}

function listHTML(machines) {
  if (!Array.isArray(machines) || machines.length < 2) return `<li class="mc-empty">${NONE_SEEN}</li>`;
  return machines
    .map((m) =>
      `<li${m.this ? ' class="mc-this"' : ''}><b>${escapeHTML(m.name ?? '')}${m.this ? THIS_MACHINE : ''}</b>` +
      `<span>${daysText(Number(m.days) || 0)}, ${escapeHTML(writtenText(m.last_written))}</span></li>`)
    .join('');
}

// opener: the button that opens the dialog, which the focus returns to.
export function createMachines(container, opener) {
  container.innerHTML = SKELETON;
  const $ = (id) => container.querySelector(`#${id}`);
  const dialog = container.querySelector('[role="dialog"]');
  const el = {
    share: $('machines-share'),
    folder: $('machines-folder'),
    name: $('machines-name'),
    shots: $('machines-shots'),
    save: $('machines-save'),
    status: $('machines-status'),
    notice: $('machines-notice'),
    problems: $('machines-problems'),
    list: $('machines-list'),
  };
  let open = false;

  function showStatus(text) {
    el.status.textContent = text;
  }

  function enableFields() {
    el.folder.disabled = !el.share.checked;
    el.shots.disabled = !el.share.checked;
  }

  // fields: false to keep what the user is typing (a refresh while open).
  function show(reply, fields) {
    if (fields) {
      el.share.checked = typeof reply?.folder === 'string';
      el.folder.value = reply?.folder ?? el.folder.value;
      el.name.value = reply?.this?.name ?? '';
      el.shots.checked = reply?.this?.share_shots === true;
      enableFields();
    }
    const notice = typeof reply?.notice === 'string' ? reply.notice : '';
    el.notice.textContent = notice;
    el.notice.hidden = !notice;
    const problems = Array.isArray(reply?.problems) ? reply.problems : [];
    el.problems.innerHTML = problems.map((line) => `<li>${escapeHTML(line)}</li>`).join('');
    el.list.innerHTML = listHTML(reply?.machines);
  }

  async function load(fields) {
    try {
      show(await shell.invoke('machines', {}), fields);
    } catch (error) {
      showStatus(LOAD_FAILED + errorText(error));
    }
  }

  async function save(event) {
    event.preventDefault();
    const folder = el.folder.value.trim();
    if (el.share.checked && !folder) {
      showStatus(NO_FOLDER);
      el.folder.focus();
      return;
    }
    el.save.disabled = true;
    showStatus('');
    try {
      const reply = await shell.invoke('set_sharing', {
        folder: el.share.checked ? folder : null,
        name: el.name.value,
        share_shots: el.shots.checked,
      });
      show(reply, true);
      showStatus(SAVED);
    } catch (error) {
      showStatus(SAVE_FAILED + errorText(error));
    } finally {
      el.save.disabled = false;
    }
  }

  function close() {
    if (!open) return;
    open = false;
    container.hidden = true;
    opener.focus();
  }

  function wrapFocus(event) {
    const stops = [...dialog.querySelectorAll('button, input')].filter((b) => !b.disabled);
    (event.target === container.firstElementChild ? stops[stops.length - 1] : stops[0]).focus();
  }

  dialog.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.ctrlKey || event.altKey || event.metaKey) return;
    event.preventDefault();
    event.stopPropagation();
    close();
  });
  container.addEventListener('click', (event) => {
    if (event.target === container) close();
  });
  for (const edge of container.querySelectorAll('.pn-edge')) edge.addEventListener('focus', wrapFocus);
  $('machines-close').addEventListener('click', close);
  $('machines-form').addEventListener('submit', save);
  el.share.addEventListener('change', enableFields);
  // Another machine's files arriving change the list while it is open.
  shell.listen('days-changed', () => {
    if (open) load(false);
  });

  return {
    open() {
      open = true;
      showStatus('');
      container.hidden = false;
      dialog.focus();
      return load(true);
    },
    close,
    get isOpen() {
      return open;
    },
  };
}

const opener = document.getElementById('machines');
const container = document.getElementById('machines-dialog');
if (opener && container) {
  const machines = createMachines(container, opener);
  opener.addEventListener('click', () => machines.open());
}
