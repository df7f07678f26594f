/*
 * The GTK application behind one Ostrel instance: it claims a fixed application id on the session
 * bus so that a later launch finds the first one, creates the two windows on the first activate,
 * and serves command-line requests. In the owning instance, register_instance exports the Diary
 * interface beside GApplication's own actions, and run connects activate and the ending signals
 * before entering the main loop. A later launch activates the owner and returns second. The
 * forward functions ask the owner over the bus, either through GApplication's action protocol or
 * the Diary methods, whose answers pair a done flag with text or bytes.
 */
#include "platform/shell_app.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <glib-unix.h>

#include <array>
#include <csignal>
#include <memory>
#include <cstdio>
#include <cstdlib>

#include "assets.h"
#include "display.h"
#include "gtk_shell.h"

namespace ostrel {
namespace {

// The application registers under this id, and running_instance_bus asks whether anyone owns it,
// so both sides must use the same value.
constexpr const char* kApplicationId = "com.ostrel.app";
// Where GApplication exports the actions of the application with that id.
constexpr const char* kApplicationPath = "/com/ostrel/app";
// Actions of GApplication carry no answer back; a restore must tell the
// command line whether it was done, and an export hand it the diary's text,
// so they have methods of their own.
constexpr const char* kDiaryInterface = "com.ostrel.app.Diary";
// These must match the method names in the introspection below, since on_method compares the
// incoming name with them.
constexpr const char* kRestoreMethod = "Restore";
constexpr const char* kExportMethod = "Export";
constexpr const char* kShareMethod = "Share";
constexpr const char* kPictureMethod = "Picture";
// Restore and Share take a path as bytes and answer (bs); Export takes a path and answers (bay);
// Picture takes an int year and answers (bay), the shapes ask_done and ask_diary_bytes expect.
constexpr const char* kDiaryIntrospection =
    "<node><interface name='com.ostrel.app.Diary'><method name='Restore'>"
    "<arg type='ay' name='file' direction='in'/><arg type='b' name='done' direction='out'/>"
    "<arg type='s' name='text' direction='out'/></method>"
    "<method name='Export'><arg type='ay' name='file' direction='in'/>"
    "<arg type='b' name='done' direction='out'/><arg type='ay' name='text' direction='out'/>"
    "</method><method name='Share'><arg type='ay' name='folder' direction='in'/>"
    "<arg type='b' name='done' direction='out'/><arg type='s' name='text' direction='out'/>"
    "</method><method name='Picture'><arg type='i' name='year' direction='in'/>"
    "<arg type='b' name='done' direction='out'/><arg type='ay' name='png' direction='out'/>"
    "</method></interface></node>";
// Sent back with done false when a method arrives before on_activate has set ready, or when no
// handler is set for it.
constexpr const char* kNotReady = "Ostrel is still starting up; try again in a moment";

// Pairs each RemoteAction with the GAction name that add_actions exports and forward sends.
struct ActionName {
  RemoteAction action;
  const char* name;
};
constexpr std::array<ActionName, 3> kActions{{
    {RemoteAction::show, "show"},
    {RemoteAction::log, "log"},
    {RemoteAction::quit, "quit"},
}};
// Smallest first: use_bundled_icon hands the last one loaded to the tray, so the largest must stay
// last.
constexpr std::array<const char*, 2> kIcons{"/com/ostrel/app/icons/32x32.png",
                                            "/com/ostrel/app/icons/128x128.png"};
// Routed through g_unix_signal_add to on_signal on the main loop instead of ending the process at
// once.
constexpr std::array<int, 3> kEndingSignals{SIGTERM, SIGHUP, SIGINT};

// The main window and the log card, created in this order by create_windows.
const std::array<WindowSpec, 2> kWindows{{
    {.label = std::string(kMainWindow),
     .title = std::string(kProductName),
     .page = "index.html",
     .size = {1120, 760},
     .minimum = Size{760, 520},
     .resizable = true,
     .transparent = false,
     .keep_above = false,
     .taskbar_button = true,
     .placed_by_app = false},
    {.label = std::string(kLogWindow),
     .title = "Log today",
     .page = "log.html",
     .size = {440, 330},
     .minimum = std::nullopt,
     .resizable = false,
     .transparent = true,
     .keep_above = true,
     .taskbar_button = false,
     .placed_by_app = true},
}};

// Gives an empty name when the action has no entry in kActions.
const char* action_name(RemoteAction action) {
  for (const ActionName& entry : kActions)
    if (entry.action == action) return entry.name;
  return "";
}

// Frees the error and nulls the caller's pointer; a null error gives "unknown error".
std::string take_message(GError*& error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

// Every callback gets this Impl as its user data, so it lives as long as ShellApp, which owns it
// through impl_.
struct ShellApp::Impl {
  GtkShell shell;
  GtkApplication* app = nullptr;
  ShellHandlers handlers;
  // Set on the first activate; later activates count as second launches, and Diary methods answer
  // kNotReady until it is set.
  bool ready = false;
  int status = 0;

  // Stores the status before quitting so that run returns it once g_application_run comes back.
  void quit(int with_status) {
    status = with_status;
    g_application_quit(G_APPLICATION(app));
  }

  void create_windows() {
    for (const WindowSpec& settings : kWindows) shell.create_window(app, settings, handlers.on_command);
  }

  // Activate fires on the first launch and again in the owner each time a later launch activates
  // it, which the ready flag tells apart.
  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->ready) {
      if (self->handlers.on_second_launch) self->handlers.on_second_launch();
      return;
    }
    self->ready = true;
    // GTK gives a window the default icon when it is made; one set later
    // leaves the windows already made with a generic icon.
    if (auto icon = self->use_bundled_icon(); !icon) {
      self->fail_setup(icon.error());
      return;
    }
    // The windows exist before setup is called.
    self->create_windows();
    if (!self->handlers.setup) return;
    if (auto done = self->handlers.setup(); !done) self->fail_setup(done.error());
  }

