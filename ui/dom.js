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

function hasExactly(el, attrs) {
  if (el.attributes.length * 2 !== attrs.length) return false;
  for (let i = 0; i < attrs.length; i += 2) {
    if (el.attributes[i / 2].name !== attrs[i]) return false;
  }
  return true;
}

// Gives `el` the attributes of the flat name/value list `attrs`, in that
// order and no others, as markup written afresh would; with `text`, its
// content becomes that text. What already matches is left alone.
export function patch(el, attrs, text) {
  if (hasExactly(el, attrs)) {
    for (let i = 0; i < attrs.length; i += 2) {
      if (el.attributes[i / 2].value !== attrs[i + 1]) el.setAttribute(attrs[i], attrs[i + 1]);
    }
  } else {
    while (el.attributes.length > 0) el.removeAttribute(el.attributes[0].name);
    for (let i = 0; i < attrs.length; i += 2) el.setAttribute(attrs[i], attrs[i + 1]);
  }
  if (text !== undefined && el.textContent !== text) el.textContent = text;
}

// Makes `parent` hold `count` children, adding copies of `markup` or
// dropping the last ones, and returns them.
export function resize(parent, count, markup) {
  const extra = count - parent.children.length;
  if (extra > 0) parent.insertAdjacentHTML('beforeend', markup.repeat(extra));
  for (let i = extra; i < 0; i++) parent.lastElementChild.remove();
  return [...parent.children];
}
