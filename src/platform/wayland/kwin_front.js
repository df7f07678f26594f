// Loaded into KWin by Ostrel: tells Ostrel, at start and at every change,
// which window has the focus, by its process id ("0" when KWin does not know
// it; "" when no window has the focus) and its class. KWin 6 names windows
// where KWin 5 named clients. The name below becomes the unique bus name of
// the Ostrel that loads it, so no other peer is told.
const ostrel = "OSTREL_BUS_NAME";

function tell(window) {
  const pid = window ? String(window.pid > 0 ? window.pid : 0) : "";
  const app = window && window.resourceClass ? String(window.resourceClass) : "";
  callDBus(ostrel, "/com/ostrel/Foreground", "com.ostrel.Foreground", "Front", pid, app);
}

const activated = workspace.windowActivated || workspace.clientActivated;
activated.connect(tell);
tell(workspace.windowActivated ? workspace.activeWindow : workspace.activeClient);