  void fail_setup(const std::string& why) {
    std::fprintf(stderr, "ostrel: setup failed: %s\n", why.c_str());
    quit(EXIT_FAILURE);
  }

  // The bundled icon as every window's default, and the tray's.
  std::expected<void, std::string> use_bundled_icon() {
    // The list holds one reference per icon; GTK and the tray take their own, so freeing the list
    // at the end drops only these.
    GList* icons = nullptr;
    GdkPixbuf* largest = nullptr;
    for (const char* path : kIcons) {
      GError* error = nullptr;
      GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path, &error);
      if (!icon) {
        std::string why = std::string("the application icon ") + path + " is missing";
        g_clear_error(&error);
        // Releases the icons loaded before the failing one.
        g_list_free_full(icons, g_object_unref);
        return std::unexpected(why);
      }
      icons = g_list_append(icons, icon);
      // After the loop this is the last path of kIcons, the 128x128 one.
      largest = icon;
    }
    gtk_window_set_default_icon_list(icons);
    shell.set_tray_icon(largest);
    g_list_free_full(icons, g_object_unref);
    return {};
  }

  // Matches the action's name against kActions; an unknown name or a missing handler does nothing.
  static void on_action(GSimpleAction* action, GVariant*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view name = g_action_get_name(G_ACTION(action));
    for (const ActionName& entry : kActions)
      if (name == entry.name && self->handlers.on_action) self->handlers.on_action(entry.action);
  }

