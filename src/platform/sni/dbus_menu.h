// The tray menu as com.canonical.dbusmenu, which StatusNotifier hosts read
// and draw themselves. Main thread only.
//
// Written on GDBus rather than libdbusmenu-glib: the menu is a handful of
// entries, one submenu deep, whose changing facts are a check mark and the
// entries of a submenu, and the library's development package would pull
// GTK 2's into the build.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace ostrel::sni {

class DbusMenu {
 public:
  // Exports the items at `path`. A click on an item reports its id; the
  // menu does not flip a check mark by itself, set_checked does.
  static std::expected<std::unique_ptr<DbusMenu>, std::string> export_on(
      GDBusConnection* bus, const char* path, std::vector<MenuItem> items,
      std::function<void(std::string_view id)> on_choice);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  void set_checked(std::string_view id, bool checked);
  // The host is told to fetch the layout again.
  void set_items(std::vector<MenuItem> items);

 private:
  struct Entry {
    MenuItem* item = nullptr;  // none for the root
    std::vector<gint32> children;
  };

  DbusMenu(GDBusConnection* bus, std::string path, std::vector<MenuItem> items,
           std::function<void(std::string_view)> on_choice);

  void number_entries();
  // An item's dbusmenu id: the root is 0, the entries count from 1.
  const MenuItem* item(gint32 number) const;
  GVariant* properties(gint32 number, GVariant* wanted) const;
  GVariant* layout(gint32 number, gint32 depth, GVariant* wanted) const;
  bool click(gint32 number, const char* event);

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* args, GDBusMethodInvocation* call, gpointer self);
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name,
                          GError** error, gpointer self);

  GDBusConnection* bus_;
  std::string path_;
  std::vector<MenuItem> items_;
  std::vector<Entry> entries_;  // by dbusmenu id
  std::function<void(std::string_view)> on_choice_;
  guint registration_ = 0;
  guint32 revision_ = 1;
};

}  // namespace ostrel::sni
