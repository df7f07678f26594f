// The shortcut through the org.freedesktop.portal.GlobalShortcuts portal:
// a session, one shortcut, and its Activated (press) and Deactivated
// (release) signals, all on a thread of its own with its own main context so
// that the portal's answers never wait for the GTK main loop.
//
// Desktops differ in where they take the shortcut from. KDE Plasma 5.27 binds
// only what CreateSession's `shortcuts` option names, and its BindShortcuts
// binds nothing and opens System Settings instead; GNOME and others bind
// through BindShortcuts. So the shortcut goes to CreateSession, the session's
// list is read, and BindShortcuts is asked only when the shortcut is not on
// it. Whatever a desktop answers, the shortcut counts as bound only while the
// portal lists it: after BindShortcuts' answer and each ShortcutsChanged.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/hotkey.h"
#include "platform/portal/request.h"
#include "platform/xdg/shortcut_trigger.h"

namespace ostrel {
namespace {

using portal::kPortalName;
using portal::kPortalPath;
using portal::kRequestInterface;
using portal::kResponseSuccess;
using portal::new_token;
using portal::request_path;

constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "log";
constexpr const char* kNotListed = "the desktop did not bind it";

std::string take_message(GError*& error) {
  if (error) g_dbus_error_strip_remote_error(error);
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

struct Response {
  guint32 code = 2;  // "ended in another way" until the portal answers
  GVariant* results = nullptr;
  bool arrived = false;
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* parameters, gpointer data) {
  auto* response = static_cast<Response*>(data);
  g_variant_get(parameters, "(u@a{sv})", &response->code, &response->results);
  response->arrived = true;
}

class PortalShortcut {
 public:
  PortalShortcut(Shortcut shortcut, std::string description, std::function<void()> on_release,
                 std::function<void(std::expected<void, std::string>)> on_outcome)
      : shortcut_(std::move(shortcut)),
        description_(std::move(description)),
        on_release_(std::move(on_release)),
        on_outcome_(std::move(on_outcome)) {}

  // While a session is open the thread serves the portal's signals for the
  // life of the process, bound or not, since the desktop may bind the
  // shortcut later (its settings) or take it away; without one it ends.
  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    context_ = context;
    auto bound = bind();
    const bool listening = !session_.empty();
    bound_ = bound.has_value();
    on_outcome_(std::move(bound));
    while (listening) g_main_context_iteration(context, TRUE);
  }

 private:
  std::expected<void, std::string> bind() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) return std::unexpected("no session bus: " + take_message(error));
    if (auto offered = check_offered(); !offered) return offered;

