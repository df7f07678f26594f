#include "platform/x11/display.h"

#include <map>
#include <mutex>

namespace ostrel::x11 {

namespace {

thread_local ErrorTrap* innermost_trap = nullptr;
XErrorHandler previous_handler = nullptr;
XIOErrorHandler previous_io_handler = nullptr;
std::once_flag handlers_installed;

// Our connections, each with whether it has been lost.
std::mutex registry_mutex;
std::map<Display*, bool> our_displays;

bool is_ours(Display* display) {
  std::lock_guard guard(registry_mutex);
  return our_displays.contains(display);
}

// Xlib's default ends the process when a connection breaks; from a background
// thread that would tear the process down under the main thread's feet, so a
// lost connection of ours only makes its own requests fail. The toolkit's
// connections keep the handler they had.
int on_io_error(Display* display) {
  if (is_ours(display) || !previous_io_handler) return 0;
  return previous_io_handler(display);
}

void on_connection_lost(Display* display, void*) {
  std::lock_guard guard(registry_mutex);
  if (auto it = our_displays.find(display); it != our_displays.end()) it->second = true;
}

}  // namespace

int ErrorTrap::on_error(Display* display, XErrorEvent* event) {
  bool trapped = false;
  for (ErrorTrap* trap = innermost_trap; trap; trap = trap->outer_) {
    if (trap->display_ != display) continue;
    if (trap->error_code_ == 0) trap->error_code_ = event->error_code;
    trapped = true;
  }
  // An untrapped error on one of our connections answers a request whose
  // result was already given up on; other connections (the toolkit's) keep
  // the handler they had.
  if (trapped || is_ours(display) || !previous_handler) return 0;
  return previous_handler(display, event);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(innermost_trap) {
  innermost_trap = this;
}

ErrorTrap::~ErrorTrap() {
  innermost_trap = outer_;
}

bool ErrorTrap::sync_ok() {
  XSync(display_, False);
  return !failed();
}

void DisplayCloser::operator()(Display* display) const {
  if (!display) return;
  // Errors still on their way are taken while the connection counts as ours,
  // and it leaves the registry before its address can be handed out again.
  {
    ErrorTrap trap(display);
    XSync(display, False);
  }
  {
    std::lock_guard guard(registry_mutex);
    our_displays.erase(display);
  }
  XCloseDisplay(display);
}

DisplayPtr open_display() {
  std::call_once(handlers_installed, [] {
    previous_handler = XSetErrorHandler(&ErrorTrap::on_error);
    previous_io_handler = XSetIOErrorHandler(&on_io_error);
  });
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  {
    std::lock_guard guard(registry_mutex);
    our_displays[display] = false;
  }
  XSetIOErrorExitHandler(display, &on_connection_lost, nullptr);
  return DisplayPtr(display);
}

bool connection_lost(Display* display) {
  std::lock_guard guard(registry_mutex);
  auto it = our_displays.find(display);
  return it != our_displays.end() && it->second;
}

}  // namespace ostrel::x11
