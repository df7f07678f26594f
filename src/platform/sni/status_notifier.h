// The tray icon as an org.kde.StatusNotifierItem: the item and its menu on the
// session bus, registered with the desktop's org.kde.StatusNotifierWatcher,
// whose hosts (Plasma, the XFCE panel, waybar, GNOME's AppIndicator
// extension) draw it. Main thread only; GIO alone, no toolkit.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbus_menu.h"
#include "platform/shell.h"

namespace ostrel::sni {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// One picture of the icon: ARGB32 pixels in network byte order, as hosts expect.
struct Pixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
};

struct ItemSpec {
  std::string id;
  std::string title;
  std::string icon_name;  // a name of the icon theme, or empty: hosts then take the pixmaps
  std::vector<Pixmap> icons;
  std::string tooltip;
  std::vector<MenuItem> menu;
  std::function<void(const TrayEvent&)> on_event;      // the host's Activate, SecondaryActivate
  std::function<void(std::string_view id)> on_choice;  // a menu item the host's menu chose
  std::function<void()> on_context_menu;               // a host that asks the item to show its menu
  // The watcher took the item (true), or refused it or the name was lost (false).
  std::function<void(bool shown)> on_registered;
};

class Item {
 public:
  // Puts the item and its menu on the bus and asks the watcher to show it;
  // the answer arrives later through on_registered.
  static std::expected<std::unique_ptr<Item>, std::string> create(GDBusConnection* bus,
                                                                  ItemSpec settings);
  ~Item();
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  void set_tooltip(std::string_view text);
  void set_checked(std::string_view id, bool checked);
  void set_menu(std::vector<MenuItem> menu);

 private:
  Item(GDBusConnection* bus, ItemSpec settings);
  void registered(bool shown);
  GVariant* property(const char* name) const;

  static void on_name(GDBusConnection*, const char* name, gpointer self);
  static void on_name_lost(GDBusConnection*, const char* name, gpointer self);
  static void on_register_reply(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* args, GDBusMethodInvocation* call, gpointer self);
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name,
                          GError** error, gpointer self);

  GDBusConnection* bus_;
  ItemSpec spec_;
  std::string bus_name_;
  std::unique_ptr<DbusMenu> menu_;
  guint registration_ = 0;
  guint name_owner_ = 0;
  GCancellable* cancel_ = g_cancellable_new();
};

}  // namespace ostrel::sni
