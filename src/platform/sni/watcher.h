// Whether the session has a StatusNotifier watcher that a host has joined,
// that is whether an item would be seen at all, followed as watchers and
// hosts come and go. Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>

namespace ostrel::sni {

class Watcher {
 public:
  // Asks the bus once, waiting for the answer (a watcher that does not
  // answer within a second counts as none), then follows changes and calls
  // on_change with each new answer.
  static std::unique_ptr<Watcher> follow(GDBusConnection* bus,
                                         std::function<void(bool has_host)> on_change);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  bool has_host() const { return has_host_; }

 private:
  Watcher(GDBusConnection* bus, std::function<void(bool)> on_change);
  void ask();
  void answer(bool has_host);

  static void on_appeared(GDBusConnection*, const char*, const char*, gpointer self);
  static void on_vanished(GDBusConnection*, const char*, gpointer self);
  static void on_hosts_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant*, gpointer self);
  static void on_reply(GObject* bus, GAsyncResult* result, gpointer asked);

  GDBusConnection* bus_;
  std::function<void(bool)> on_change_;
  bool has_host_ = false;
  guint watch_ = 0;
  guint hosts_signal_ = 0;
  unsigned asked_ = 0;  // answers to older questions are stale
  GCancellable* cancel_ = g_cancellable_new();
};

}  // namespace ostrel::sni
