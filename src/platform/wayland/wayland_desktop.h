// The Wayland Desktop with the choices that tests make explicit. No Wayland
// header is needed to use it.
#pragma once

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
  bool screencopy = true;
};

struct Options {
  // The idle notices are asked for this threshold; tests use seconds.
  std::uint32_t idle_threshold_ms = kIdleThresholdMs;
  Mechanisms use;
};

// True when WAYLAND_DISPLAY names a compositor that answers.
bool session_is_wayland();

// nullptr when no compositor can be reached.
std::unique_ptr<Desktop> open_wayland_desktop(const Options& options);

}  // namespace ostrel::wayland
