/*
 * Makes the per-process request tokens and the Request object path the portal answers on.
 */
#include "platform/portal/request.h"

#include <gio/gio.h>

#include <atomic>

namespace ostrel::portal {
namespace {

// Atomic, so threads asking at once still get distinct numbers.
std::atomic<unsigned> next_token{0};

}  // namespace

std::string new_token() {
  return "ostrel" + std::to_string(next_token++);
}

std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without ':'
  for (char& c : sender)
    if (c == '.') c = '_';
  // Unique name ":1.42" with token "ostrel3" gives ".../request/1_42/ostrel3".
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

}  // namespace ostrel::portal
