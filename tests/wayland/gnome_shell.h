// A headless GNOME Shell of a test's own, on a session bus of its own, with
// Ostrel's extension installed where the shell looks for extensions before it
// starts: the extension folder of the source tree, put first among the data
// folders. The shell wants a system bus, which this machine's container
// lacks: it gets a bare one of its own too. Its settings live in memory, so
// the user's are never touched and a bare bus needs no settings service.
#pragma once

#include "bus_compositor.h"

namespace ostrel::testing {

namespace detail {
// Made before the shell's session bus, so that the shell is given its address.
struct SystemBus {
  PrivateBus bus;
};
}  // namespace detail

class GnomeShell : private detail::SystemBus, public BusCompositor {
 public:
  // extensions: a folder holding gnome-shell/extensions/<uuid>/.
  explicit GnomeShell(const std::string& extensions)
      : BusCompositor("gnome-shell", [this, extensions](const std::filesystem::path&) {
          return std::vector<std::string>{
              "env",
              "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(),
              "XDG_DATA_DIRS=" + extensions + ":/usr/local/share:/usr/share",
              "GSETTINGS_BACKEND=memory",
              "gnome-shell",
              "--headless",
              "--wayland",
              "--no-x11",
              "--virtual-monitor",
              "800x600"};
        }) {}
};

}  // namespace ostrel::testing
