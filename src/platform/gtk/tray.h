// The tray icon (XEmbed, through GtkStatusIcon) and its menu. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace ostrel {

class Tray {
 public:
  static std::expected<std::unique_ptr<Tray>, std::string> create(TraySpec settings, GdkPixbuf* icon);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  const std::string& id() const { return spec_.id; }
  void set_tooltip(std::string_view text);
  std::optional<bool> checked(std::string_view item_id) const;

 private:
  explicit Tray(TraySpec settings) : spec_(std::move(settings)) {}
  GtkWidget* build_menu();
  GtkWidget* build_item(const MenuItem& item);

  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer self);
  static void on_item(GtkMenuItem* item, gpointer self);

  TraySpec spec_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkCheckMenuItem*, std::less<>> check_items_;
};

}  // namespace ostrel
