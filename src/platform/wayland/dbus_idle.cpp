#include "platform/wayland/dbus_idle.h"

#include <gio/gio.h>

#include <algorithm>
#include <limits>

#include "platform/wayland/session_bus.h"

namespace ostrel::wayland {

struct IdleService {
  const char* name;
  const char* bus_name;
  const char* path;
  const char* interface;
  const char* method;
  const char* reply;  // one unsigned number, in units of `unit_ms`
  std::uint64_t unit_ms;
};

namespace {

// A desktop that is slower than this to say its idle time is taken as not
// saying it this second.
constexpr int kCallTimeoutMs = 1000;

constexpr IdleService kMutter{"Mutter IdleMonitor",
                              "org.gnome.Mutter.IdleMonitor",
                              "/org/gnome/Mutter/IdleMonitor/Core",
                              "org.gnome.Mutter.IdleMonitor",
                              "GetIdletime",
                              "(t)",
                              1};
// The interface says seconds.
constexpr IdleService kScreenSaver{"org.freedesktop.ScreenSaver",
                                   "org.freedesktop.ScreenSaver",
                                   "/org/freedesktop/ScreenSaver",
                                   "org.freedesktop.ScreenSaver",
                                   "GetSessionIdleTime",
                                   "(u)",
                                   1000};

std::optional<std::uint32_t> ask(GDBusConnection* bus, const IdleService& service) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, service.bus_name, service.path, service.interface, service.method, nullptr,
      G_VARIANT_TYPE(service.reply), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
      nullptr);
  if (!reply) return std::nullopt;
  std::uint64_t units = 0;
  if (service.reply[1] == 't') {
    guint64 value = 0;
    g_variant_get(reply, service.reply, &value);
    units = value;
  } else {
    guint32 value = 0;
    g_variant_get(reply, service.reply, &value);
    units = value;
  }
  g_variant_unref(reply);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::min(units, kMax / service.unit_ms) * service.unit_ms);
}

}  // namespace

std::unique_ptr<DbusIdle> DbusIdle::find(bool mutter, bool screensaver) {
  if (!mutter && !screensaver) return nullptr;
  GDBusConnection* bus = connect_session_bus();
  if (!bus) return nullptr;
  for (const auto& [allowed, service] : {std::pair{mutter, &kMutter}, {screensaver, &kScreenSaver}})
    if (allowed && ask(bus, *service))
      return std::unique_ptr<DbusIdle>(new DbusIdle(bus, *service));
  g_object_unref(bus);
  return nullptr;
}

DbusIdle::~DbusIdle() {
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

std::string DbusIdle::name() const {
  return service_.name;
}

std::optional<std::uint32_t> DbusIdle::idle_ms() {
  return ask(bus_, service_);
}

}  // namespace ostrel::wayland
