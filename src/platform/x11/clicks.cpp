// The click source: XInput2 raw button presses on the root window, which the
// server reports whatever window is under the pointer and whoever grabbed it.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <cerrno>

#include "platform/desktop.h"
#include "platform/x11/display.h"
#include "platform/x11/x11_desktop.h"

namespace ostrel::x11 {
namespace {

// Raw events reach the root window without a grab from version 2.1 on.
constexpr int kXiMajor = 2;
constexpr int kXiMinor = 1;
constexpr int kFirstCountedButton =
    1;  // left, middle, right; wheel and side buttons are not clicks
constexpr int kLastCountedButton = 3;

bool select_raw_presses(Display* display, int* opcode) {
  int event_base = 0;
  int error_base = 0;
  if (!XQueryExtension(display, "XInputExtension", opcode, &event_base, &error_base)) return false;
  int major = kXiMajor;
  int minor = kXiMinor;
  if (XIQueryVersion(display, &major, &minor) != Success) return false;
  if (major < kXiMajor || (major == kXiMajor && minor < kXiMinor)) return false;

  unsigned char bits[XIMaskLen(XI_RawButtonPress)] = {};
  XISetMask(bits, XI_RawButtonPress);
  // Master devices only: every physical press reaches them once, where the
  // slave devices would report it a second time.
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  x11::ErrorTrap trap(display);
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  return trap.sync_ok();
}

bool is_counted_press(Display* display, XEvent& event, int opcode) {
  XGenericEventCookie& cookie = event.xcookie;
  if (cookie.type != GenericEvent || cookie.extension != opcode ||
      cookie.evtype != XI_RawButtonPress || !XGetEventData(display, &cookie)) {
    return false;
  }
  const int button = static_cast<const XIRawEvent*>(cookie.data)->detail;
  XFreeEventData(display, &cookie);
  return button >= kFirstCountedButton && button <= kLastCountedButton;
}

// Waits until the connection has something to read; false once it is gone.
bool wait_readable(Display* display) {
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  while (poll(&fd, 1, -1) < 0)
    if (errno != EINTR) return false;
  return true;
}

}  // namespace

void watch_clicks(void (*on_press)()) {
  auto connection = open_display();
  if (!connection) return;
  Display* display = connection.get();
  int opcode = 0;
  if (!select_raw_presses(display, &opcode)) return;

  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (is_counted_press(display, event, opcode)) on_press();
    }
    if (connection_lost(display) || !wait_readable(display)) return;
  }
}

}  // namespace ostrel::x11
