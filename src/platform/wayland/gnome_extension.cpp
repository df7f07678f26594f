#include "platform/wayland/gnome_extension.h"

#include <gio/gio.h>

#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/wayland/session_bus.h"
#include "platform/xdg/data_dirs.h"

namespace ostrel::wayland {
namespace {

constexpr const char* kShellName = "org.gnome.Shell";
constexpr const char* kShellPath = "/org/gnome/Shell";
constexpr const char* kExtensionsInterface = "org.gnome.Shell.Extensions";
constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// The name the extension tells the focus to; one Ostrel runs per session.
constexpr const char* kOwnName = "com.ostrel.app.Foreground";
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
constexpr int kCallTimeoutMs = 5000;
// GNOME Shell's numbers for an extension's state.
constexpr double kEnabled = 1;
constexpr double kError = 3;
constexpr double kOutOfDate = 4;
constexpr double kUnknownToShell = -1;
constexpr const char* kShellSchema = "org.gnome.shell";
constexpr const char* kEnabledKey = "enabled-extensions";
constexpr const char* kNotInstalled = "Ostrel's GNOME Shell extension is not installed";

GVariant* call(GDBusConnection* bus, const char* method, GVariant* args, const char* reply) {
  return g_dbus_connection_call_sync(bus, kShellName, kShellPath, kExtensionsInterface, method,
                                     args, G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                     kCallTimeoutMs, nullptr, nullptr);
}

// The state in the shell's description of the extension; an extension the
// shell does not know is described with no fields at all.
double state_of(GVariant* info) {
  double state = kUnknownToShell;
  if (!g_variant_lookup(info, "state", "d", &state)) return kUnknownToShell;
  return state;
}

bool take_name(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusService, kBusPath, kBusService, "RequestName",
      g_variant_new("(su)", kOwnName, kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer == kPrimaryOwner || answer == kAlreadyOwner;
}

// GNOME Shell looks for extensions under gnome-shell/extensions of each data
// folder; they are read at each look, so that a package installed while
// Ostrel runs is found.
bool installed_on_disk() {
  for (const std::filesystem::path& dir : data_dirs()) {
    std::error_code error;
    if (std::filesystem::is_regular_file(
            dir / "gnome-shell" / "extensions" / kGnomeExtensionUuid / "metadata.json", error))
      return true;
  }
  return false;
}

// The shell reads its list of enabled extensions at its next start.
std::expected<bool, std::string> enable_at_next_login() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, kShellSchema, TRUE) : nullptr;
  if (!schema) return std::unexpected("GNOME Shell's settings are not installed");
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new(kShellSchema);
  gchar** enabled = g_settings_get_strv(settings, kEnabledKey);
  bool listed = false;
  for (gchar** uuid = enabled; *uuid; ++uuid)
    listed = listed || std::string_view(*uuid) == kGnomeExtensionUuid;
  bool written = true;
  if (!listed) {
    GStrvBuilder* builder = g_strv_builder_new();
    g_strv_builder_addv(builder, const_cast<const char**>(enabled));
    g_strv_builder_add(builder, kGnomeExtensionUuid);
    GStrv list = g_strv_builder_end(builder);
    written = g_settings_set_strv(settings, kEnabledKey, list);
    g_strfreev(list);
    g_strv_builder_unref(builder);
    g_settings_sync();
  }
  g_strfreev(enabled);
  g_object_unref(settings);
  if (!written) return std::unexpected("GNOME Shell's list of extensions cannot be changed");
  return false;
}

}  // namespace

// A session-bus connection of the extension's own, whose calls and signals
// are handled on a main context of its own that each query runs.
struct GnomeExtension::Connection {
  GMainContext* context = g_main_context_new();
  GDBusConnection* bus = nullptr;
  guint owner_watch = 0;
  guint state_watch = 0;
  std::mutex mutex;  // held while the context runs; guards everything below
  FrontObject object;
  double shell_state = kUnknownToShell;
  bool stale = true;  // the shell's state is to be asked again

