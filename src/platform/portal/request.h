// What every request to xdg-desktop-portal shares: the portal's names, and
// the object a request's answer comes from, which the portal names after the
// caller's unique bus name and a token the caller chooses, so that the caller
// can listen for the answer before it asks.
#pragma once

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace ostrel::portal {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr unsigned kResponseSuccess = 0;

// A token no earlier request of this process used.
std::string new_token();

// The object of the request that `bus` makes with `token`.
std::string request_path(GDBusConnection* bus, const std::string& token);

}  // namespace ostrel::portal