    const std::string session_token = new_token();
    // Listening before the session opens: a desktop that binds in
    // CreateSession may report a use of the keys before it answers.
    for (const char* signal : {"Activated", "Deactivated", "ShortcutsChanged"})
      g_dbus_connection_signal_subscribe(bus_, kPortalName, kShortcutsInterface, signal,
                                         kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
                                         this, nullptr);
    auto created = request("CreateSession", [&](const std::string& token) {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "session_handle_token",
                            g_variant_new_string(session_token.c_str()));
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list());
      return g_variant_new("(a{sv})", &options);
    });
    if (!created) return std::unexpected("the portal opened no session: " + created.error());
    const char* handle = nullptr;
    if (!g_variant_lookup(*created, "session_handle", "&s", &handle) &&
        !g_variant_lookup(*created, "session_handle", "&o", &handle)) {
      g_variant_unref(*created);
      return std::unexpected("the portal's session came without a handle");
    }
    session_ = handle;
    g_variant_unref(*created);

    // A portal without ListShortcuts leaves the question to BindShortcuts.
    if (auto listed = request("ListShortcuts",
                              [&](const std::string& token) {
                                return g_variant_new("(o@a{sv})", session_.c_str(),
                                                     handle_option(token));
                              });
        listed && take_listing(*listed))
      return {};

    auto bound = request("BindShortcuts", [&](const std::string& token) {
      return g_variant_new("(o@a(sa{sv})s@a{sv})", session_.c_str(), shortcut_list(), "",
                           handle_option(token));
    });
    if (!bound) return std::unexpected("the portal did not bind the shortcut: " + bound.error());
    if (!take_listing(*bound)) return std::unexpected(kNotListed);
    return {};
  }

  // The one shortcut as the portal takes it, in CreateSession and
  // BindShortcuts alike.
  GVariant* shortcut_list() const {
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&details, "{sv}", "description",
                          g_variant_new_string(description_.c_str()));
    g_variant_builder_add(&details, "{sv}", "preferred_trigger",
                          g_variant_new_string(shortcut_trigger_text(shortcut_).c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(s@a{sv})", kShortcutId, g_variant_builder_end(&details));
    return g_variant_builder_end(&shortcuts);
  }

  static GVariant* handle_option(const std::string& token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    return g_variant_builder_end(&options);
  }

  // Whether the `shortcuts` of a request's results name ours; takes the
  // results.
  static bool take_listing(GVariant* results) {
    GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_unref(results);
    if (!shortcuts) return false;
    const bool listed = lists_ours(shortcuts);
    g_variant_unref(shortcuts);
    return listed;
  }

  static bool lists_ours(GVariant* shortcuts) {
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr))
      if (std::string_view(id) == kShortcutId) return true;
    return false;
  }

  std::expected<void, std::string> check_offered() {
    GError* error = nullptr;
    GVariant* version = g_dbus_connection_call_sync(
        bus_, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!version)
      return std::unexpected("no portal offers global shortcuts (" + take_message(error) + ")");
    g_variant_unref(version);
    return {};
  }

  // Calls a portal method that answers through a Request object, and waits
  // for that object's Response: its results, or why there are none.
  template <typename Arguments>
  std::expected<GVariant*, std::string> request(const char* method, Arguments arguments) {
    const std::string token = new_token();
    const std::string path = request_path(bus_, token);
    Response response;
    // Subscribed before the call: the match rule reaches the bus ahead of it.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_, kPortalName, kRequestInterface, "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, &response, nullptr);
    GError* error = nullptr;
    GVariant* handle = g_dbus_connection_call_sync(
        bus_, kPortalName, kPortalPath, kShortcutsInterface, method, arguments(token),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (handle) {
      g_variant_unref(handle);
      while (!response.arrived) g_main_context_iteration(context_, TRUE);
    }
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    if (!handle) return std::unexpected(take_message(error));
    if (response.code != kResponseSuccess) {
      if (response.results) g_variant_unref(response.results);
      return std::unexpected(response.code == 1 ? "the user declined" : "the request ended");
    }
    return response.results;
  }

  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalShortcut*>(data);
    // The session is the first argument, an object path, which a match
    // rule's arg0 would not compare.
    if (std::string_view(signal) == "ShortcutsChanged") {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
      const char* session = nullptr;
      GVariant* shortcuts = nullptr;
      g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
      const bool listed = lists_ours(shortcuts);
      g_variant_unref(shortcuts);
      if (session == self->session_) self->tell(listed);
      return;
    }
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
    if (session != self->session_ || std::string_view(id) != kShortcutId) return;
    if (std::string_view(signal) == "Activated") {
      self->held_ = true;
    } else if (self->held_) {
      self->held_ = false;
      report_release(self->on_release_);
    }
  }

  // Reports whether the shortcut is bound, when that differs from the last
  // report. The first report is made by run(), once binding has ended.
  void tell(bool listed) {
    if (!bound_.has_value() || *bound_ == listed) return;
    bound_ = listed;
    on_outcome_(listed ? std::expected<void, std::string>{}
                       : std::unexpected(std::string(kNotListed)));
  }

  Shortcut shortcut_;
  std::string description_;
  std::function<void()> on_release_;
  std::function<void(std::expected<void, std::string>)> on_outcome_;
  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::string session_;
  bool held_ = false;          // only the portal thread reads and writes it
  std::optional<bool> bound_;  // as last reported; likewise
};

}  // namespace

void bind_portal_shortcut(const Shortcut& shortcut, std::string description,
                          std::function<void()> on_release,
                          std::function<void(std::expected<void, std::string>)> on_outcome) {
  // Lives as long as the process, like the thread that serves it.
  auto* portal =
      new PortalShortcut(shortcut, std::move(description), std::move(on_release), on_outcome);
  try {
    std::thread([portal] { portal->run(); }).detach();
  } catch (const std::system_error& e) {
    delete portal;
    on_outcome(std::unexpected(std::string("cannot start the portal's thread: ") + e.what()));
  }
}

}  // namespace ostrel
