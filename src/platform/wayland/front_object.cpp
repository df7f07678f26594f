#include "platform/wayland/front_object.h"

#include <gio/gio.h>

#include <charconv>
#include <string_view>

namespace ostrel::wayland {
namespace {

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kObjectPath = "/com/ostrel/Foreground";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kInterfaceXml =
    "<node><interface name='com.ostrel.Foreground'><method name='Front'>"
    "<arg type='s' name='pid' direction='in'/><arg type='s' name='app_id' direction='in'/>"
    "</method></interface></node>";

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
             GVariant* args, GDBusMethodInvocation* invocation, gpointer self) {
  const gchar* pid = nullptr;
  const gchar* app_id = nullptr;
  g_variant_get(args, "(&s&s)", &pid, &app_id);
  if (static_cast<FrontObject*>(self)->told(sender, pid, app_id))
    g_dbus_method_invocation_return_value(invocation, nullptr);
  else
    g_dbus_method_invocation_return_dbus_error(invocation, kAccessDenied,
                                               "Only the desktop tells Ostrel the focus");
}

}  // namespace

std::optional<std::string> bus_name_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusService, kBusPath, kBusService, "GetNameOwner", g_variant_new("(s)", name),
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (!reply) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string text = owner;
  g_variant_unref(reply);
  return text;
}

FrontObject::~FrontObject() {
  unexport();
}

void FrontObject::unexport() {
  if (bus_ && object_) g_dbus_connection_unregister_object(bus_, object_);
  object_ = 0;
  bus_ = nullptr;
}

bool FrontObject::export_on(GDBusConnection* bus) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
  if (!node) return false;
  static const GDBusInterfaceVTable kVtable{on_call, nullptr, nullptr, {}};
  bus_ = bus;
  object_ = g_dbus_connection_register_object(bus, kObjectPath, node->interfaces[0], &kVtable, this,
                                              nullptr, nullptr);
  g_dbus_node_info_unref(node);
  return object_ != 0;
}

void FrontObject::trust(std::string owner) {
  if (owner != trusted_) front_.reset();
  trusted_ = std::move(owner);
}

bool FrontObject::told(const char* sender, const char* pid, const char* app_id) {
  if (trusted_.empty() || !sender || trusted_ != sender) return false;
  const std::string_view pid_text(pid);
  if (pid_text.empty())
    front_.reset();
  else
    front_ = FrontReport{parse_pid(pid_text).value_or(0), app_id};
  return true;
}

}  // namespace ostrel::wayland
