// A headless Mutter of a test's own, on a session bus of its own: GNOME's
// compositor with one virtual monitor and no X11.
#pragma once

#include "bus_compositor.h"

namespace ostrel::testing {

class Mutter : public BusCompositor {
 public:
  Mutter()
      : BusCompositor("mutter", [](const std::filesystem::path&) {
          return std::vector<std::string>{"mutter",   "--headless",        "--wayland",
                                          "--no-x11", "--virtual-monitor", "800x600"};
        }) {}
};

}  // namespace ostrel::testing
