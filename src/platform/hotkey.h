// A system-wide keyboard shortcut's grab: by the X server in x11/, by the
// desktop's portal in portal/.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/shortcut.h"

namespace ostrel {

// Takes the shortcut for the whole display, whatever the state of Caps Lock
// and Num Lock, and then listens on a thread of its own for the life of the
// process. Holding the key down reports nothing; every release of the key
// calls on_release on a new short-lived detached thread. The error text says
// why the grab was refused (another client holds the keys, no display).
std::expected<void, std::string> grab_global_shortcut(const Shortcut& shortcut,
                                                      std::function<void()> on_release);

// Whether a grab on the X display hears the keys of the whole session: not on
// a Wayland session (named by the environment, or an X server that is
// Xwayland), where it hears them only while an X program has the focus.
bool x_grab_hears_desktop();

// Binds the shortcut through the desktop's GlobalShortcuts portal, with the
// description the desktop shows beside it, and never asks the desktop in a
// way that opens its settings when the shortcut is bound already. On a
// thread of its own, reports through on_outcome whether it is bound or why
// not (no portal offers global shortcuts, the user declined, the desktop
// did not list it), and again each time the desktop later binds it or takes
// it away. The portal's press (Activated) is remembered and each following
// release (Deactivated) calls on_release on a new short-lived detached
// thread.
void bind_portal_shortcut(const Shortcut& shortcut, std::string description,
                          std::function<void()> on_release,
                          std::function<void(std::expected<void, std::string>)> on_outcome);

// Runs on_release on a new short-lived detached thread. Without a thread to
// be had this use of the shortcut is lost; the next one may work.
inline void report_release(const std::function<void()>& on_release) {
  try {
    std::thread(on_release).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace ostrel
