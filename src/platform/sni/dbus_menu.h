// The tray menu as com.canonical.dbusmenu, which StatusNotifier hosts read
// and draw themselves. Main thread only.
//
// Written on GDBus rather than libdbusmenu-glib: the menu is five fixed
// entries whose one changing fact is a check mark, and the library's
// development package would pull GTK 2's into the build.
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

 private:
  DbusMenu(GDBusConnection* bus, std::string path, std::vector<MenuItem> items,
           std::function<void(std::string_view)> on_choice);

  // The dbusmenu id of an item is its place in the menu, from 1; the root is 0.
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
  std::function<void(std::string_view)> on_choice_;
  guint registration_ = 0;
  guint32 revision_ = 1;
};

}  // namespace ostrel::sni
