#include "platform/wayland/kwin_script.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <mutex>
#include <string_view>

#include "kwin_front_script.h"
#include "platform/wayland/front_object.h"
#include "platform/wayland/session_bus.h"

namespace ostrel::wayland {
namespace {

constexpr const char* kKwinName = "org.kde.KWin";
constexpr const char* kScriptingPath = "/Scripting";
constexpr const char* kScriptingInterface = "org.kde.kwin.Scripting";
constexpr const char* kScriptInterface = "org.kde.kwin.Script";
constexpr std::string_view kPlaceholder = "OSTREL_BUS_NAME";
// KWin compiles and starts the script within this time or is taken to refuse.
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

std::mutex instance_mutex;
std::shared_ptr<KwinScript> instance;

GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
               const char* method, GVariant* args, const char* reply) {
  return g_dbus_connection_call_sync(
      bus, name, path, interface, method, args, reply ? G_VARIANT_TYPE(reply) : nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
}

bool call_done(GVariant* reply) {
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// KWin takes a script by file; this one is ours alone, in the user's runtime
// folder, and goes as soon as KWin has started it.
std::optional<std::string> write_script(std::string_view bus_name) {
  std::string text(kKwinFrontScript);
  const std::size_t at = text.find(kPlaceholder);
  if (at == std::string::npos) return std::nullopt;
  text.replace(at, kPlaceholder.size(), bus_name);
  gchar* path = g_build_filename(g_get_user_runtime_dir(), "ostrel-kwin-XXXXXX.js", nullptr);
  const int fd = g_mkstemp_full(path, O_RDWR | O_CLOEXEC, 0600);
  std::optional<std::string> written;
  if (fd >= 0) {
    if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) written = path;
    close(fd);
    if (!written) g_unlink(path);
  }
  g_free(path);
  return written;
}

// The script's object path: KWin 6 keeps it under /Scripting, KWin 5 at the
// root.
bool run_script(GDBusConnection* bus, std::int32_t id) {
  for (const std::string& path :
       {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)}) {
    if (call_done(call(bus, kKwinName, path.c_str(), kScriptInterface, "run", nullptr, nullptr)))
      return true;
  }
  return false;
}

}  // namespace

// A session-bus connection of the script's own, whose calls are handled on
// a main context of its own that front() runs, on whichever thread asks.
struct KwinScript::Connection {
  GMainContext* context = g_main_context_new();
  GDBusConnection* bus = nullptr;
  guint owner_watch = 0;
  std::string plugin;
  std::mutex mutex;  // held while the context runs; guards everything below
  FrontObject object;
  bool lost = false;      // KWin went away, and the script with it
  bool unloaded = false;  // taken out of KWin by us

  ~Connection() {
    if (bus) {
      object.unexport();
      if (owner_watch) g_dbus_connection_signal_unsubscribe(bus, owner_watch);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_unref(context);
  }

  bool start() {
    g_main_context_push_thread_default(context);
    const bool started = connect_and_load();
    g_main_context_pop_thread_default(context);
    return started;
  }

  bool connect_and_load() {
    bus = connect_session_bus();
    if (!bus) return false;
    // Only KWin, as the owner of its name when the script was loaded, tells
    // the focus.
    const auto owner = bus_name_owner(bus, kKwinName);
    if (!owner) return false;
    object.trust(*owner);
    owner_watch = g_dbus_connection_signal_subscribe(
        bus, kBusService, kBusService, "NameOwnerChanged", kBusPath, kKwinName,
        G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr);
    if (!object.export_on(bus)) return false;
    const std::string unique = g_dbus_connection_get_unique_name(bus);
    plugin = "ostrel-" + unique.substr(1);
    for (char& c : plugin)
      if (c == '.') c = '-';
    const auto file = write_script(unique);
    if (!file) return false;
    const bool loaded = load(*file);
    g_unlink(file->c_str());
    return loaded;
  }

  bool load(const std::string& file) {
    // A script of this name left by an earlier connection is replaced.
    call_done(call(bus, kKwinName, kScriptingPath, kScriptingInterface, "unloadScript",
                   g_variant_new("(s)", plugin.c_str()), "(b)"));
    GVariant* reply = call(bus, kKwinName, kScriptingPath, kScriptingInterface, "loadScript",
                           g_variant_new("(ss)", file.c_str(), plugin.c_str()), "(i)");
    if (!reply) return false;
    gint32 id = -1;
    g_variant_get(reply, "(i)", &id);
    g_variant_unref(reply);
    if (id >= 0 && run_script(bus, id)) return true;
    unload();
    return false;
  }

  void unload() {
    if (bus && !plugin.empty())
      call_done(call(bus, kKwinName, kScriptingPath, kScriptingInterface, "unloadScript",
                     g_variant_new("(s)", plugin.c_str()), "(b)"));
    unloaded = true;
    object.trust("");
  }

  // Handles what reached the connection since the last call.
  void dispatch() {
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (!lost && (!bus || g_dbus_connection_is_closed(bus))) lost = true;
  }

  // A new KWin runs none of the old one's scripts.
  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant*, gpointer self) {
    auto* connection = static_cast<Connection*>(self);
    connection->lost = true;
    connection->object.trust("");
  }
};

KwinScript::KwinScript(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

KwinScript::~KwinScript() = default;

std::shared_ptr<KwinScript> KwinScript::shared() {
  std::lock_guard guard(instance_mutex);
  if (instance && !instance->lost()) return instance;
  auto connection = std::make_unique<Connection>();
  if (!connection->start()) return nullptr;
  instance.reset(new KwinScript(std::move(connection)));
  return instance;
}

std::optional<KwinFront> KwinScript::front() {
  std::lock_guard guard(connection_->mutex);
  connection_->dispatch();
  return connection_->object.front();
}

bool KwinScript::lost() {
  std::lock_guard guard(connection_->mutex);
  connection_->dispatch();
  return connection_->lost;
}

void unload_kwin_script() {
  std::lock_guard guard(instance_mutex);
  if (!instance) return;
  {
    std::lock_guard hold(instance->connection_->mutex);
    instance->connection_->unload();
  }
  instance.reset();
}

}  // namespace ostrel::wayland
