// A connection to the session bus of the caller's own, so that a thread's
// Desktop never shares GLib's default bus with the shell's main loop. It does
// not end the process when the bus goes away.
#pragma once

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace ostrel::wayland {

// Where the session bus is; empty when there is none.
std::string session_bus_address();

// nullptr when the bus cannot be reached.
GDBusConnection* connect_bus(const std::string& address);

inline GDBusConnection* connect_session_bus() {
  return connect_bus(session_bus_address());
}

}  // namespace ostrel::wayland
