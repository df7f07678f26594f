// The day panel's view of each machine's part in a day of a diary shared
// across machines: its name, figures and, where it shares them, its
// snapshot. Nothing is shown while only one machine has the day.
import { fmtDur } from './stats.js';
import { clicksHTML } from './tip.js';
import { escapeHTML } from './text.js';

const TITLE = 'On each machine';

function machineHTML(m) {
  // Clicks a machine could not count are left out, as the tooltip does.
  const figures = [clicksHTML(m), `${fmtDur(Number(m.secs) || 0)} on screen`].filter(Boolean);
  return (
    `<li data-machine="${escapeHTML(m.id)}"><b>${escapeHTML(m.name ?? '')}</b>` +
    `<span>${figures.join(', ')}</span>` +
    (m.shot === true ? '<img class="dm-shot" alt="" hidden>' : '') +
    '</li>'
  );
}

// Fills `list` for day k; isCurrent() tells whether k is still the day shown
// when the answers come.
export async function showDayMachines(list, k, isCurrent) {
  const machines = await shell.invoke('day_machines', { day: k }).catch(() => null);
  if (!isCurrent()) return;
  const several = Array.isArray(machines) && machines.length > 1;
  list.hidden = !several;
  list.innerHTML = several ? `<h3>${TITLE}</h3><ul>${machines.map(machineHTML).join('')}</ul>` : '';
  if (!several) return;
  for (const m of machines.filter((each) => each.shot === true)) {
    shell
      .invoke('shot', { day: k, machine: m.id })
      .catch(() => null)
      .then((src) => {
        if (!src || !isCurrent()) return;
        const img = [...list.querySelectorAll('li')]
          .find((li) => li.dataset.machine === m.id)
          ?.querySelector('img');
        if (!img) return;
        img.alt = `The screen of ${m.name ?? 'this machine'}`;
        img.src = src;
        img.hidden = false;
      });
  }
}