  // Bytes go back as they are, to be written by the caller; a reason as text.
  static void return_bytes(GDBusMethodInvocation* invocation,
                           const std::expected<std::string, std::string>& answer) {
    // Sent as a byte array with element size 1, so PNG data and text that is not UTF-8 go through
    // unchanged.
    if (answer) {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(b@ay)", TRUE,
                                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, answer->data(),
                                                              answer->size(), 1)));
      return;
    }
    // The reason is made valid UTF-8 before being sent as a bytestring.
    gchar* valid = g_utf8_make_valid(answer.error().c_str(),
                                     static_cast<gssize>(answer.error().size()));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b^ay)", FALSE, valid));
    g_free(valid);
  }

  // With year 2024 and a handler set after ready, the handler's bytes go back with done true;
  // otherwise kNotReady with done false.
  void answer_picture(GVariant* parameters, GDBusMethodInvocation* invocation) {
    gint32 year = 0;
    g_variant_get(parameters, "(i)", &year);
    std::expected<std::string, std::string> answer = std::unexpected(std::string(kNotReady));
    if (ready && handlers.on_picture) answer = handlers.on_picture(year);
    return_bytes(invocation, answer);
  }

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view name = method;
    // Picture is the one method whose argument is a year, not a path.
    if (name == kPictureMethod) return self->answer_picture(parameters, invocation);
    // A share answers as a restore does: done, and the text for the user.
    const bool sharing = name == kShareMethod;
    // Share sets both flags and picks on_share with a (bs) answer; Restore picks on_restore, also
    // (bs); Export leaves both false and picks on_export with bytes.
    const bool restoring = name == kRestoreMethod || sharing;
    if (!restoring && name != kExportMethod) return;
    const char* file = nullptr;
    // A path is bytes, not always UTF-8; the answer names it as text.
    g_variant_get(parameters, "(^&ay)", &file);
    const auto& handler = sharing     ? self->handlers.on_share
                          : restoring ? self->handlers.on_restore
                                      : self->handlers.on_export;
    std::expected<std::string, std::string> answer = std::unexpected(std::string(kNotReady));
    if (self->ready && handler) answer = handler(file);
    // The diary's text goes back as bytes, written by the caller as it is.
    if (!restoring) return return_bytes(invocation, answer);
    // The text goes back either way: the result on success, the reason on failure, with has_value
    // as the done flag.
    const std::string& text = answer ? *answer : answer.error();
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(bs)", answer.has_value(), valid));
    g_free(valid);
  }

  // Registered on the path where GApplication exports its actions; a failure is only printed, and
  // the instance runs on without the diary methods.
  void export_diary(GDBusConnection* bus) {
    // Static because GDBus keeps using the vtable for as long as the object stays registered.
    static const GDBusInterfaceVTable kVTable{on_method, nullptr, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kDiaryIntrospection, nullptr);
    if (!node) return;
    GError* error = nullptr;
    if (!g_dbus_connection_register_object(bus, kApplicationPath, node->interfaces[0], &kVTable,
                                           this, nullptr, &error))
      std::fprintf(stderr, "ostrel: ostrel --restore cannot reach this instance: %s\n",
                   take_message(error).c_str());
    // The registration holds its own reference to the interface info, so the parsed node can go.
    g_dbus_node_info_unref(node);
  }

  // GApplication exports these on the bus; the action map keeps its own reference, so the local
  // one is dropped.
  void add_actions() {
    for (const ActionName& entry : kActions) {
      GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
      g_signal_connect(action, "activate", G_CALLBACK(on_action), this);
      g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
      g_object_unref(action);
    }
  }

  // G_SOURCE_CONTINUE keeps the source installed, so each later signal reaches the handler again.
  static gboolean on_signal(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->handlers.on_terminate)
      self->handlers.on_terminate();
    else
      self->quit(EXIT_SUCCESS);
    return G_SOURCE_CONTINUE;
  }
};

// Actions are added before registration, so they are exported as soon as the application
// registers.
ShellApp::ShellApp() : impl_(std::make_unique<Impl>()) {
  impl_->app = gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
  impl_->add_actions();
  // The shell's exit goes through quit, so its status becomes what run returns.
  impl_->shell.set_exit_handler([impl = impl_.get()](int status) { impl->quit(status); });
}

ShellApp::~ShellApp() {
  g_object_unref(impl_->app);
}

Shell& ShellApp::shell() {
  return impl_->shell;
}

// Returns first when this process now owns the name, second when another instance does.
std::expected<ShellApp::Instance, std::string> ShellApp::register_instance() {
  // The shortcut, the click counter and the sampler each talk to the X server
  // on a thread and a connection of their own.
  XInitThreads();
  if (auto opened = open_display(); !opened) return std::unexpected(opened.error());

  GApplication* app = G_APPLICATION(impl_->app);
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    std::string why = error ? error->message : "the session bus refused the application's name";
    g_clear_error(&error);
    return std::unexpected(why);
  }
  // Only the owner exports the diary; a remote instance has no methods to serve.
  if (!g_application_get_is_remote(app)) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(app)) impl_->export_diary(bus);
    return Instance::first;
  }

  // In the owner this arrives as a second activate, which calls on_second_launch.
  g_application_activate(app);
  // The request is queued on the bus connection; it must leave before we do.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return Instance::second;
}

// The session bus when an instance owns the application's name there;
// nullptr when none runs.
static std::expected<GDBusConnection*, std::string> running_instance_bus() {
  GError* error = nullptr;
  // Three outcomes: a bus reference the caller must unref, nullptr when there is no session bus or
  // the name has no owner, or an error when the NameHasOwner call itself fails.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Without a session bus no instance can have claimed the name.
  if (!bus) {
    g_clear_error(&error);
    return nullptr;
  }
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kApplicationId), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (!owned) {
    g_object_unref(bus);
    return std::unexpected(take_message(error));
  }
  gboolean running = FALSE;
  g_variant_get(owned, "(b)", &running);
  g_variant_unref(owned);
  if (!running) {
    g_object_unref(bus);
    return nullptr;
  }
  // Owned by the caller; forward and ask_diary unref it after their one call.
  return bus;
}

