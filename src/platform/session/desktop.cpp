// Picks the desktop backend for this session: Wayland when WAYLAND_DISPLAY
// names a compositor that answers, since an X11 connection there goes
// through XWayland and sees only X11 programs; X11 otherwise.
#include "platform/desktop.h"

#include "platform/wayland/wayland_desktop.h"
#include "platform/x11/x11_desktop.h"

namespace ostrel {

std::unique_ptr<Desktop> open_desktop() {
  if (wayland::session_is_wayland()) return wayland::open_wayland_desktop({});
  return x11::open_x11_desktop(x11::CaptureMethod::best);
}

void close_desktops() {
  wayland::close_wayland_desktops();
}

void watch_clicks(void (*on_press)()) {
  // No Wayland interface shows presses made in other programs' windows.
  if (wayland::session_is_wayland()) return;
  x11::watch_clicks(on_press);
}

}  // namespace ostrel
