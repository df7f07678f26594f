#include "display.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace ostrel {
namespace {

// X11 first: on a Wayland session with Xwayland the windows go through it,
// where the card can place itself and stay above the others. GTK's Wayland
// backend only when the session names a compositor and no X display answers.
constexpr const char* kX11Backend = "x11";
constexpr const char* kX11ThenWayland = "x11,wayland";

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string no_display_text() {
  std::string text = "cannot open the X11 display \"" + variable("DISPLAY") + "\"";
  const std::string wayland = variable("WAYLAND_DISPLAY");
  if (wayland.empty()) return text + " (Ostrel needs X11 or a Wayland session)";
  return text + " nor the Wayland display \"" + wayland + "\"";
}

}  // namespace

std::expected<void, std::string> open_display() {
  if (gdk_display_get_default()) return {};
  gdk_set_allowed_backends(variable("WAYLAND_DISPLAY").empty() ? kX11Backend : kX11ThenWayland);
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(no_display_text());
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  return {};
}

}  // namespace ostrel
