// The tray icon and its menu. A StatusNotifierItem when the session has a
// watcher with a host, the XEmbed icon (GtkStatusIcon) otherwise; the icon
// moves across as watchers come and go, and exactly one of the two is shown.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"
#include "platform/sni/status_notifier.h"
#include "platform/sni/watcher.h"

namespace ostrel {

class Tray {
 public:
  static std::expected<std::unique_ptr<Tray>, std::string> create(TraySpec settings,
                                                                  GdkPixbuf* icon);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  const std::string& id() const { return spec_.id; }
  void set_tooltip(std::string_view text);
  std::optional<bool> checked(std::string_view item_id) const;
  void set_menu(std::vector<MenuItem> menu);

 private:
  Tray(TraySpec settings, GdkPixbuf* icon);
  GtkWidget* build_menu();
  GtkWidget* build_submenu(const std::vector<MenuItem>& items);
  GtkWidget* build_item(const MenuItem& item);
  GtkMenu* menu_to_show();
  void choose(std::string_view item_id);
  void show_status_notifier();
  void show_status_icon();
  sni::ItemSpec item_spec();

  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer self);
  static void on_item(GtkMenuItem* item, gpointer self);

  // The tooltip and the check marks live here, so that either icon, made
  // anew at a switch, shows what the other showed.
  TraySpec spec_;
  GdkPixbuf* icon_;
  GtkWidget* menu_ = nullptr;  // the XEmbed icon's menu, and the item's for hosts that ask
  // The items changed since menu_ was built; it is built anew when next shown,
  // never while one of its own items is being chosen.
  bool menu_stale_ = false;
  std::map<std::string, GtkCheckMenuItem*, std::less<>> check_items_;
  bool marking_ = false;  // a check item set from the model, not chosen
  GtkStatusIcon* status_icon_ = nullptr;
  // XEmbed icons are X11 windows; a Wayland display has none.
  bool xembed_;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<sni::Watcher> watcher_;
  std::unique_ptr<sni::Item> item_;
  guint fallback_ = 0;
};

}  // namespace ostrel
