// The Wayland Desktop with the choices that tests make explicit. No Wayland
// header is needed to use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/desktop.h"

namespace ostrel::wayland {

// Which mechanisms a desktop may use; each one is still used only when the
// compositor offers it. Tests turn mechanisms off to walk the fallbacks.
struct Mechanisms {
  bool ext_idle_notify = true;
  bool kde_idle = true;
  bool mutter_idle = true;
  bool screensaver_idle = true;
  bool sway_ipc = true;
  bool foreign_toplevel = true;
  bool kwin_script = true;
  bool gnome_extension = true;
  bool screencopy = true;
  bool kwin_screenshot = true;
  bool screenshot_portal = true;
};

struct Options {
  // The idle notices are asked for this threshold; tests use seconds.
  std::uint32_t idle_threshold_ms = kIdleThresholdMs;
  // How long a capture waits for the Screenshot portal's answer. The main
  // loop may be the one waiting, so it is short; see portal_screenshot().
  std::chrono::milliseconds portal_wait{3000};
  // How long a capture waits for KWin's picture, likewise.
  std::chrono::milliseconds kwin_wait{3000};
  Mechanisms use;
};

// True when WAYLAND_DISPLAY names a compositor that answers.
bool session_is_wayland();

// nullptr when no compositor can be reached.
std::unique_ptr<Desktop> open_wayland_desktop(const Options& options);

// Takes back from the compositor what desktops of this process left in it.
void close_wayland_desktops();

}  // namespace ostrel::wayland
