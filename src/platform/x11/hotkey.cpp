#include "platform/hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace ostrel {
namespace {

constexpr std::size_t kErrorTextSize = 256;

// Xlib reports protocol errors to one process-wide handler. Errors on the
// shortcut's own connection are kept for the grab to read; all others go to
// whichever handler was there before (GDK's).
std::atomic<Display*> grab_display{nullptr};
XErrorHandler previous_handler = nullptr;
std::atomic<int> grab_error{Success};
std::once_flag handler_installed;

int on_x_error(Display* display, XErrorEvent* event) {
  if (display == grab_display.load()) {
    grab_error = event->error_code;
    return 0;
  }
  return previous_handler ? previous_handler(display, event) : 0;
}

unsigned num_lock_mask(Display* display) {
  KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  for (int mod = 0; map && num_lock && mod < 8; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == num_lock) mask = 1u << mod;
  if (map) XFreeModifiermap(map);
  return mask;
}

unsigned modifier_mask(const Shortcut& s) {
  return (s.ctrl ? ControlMask : 0) | (s.shift ? ShiftMask : 0) | (s.alt ? Mod1Mask : 0) |
         (s.super ? Mod4Mask : 0);
}

KeySym key_sym(const Shortcut& s) {
  return XStringToKeysym(s.has_function_key() ? ("F" + s.key.substr(1)).c_str() : s.key.c_str());
}

std::string error_text(Display* display, int code) {
  std::array<char, kErrorTextSize> text{};
  XGetErrorText(display, code, text.data(), static_cast<int>(text.size()));
  return text.data();
}

// Without detectable auto-repeat a held key sends a release immediately
// followed by a press with the same time stamp; such a pair is no release.
bool is_repeat(Display* display, const XKeyEvent& release) {
  if (XEventsQueued(display, QueuedAfterReading) == 0) return false;
  XEvent next;
  XPeekEvent(display, &next);
  return next.type == KeyPress && next.xkey.keycode == release.keycode &&
         next.xkey.time == release.time;
}

[[noreturn]] void listen(Display* display, KeyCode code, std::function<void()> on_release) {
  bool held = false;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == KeyPress && event.xkey.keycode == code) {
      held = true;
    } else if (event.type == KeyRelease && event.xkey.keycode == code && held &&
               !is_repeat(display, event.xkey)) {
      held = false;
      report_release(on_release);
    }
  }
}

bool is_wayland_environment() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return (wayland && *wayland) || (session && std::string_view(session) == "wayland");
}

// Xwayland names its RandR outputs XWAYLAND0, XWAYLAND1, ...
bool is_xwayland(Display* display) {
  XRRScreenResources* screen = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  bool found = false;
  for (int i = 0; screen && i < screen->noutput && !found; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(display, screen, screen->outputs[i]);
    found = output && std::string_view(output->name, output->nameLen).starts_with("XWAYLAND");
    if (output) XRRFreeOutputInfo(output);
  }
  if (screen) XRRFreeScreenResources(screen);
  return found;
}

}  // namespace

bool x_grab_hears_desktop() {
  if (is_wayland_environment()) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return true;  // the grab itself will say what is wrong
  const bool xwayland = is_xwayland(display);
  XCloseDisplay(display);
  return !xwayland;
}

std::expected<void, std::string> grab_global_shortcut(const Shortcut& shortcut,
                                                      std::function<void()> on_release) {
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return std::unexpected("cannot open the display " + std::string(XDisplayName(nullptr)));
  auto fail = [display](std::string why) {
    grab_display = nullptr;
    XCloseDisplay(display);
    return std::unexpected(std::move(why));
  };

  KeyCode code = XKeysymToKeycode(display, key_sym(shortcut));
  if (code == 0) return fail("no key of this keyboard gives \"" + shortcut.key + "\"");

  std::call_once(handler_installed, [] { previous_handler = XSetErrorHandler(on_x_error); });
  grab_display = display;
  grab_error = Success;
  Window root = DefaultRootWindow(display);
  unsigned mods = modifier_mask(shortcut);
  unsigned num_lock = num_lock_mask(display);
  for (unsigned locks : {0u, unsigned{LockMask}, num_lock, LockMask | num_lock})
    XGrabKey(display, code, mods | locks, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (int error = grab_error.load(); error != Success) {
    std::string why = error == BadAccess ? "another program holds the shortcut"
                                         : "the X server refused the shortcut";
    return fail(why + " (" + error_text(display, error) + ")");
  }

  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  try {
    std::thread(listen, display, code, std::move(on_release)).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start the shortcut's thread: ") + e.what());
  }
  return {};
}

}  // namespace ostrel
