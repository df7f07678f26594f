"""Which style rules a WebKitGTK draw pays for: the floor timer of
bench/pages_webkit.py (the same markup, with the sheets) run after each of
a set of edits to the page's sheets through the CSS object model, every edit
undone before the next, and the edits taken in turn SAMPLES times so each
median saw the same load.

    pages_bisect.py EDITS.json [SAMPLES]

EDITS.json maps a name to the body of a function run in the page before the
timer; the page offers drop(predicate), which deletes every rule of every
sheet that the predicate accepts, and sheets, the page's style sheets. An
edit named "all" (empty body) is the baseline the others are divided by.
An edit may instead be {"edit": BODY, "undo": BODY, "timer": "page",
"files": {"grid.css": PATH}}: the undo body runs after the sheets are put
back, for edits outside them; the timer is that of the page's own draw
rather than the markup's; and each named sheet gives way to the text of the
file at PATH (an edited copy of it) for the time of the edit. Each edit is
printed as its median and as the median of its ratios to "all" sample by
sample, which a load that moves between samples sways less.
Environment: PAGE_RUNNER, X11_PROBE.

    {"all": "", "no sheets": "for (const s of sheets) s.disabled = true",
     "no :has": "drop((r) => (r.selectorText || '').includes(':has('))"}
"""

import json
import statistics
import sys
from pathlib import Path

import pages_webkit as bench

# Every sheet's rules kept as text, so that each edit can be undone exactly.
TOOLS = r"""
  const sheets = [...document.styleSheets];
  const saved = sheets.map((s) => [...s.cssRules].map((r) => r.cssText));
  window.__bisect = {
    sheets,
    drop: (accept) => {
      for (const s of sheets)
        for (let i = s.cssRules.length - 1; i >= 0; i--) if (accept(s.cssRules[i])) s.deleteRule(i);
    },
    undo: () =>
      sheets.forEach((s, k) => {
        while (s.cssRules.length) s.deleteRule(0);
        saved[k].forEach((text, i) => s.insertRule(text, i));
        s.disabled = false;
      }),
  };
  return sheets.length;
"""


def edit(page, body):
    page.run("const { sheets, drop } = window.__bisect;\n" + body +
             "\nvoid document.body.offsetHeight; return true")


# A sheet that gives way to an edited copy: the copy is a style element
# right after the sheet's own, so the cascade keeps its order, which the
# undo removes.
SWAP = """
  for (const s of sheets.filter((s) => s.href && s.href.endsWith('/' + %s))) {
    const copy = document.createElement('style');
    copy.dataset.bisect = '';
    copy.textContent = %s;
    s.ownerNode.after(copy);
    s.disabled = true;
  }
"""
UNSWAP = "for (const copy of document.querySelectorAll('style[data-bisect]')) copy.remove();"


def steps(variant):
    """An edit's body, its undo's and its timer."""
    if isinstance(variant, str):
        return variant, "", "markup"
    files = variant.get("files", {})
    swaps = "".join(SWAP % (json.dumps(name), json.dumps(Path(path).read_text()))
                    for name, path in files.items())
    undo = variant.get("undo", "") + (UNSWAP if files else "")
    return swaps + variant.get("edit", ""), undo, variant.get("timer", "markup")


def main():
    edits = json.loads(Path(sys.argv[1]).read_text())
    samples = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    desktop = bench.start_desktop()
    try:
        page, web = bench.open_year_view(desktop)
        try:
            page.run(TOOLS)
            runs = {name: [] for name in edits}
            for _ in range(samples):
                for name, variant in edits.items():
                    body, undo, timer = steps(variant)
                    edit(page, body)
                    bench.sample(page, web, timer, 2)
                    runs[name].append(bench.sample(page, web, timer, bench.DRAWS_PER_SAMPLE)[1])
                    page.run("window.__bisect.undo();\n" + undo +
                             "\nvoid document.body.offsetHeight; return true")
        finally:
            page.close()
    finally:
        desktop.stop()
    base = statistics.median(runs["all"])
    for name, cpu in runs.items():
        median = statistics.median(cpu)
        paired = statistics.median(x / b for x, b in zip(cpu, runs["all"]))
        print(f"{name:<40} main-thread CPU {median:8.2f} ms  {median / base:5.2f}x the page's sheets,"
              f" {paired:5.2f}x sample by sample")


if __name__ == "__main__":
    main()
