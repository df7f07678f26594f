// A headless KWin of a test's own, on a session bus of its own: KDE's
// compositor drawing in software to one virtual output, without a lock
// screen.
#pragma once

#include "bus_compositor.h"

namespace ostrel::testing {

class Kwin : public BusCompositor {
 public:
  Kwin()
      : BusCompositor("kwin", [](const std::filesystem::path& dir) {
          // Debian gives kwin_wayland a file capability, which a container
          // without it refuses to run; a copy carries none. KWin takes its
          // own platform plugin only under its own file name.
          const auto copy = dir / "kwin_wayland";
          std::filesystem::copy_file("/usr/bin/kwin_wayland", copy);
          return std::vector<std::string>{
              "env",      "KWIN_COMPOSE=Q", copy.string(), "--virtual", "--no-lockscreen",
              "--socket", "wayland-0",      "--width",     "800",       "--height",
              "600"};
        }) {}
};

}  // namespace ostrel::testing
