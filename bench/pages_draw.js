// Run inside the year view by both engines' page benchmarks; leaves its
// timers on window.__draw. A draw is what an arrow runs: the months, the
// ribbon and the figures of another year drawn and laid out, back and forth
// between this year and the last. Its floors put the very markup those draws
// leave behind into the same elements with no script of the page's: once
// with the page's style sheets, once with none, so what the page's script and
// its sheets add can each be told from what the engine needs for the nodes.
(() => {
  const PARTS = ['year', 'tagline', 'stats', 'legend', 'ribbon', 'ribbon-labels', 'months'];
  const arrows = [document.getElementById('prev'), document.getElementById('next')];
  const elements = PARTS.map((id) => document.getElementById(id));
  const settle = () => void document.body.offsetHeight;

  const capture = () => elements.map((el) => [el.className, el.getAttribute('style'), el.innerHTML]);
  const restore = (state) =>
    elements.forEach((el, i) => {
      const [cls, style, html] = state[i];
      el.className = cls;
      if (style === null) el.removeAttribute('style');
      else el.setAttribute('style', style);
      el.innerHTML = html;
    });

  const timed = (count, step) => {
    const t0 = performance.now();
    for (let i = 0; i < count; i++) {
      step(i);
      settle();
    }
    return performance.now() - t0;
  };

  // The markup of this year and of the last, as the page's own draws leave it.
  const shown = capture();
  arrows[0].click();
  settle();
  const before = capture();
  arrows[1].click();
  settle();
  const years = [before, shown];

  const sheets = (on) => {
    for (const sheet of document.styleSheets) sheet.disabled = !on;
    settle();
  };

  window.__draw = {
    // Counts are even, so every sample ends on the year it started from.
    page: (count) =>
      timed(count, (i) => {
        if (arrows[i % 2].disabled) throw new Error('no year to draw next');
        arrows[i % 2].click();
      }),
    markup: (count) => timed(count, (i) => restore(years[i % 2])),
    // The floor with no sheets is the markup timer between sheets(false) and
    // sheets(true), each its own call, so that the clocks read around the
    // timer leave out the restyle of the whole page each causes.
    sheets,
    tiles: () => document.querySelectorAll('#months .tile:not(.pad)').length,
  };
})();