// False when no instance runs, true once the owner accepted the Activate call, an error when the
// bus could not be asked.
std::expected<bool, std::string> ShellApp::forward(RemoteAction action) {
  const auto bus = running_instance_bus();
  if (!bus) return std::unexpected(bus.error());
  if (!*bus) return false;
  // GApplication's own protocol for activating an action of the primary instance.
  GError* error = nullptr;
  GVariant* done = g_dbus_connection_call_sync(
      *bus, kApplicationId, kApplicationPath, "org.gtk.Actions", "Activate",
      g_variant_new("(s@av@a{sv})", action_name(action),
                    g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(*bus);
  if (!done) return std::unexpected(take_message(error));
  g_variant_unref(done);
  return true;
}

// Calls a method of the running instance's diary with `arguments` (which it
// takes): nullopt when none runs, else its answer of `reply` type, or why it
// could not be asked.
static std::optional<std::expected<GVariant*, std::string>> ask_diary(const char* method,
                                                                      GVariant* arguments,
                                                                      const GVariantType* reply) {
  // Sinking claims the floating reference, so owned releases it on every return, including the
  // early ones that never make the call.
  std::unique_ptr<GVariant, decltype(&g_variant_unref)> owned(g_variant_ref_sink(arguments),
                                                               g_variant_unref);
  const auto bus = running_instance_bus();
  if (!bus) return std::unexpected("cannot reach the running Ostrel: " + bus.error());
  if (!*bus) return std::nullopt;
  GError* error = nullptr;
  GVariant* answer =
      g_dbus_connection_call_sync(*bus, kApplicationId, kApplicationPath, kDiaryInterface, method,
                                  arguments, reply, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(*bus);
  if (!answer) return std::unexpected("cannot reach the running Ostrel: " + take_message(error));
  return answer;
}

// A false done turns the text into the error.
static std::expected<std::string, std::string> answered(bool done, std::string text) {
  if (!done) return std::unexpected(std::move(text));
  return text;
}

// The answer of a method that hands back bytes, or the reason as text.
static std::optional<std::expected<std::string, std::string>> ask_diary_bytes(
    const char* method, GVariant* arguments) {
  const auto answer = ask_diary(method, arguments, G_VARIANT_TYPE("(bay)"));
  if (!answer) return std::nullopt;
  if (!*answer) return std::unexpected(answer->error());
  gboolean done = FALSE;
  GVariant* bytes = nullptr;
  // @ay yields a new reference to the byte array, released once copied; an empty array may give
  // null data, hence the fallback.
  g_variant_get(**answer, "(b@ay)", &done, &bytes);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  // Copies size bytes, so zero bytes inside a PNG survive.
  std::string text(data ? data : "", size);
  g_variant_unref(bytes);
  g_variant_unref(**answer);
  return answered(done, std::move(text));
}

// A method that answers whether it was done and a text for the user.
static std::optional<std::expected<std::string, std::string>> ask_done(const char* method,
                                                                      const std::string& file) {
  const auto answer =
      ask_diary(method, g_variant_new("(^ay)", file.c_str()), G_VARIANT_TYPE("(bs)"));
  if (!answer) return std::nullopt;
  if (!*answer) return std::unexpected(answer->error());
  gboolean done = FALSE;
  const char* text = nullptr;
  // &s borrows the string inside the reply, so answered copies it before the reply is unreffed.
  g_variant_get(**answer, "(b&s)", &done, &text);
  auto result = answered(done, text);
  g_variant_unref(**answer);
  return result;
}

std::optional<std::expected<std::string, std::string>> ShellApp::forward_export(
    const std::string& file) {
  return ask_diary_bytes(kExportMethod, g_variant_new("(^ay)", file.c_str()));
}

std::optional<std::expected<std::string, std::string>> ShellApp::forward_picture(int year) {
  return ask_diary_bytes(kPictureMethod, g_variant_new("(i)", static_cast<gint32>(year)));
}

std::optional<std::expected<std::string, std::string>> ShellApp::forward_restore(
    const std::string& file) {
  return ask_done(kRestoreMethod, file);
}

std::optional<std::expected<std::string, std::string>> ShellApp::forward_share(
    const std::string& dir) {
  return ask_done(kShareMethod, dir);
}

int ShellApp::run(ShellHandlers handlers) {
  Impl* impl = impl_.get();
  impl->handlers = std::move(handlers);
  // The shell consults the same allow_close handler when a window is about to close.
  impl->shell.set_close_handler(impl->handlers.allow_close);
  g_signal_connect(impl->app, "activate", G_CALLBACK(Impl::on_activate), impl);
  for (int signal : kEndingSignals) g_unix_signal_add(signal, Impl::on_signal, impl);
  // Hidden windows alone would not keep the application alive.
  g_application_hold(G_APPLICATION(impl->app));
  // No arguments are passed, so GApplication parses no command line of its own.
  g_application_run(G_APPLICATION(impl->app), 0, nullptr);
  return impl->status;
}

}  // namespace ostrel
