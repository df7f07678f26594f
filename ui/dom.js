// A redraw replaces only the parts of a region whose markup changed: a
// refresh that changes one day then rebuilds one month, not the whole year,
// and everything else keeps its elements, pointer and focus.

// The markup each region's children were last drawn from.
const drawn = new WeakMap();

// Makes the children of `parent` the elements of `parts`, one markup text
// per child. With `whole`, or when the region no longer holds what it was
// last given, all of it is replaced in one step.
export function drawParts(parent, parts, whole = false) {
  const last = drawn.get(parent);
  drawn.set(parent, parts);
  const kept = !whole && last?.length === parts.length && parent.children.length === parts.length;
  const changed = kept ? parts.flatMap((part, i) => (part === last[i] ? [] : [i])) : [];
  if (!kept || changed.length === parts.length) {
    parent.innerHTML = parts.join('');
    return;
  }
  for (const i of changed) parent.children[i].outerHTML = parts[i];
}
