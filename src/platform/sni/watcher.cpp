/*
 * Tracks whether the session bus's StatusNotifierWatcher reports a registered host, and calls
 * on_change when that answer flips. follow asks once synchronously, then listens for the watcher's
 * own signals and for its name appearing or vanishing, and each of those events starts an
 * asynchronous property read. Every read carries a sequence number, and only a reply that matches
 * the latest asked_ may update has_host_. Answers that arrive out of order, or after the watcher
 * left, are therefore dropped.
 */
#include "watcher.h"

#include "status_notifier.h"

namespace ostrel::sni {
namespace {

constexpr int kFirstAnswerTimeoutMs = 1000;
constexpr int kAnswerTimeoutMs = 5000;

GVariant* host_question() {
  return g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered");
}

// A failed call gives null, and a value that is not a boolean counts as no host.
bool host_in(GVariant* reply) {
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool yes =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  return yes;
}

// Goes with each asynchronous read, so on_reply can tell whether a newer question has been asked
// since.
struct Question {
  Watcher* watcher;
  unsigned number;
};

}  // namespace

Watcher::Watcher(GDBusConnection* bus, std::function<void(bool)> on_change)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), on_change_(std::move(on_change)) {}

std::unique_ptr<Watcher> Watcher::follow(GDBusConnection* bus,
                                         std::function<void(bool has_host)> on_change) {
  std::unique_ptr<Watcher> watcher(new Watcher(bus, std::move(on_change)));
  // The first answer decides which icon the process starts with, so it is
  // waited for; a bus without a watcher answers at once.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get", host_question(),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kFirstAnswerTimeoutMs, nullptr,
      nullptr);
  // Set before any subscription exists, so answer() later compares against this first result and
  // the initial state is never reported as a change.
  watcher->has_host_ = host_in(reply);
  if (reply) g_variant_unref(reply);

  // Hosts announce themselves through the watcher's own signals.
  watcher->hosts_signal_ = g_dbus_connection_signal_subscribe(
      bus, kWatcherName, nullptr, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_hosts_changed, watcher.get(), nullptr);
  // Appearing and vanishing come from the bus's NameOwnerChanged.
  watcher->watch_ =
      g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                                     on_vanished, watcher.get(), nullptr);
  return watcher;
}

Watcher::~Watcher() {
  // Cancelling makes pending replies arrive as cancelled, so on_reply returns without reading the
  // destroyed watcher.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (watch_) g_bus_unwatch_name(watch_);
  if (hosts_signal_) g_dbus_connection_signal_unsubscribe(bus_, hosts_signal_);
  g_object_unref(bus_);
}

void Watcher::ask() {
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         host_question(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         kAnswerTimeoutMs, cancel_, on_reply, new Question{this, ++asked_});
}

void Watcher::answer(bool has_host) {
  // Repeated answers with the same value stay silent.
  if (has_host == has_host_) return;
  has_host_ = has_host;
  if (on_change_) on_change_(has_host);
}

void Watcher::on_appeared(GDBusConnection*, const char*, const char*, gpointer self) {
  // Also called when the name already has an owner as the watch starts.
  static_cast<Watcher*>(self)->ask();
}

void Watcher::on_vanished(GDBusConnection*, const char*, gpointer self) {
  auto* watcher = static_cast<Watcher*>(self);
  ++watcher->asked_;  // an answer still on its way speaks of the watcher that left
  watcher->answer(false);
}

void Watcher::on_hosts_changed(GDBusConnection*, const char*, const char*, const char*,
                               const char* signal, GVariant*, gpointer self) {
  // Items coming and going, ours among them, say nothing about hosts.
  if (g_str_has_prefix(signal, "StatusNotifierItem")) return;
  static_cast<Watcher*>(self)->ask();
}

void Watcher::on_reply(GObject* bus, GAsyncResult* result, gpointer asked) {
  const Question question = *static_cast<Question*>(asked);
  delete static_cast<Question*>(asked);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  const bool yes = host_in(reply);
  if (reply) g_variant_unref(reply);
  // The || short-circuit keeps a cancelled reply from reading the watcher, which the destructor
  // may already have freed.
  if (gone || question.number != question.watcher->asked_) return;
  question.watcher->answer(yes);
}

}  // namespace ostrel::sni
