// Putting one interface of ours on the bus, from its introspection text.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <string>

namespace ostrel::sni {

// The registration id, for g_dbus_connection_unregister_object; an error
// text when the path is taken or the text does not describe the interface.
std::expected<guint, std::string> export_object(GDBusConnection* bus, const char* path,
                                                const char* introspection, const char* interface,
                                                const GDBusInterfaceVTable& vtable, gpointer self);

}  // namespace ostrel::sni
