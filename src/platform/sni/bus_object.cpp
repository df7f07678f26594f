/*
 * Registers a D-Bus object described by introspection XML: the registration id, or an error text
 * that starts with the object path.
 */
#include "bus_object.h"

namespace ostrel::sni {

std::expected<guint, std::string> export_object(GDBusConnection* bus, const char* path,
                                                const char* introspection, const char* interface,
                                                const GDBusInterfaceVTable& vtable, gpointer self) {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
  GDBusInterfaceInfo* info = node ? g_dbus_node_info_lookup_interface(node, interface) : nullptr;
  // 0 marks failure here, as register_object also returns on error.
  const guint id =
      info ? g_dbus_connection_register_object(bus, path, info, &vtable, self, nullptr, &error) : 0;
  if (node) g_dbus_node_info_unref(node);
  if (id) return id;
  // XML that parses but lacks the interface leaves error null, hence the fallback text.
  std::string why = error ? error->message : std::string("no interface ") + interface;
  g_clear_error(&error);
  return std::unexpected(std::string(path) + ": " + why);
}

}  // namespace ostrel::sni