  ~Connection() {
    if (bus) {
      object.unexport();
      if (owner_watch) g_dbus_connection_signal_unsubscribe(bus, owner_watch);
      if (state_watch) g_dbus_connection_signal_unsubscribe(bus, state_watch);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_unref(context);
  }

  bool start() {
    g_main_context_push_thread_default(context);
    const bool started = connect();
    g_main_context_pop_thread_default(context);
    return started;
  }

  bool connect() {
    bus = connect_session_bus();
    if (!bus) return false;
    // Only the shell, by the unique name that owns its well-known one, tells
    // the focus: any other peer of the session bus could call our object.
    const auto owner = bus_name_owner(bus, kShellName);
    if (!owner) return false;
    object.trust(*owner);
    owner_watch = g_dbus_connection_signal_subscribe(
        bus, kBusService, kBusService, "NameOwnerChanged", kBusPath, kShellName,
        G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr);
    state_watch = g_dbus_connection_signal_subscribe(
        bus, kShellName, kExtensionsInterface, "ExtensionStateChanged", kShellPath,
        kGnomeExtensionUuid, G_DBUS_SIGNAL_FLAGS_NONE, on_state_changed, this, nullptr);
    return object.export_on(bus) && take_name(bus);
  }

  void dispatch() {
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (!stale) return;
    GVariant* reply =
        call(bus, "GetExtensionInfo", g_variant_new("(s)", kGnomeExtensionUuid), "(a{sv})");
    if (!reply) return;
    GVariant* info = g_variant_get_child_value(reply, 0);
    shell_state = state_of(info);
    g_variant_unref(info);
    g_variant_unref(reply);
    stale = false;
  }

  ExtensionState state() {
    dispatch();
    if (shell_state == kEnabled) return ExtensionState::running;
    if (shell_state == kError || shell_state == kOutOfDate) return ExtensionState::missing;
    if (shell_state != kUnknownToShell || installed_on_disk()) return ExtensionState::offered;
    return ExtensionState::missing;
  }

  std::expected<bool, std::string> enable() {
    dispatch();
    if (shell_state == kUnknownToShell)
      return installed_on_disk() ? enable_at_next_login() : std::unexpected(kNotInstalled);
    // The shell runs no enabled extension while the user's are switched off.
    GVariant* on = g_dbus_connection_call_sync(
        bus, kShellName, kShellPath, "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", kExtensionsInterface, "UserExtensionsEnabled",
                      g_variant_new_boolean(TRUE)),
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
    if (on) g_variant_unref(on);
    GVariant* reply =
        call(bus, "EnableExtension", g_variant_new("(s)", kGnomeExtensionUuid), "(b)");
    if (!reply) return std::unexpected("GNOME Shell did not answer");
    gboolean done = FALSE;
    g_variant_get(reply, "(b)", &done);
    g_variant_unref(reply);
    stale = true;
    if (!done) return std::unexpected("GNOME Shell refused to enable the extension");
    return true;
  }

  // A new shell (GNOME on X11 restarts in place) loads the extensions anew
  // and is the only one to be believed.
  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* args, gpointer self) {
    auto* connection = static_cast<Connection*>(self);
    const gchar* now = nullptr;
    g_variant_get(args, "(&s&s&s)", nullptr, nullptr, &now);
    connection->object.trust(now ? now : "");
    connection->stale = true;
  }

  static void on_state_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* args, gpointer self) {
    auto* connection = static_cast<Connection*>(self);
    GVariant* info = g_variant_get_child_value(args, 1);
    connection->shell_state = state_of(info);
    g_variant_unref(info);
  }
};

namespace {
std::mutex instance_mutex;
std::shared_ptr<GnomeExtension> instance;
}  // namespace

GnomeExtension::GnomeExtension(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

GnomeExtension::~GnomeExtension() = default;

std::shared_ptr<GnomeExtension> GnomeExtension::shared() {
  std::lock_guard guard(instance_mutex);
  // A bus that went (a session of a test) takes its shell with it.
  if (instance && !g_dbus_connection_is_closed(instance->connection_->bus)) return instance;
  auto connection = std::make_unique<Connection>();
  if (!connection->start()) return nullptr;
  instance.reset(new GnomeExtension(std::move(connection)));
  return instance;
}

std::optional<FrontReport> GnomeExtension::front() {
  std::lock_guard guard(connection_->mutex);
  connection_->dispatch();
  if (connection_->shell_state != kEnabled) return std::nullopt;
  return connection_->object.front();
}

ExtensionState GnomeExtension::state() {
  std::lock_guard guard(connection_->mutex);
  return connection_->state();
}

std::expected<bool, std::string> GnomeExtension::enable() {
  std::lock_guard guard(connection_->mutex);
  return connection_->enable();
}

}  // namespace ostrel::wayland
