// Each day's snapshot, shared by the tooltip and the day panel: asked of the
// backend once and kept for as long as the page lives. A day without a
// picture is forgotten, so that the next showing asks again.
const shots = new Map();

// Resolves to an image source (a data URL) or null; never rejects.
export function loadShot(k) {
  if (!shots.has(k)) {
    const request = shell
      .invoke('shot', { day: k })
      .catch(() => null)
      .then((src) => {
        if (!src && shots.get(k) === request) shots.delete(k);
        return src || null;
      });
    shots.set(k, request);
  }
  return shots.get(k);
}
