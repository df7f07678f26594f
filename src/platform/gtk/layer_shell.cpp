#include "layer_shell.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
#include <wayland-client.h>

#include <string_view>

namespace ostrel {
namespace {

constexpr const char* kNamespace = "ostrel";
// The first version of the protocol in which a surface can take the keyboard
// without keeping it from every other window.
constexpr guint kOnDemandKeyboard = 4;
constexpr std::string_view kLayerShell = "zwlr_layer_shell_v1";

// Asked on a queue of its own, so that none of GDK's events is dispatched
// here. gtk-layer-shell would ask too, but warns on standard error when the
// answer is no, which on GNOME is the expected answer.
bool compositor_offers_layer_shell(wl_display* display) {
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  bool offered = false;
  static constexpr wl_registry_listener kListener{
      .global =
          [](void* found, wl_registry*, uint32_t, const char* interface, uint32_t) {
            if (interface == kLayerShell) *static_cast<bool*>(found) = true;
          },
      .global_remove = [](void*, wl_registry*, uint32_t) {},
  };
  wl_registry_add_listener(registry, &kListener, &offered);
  wl_display_roundtrip_queue(display, queue);
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapper);
  wl_event_queue_destroy(queue);
  return offered;
}

}  // namespace

bool layer_shell_offered(GdkDisplay* display) {
  if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return false;
  return compositor_offers_layer_shell(gdk_wayland_display_get_wl_display(display)) &&
         gtk_layer_is_supported();
}

void make_layer_surface(GtkWindow* window) {
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, kNamespace);
  // The overlay, so that the card the user asked for is seen over a full
  // screen window as well.
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  // Zero: moved clear of the panels' bands, reserving none of its own.
  gtk_layer_set_exclusive_zone(window, 0);
  // The card's keys must work once it is shown, and a click elsewhere must
  // still reach the window clicked while the card stays up.
  gtk_layer_set_keyboard_mode(window, gtk_layer_get_protocol_version() >= kOnDemandKeyboard
                                          ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND
                                          : GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
}

bool is_layer_surface(GtkWindow* window) {
  return gtk_layer_is_layer_window(window);
}

void place_layer_surface(GtkWindow* window, int x, int y) {
  gint width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x + width / 2, y + height / 2);
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  // Negative where the window's see-through margin reaches past the edge.
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, area.x + area.width - (x + width));
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, area.y + area.height - (y + height));
}

}  // namespace ostrel
