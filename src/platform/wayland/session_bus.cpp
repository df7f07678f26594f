#include "platform/wayland/session_bus.h"

#include <gio/gio.h>

namespace ostrel::wayland {

std::string session_bus_address() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::string text = address ? address : "";
  g_free(address);
  return text;
}

GDBusConnection* connect_bus(const std::string& address) {
  if (address.empty()) return nullptr;
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

}  // namespace ostrel::wayland
