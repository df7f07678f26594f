// A headless KWin of a test's own, on a session bus of its own: KDE's
// compositor drawing in software to one virtual output, without a lock
// screen.
#pragma once

#include <fstream>
#include <string>

#include "bus_compositor.h"

namespace ostrel::testing {

class Kwin : public BusCompositor {
 public:
  // granted: an executable that an installed desktop entry lets use KWin's
  // org.kde.KWin.ScreenShot2, as Ostrel's own entry does; none when empty.
  explicit Kwin(const std::string& granted = "")
      : BusCompositor("kwin", [granted](const std::filesystem::path& dir) {
          // Debian gives kwin_wayland a file capability, which a container
          // without it refuses to run; a copy carries none. KWin takes its
          // own platform plugin only under its own file name.
          const auto copy = dir / "kwin_wayland";
          std::filesystem::copy_file("/usr/bin/kwin_wayland", copy);
          // KWin looks the caller's executable up among the entries of its
          // own data folders, through a cache of its own.
          const auto data = dir / "share";
          std::filesystem::create_directories(data / "applications");
          if (!granted.empty())
            std::ofstream(data / "applications" / "granted.desktop")
                << "[Desktop Entry]\nType=Application\nName=Granted\nExec=" << granted
                << "\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n";
          // KWin's pictures come from an effect that needs OpenGL (Mesa's
          // software one here); other tests take the lighter QPainter.
          return std::vector<std::string>{"env",
                                          granted.empty() ? "KWIN_COMPOSE=Q" : "KWIN_COMPOSE=O2",
                                          "XDG_DATA_HOME=" + data.string(),
                                          "XDG_CACHE_HOME=" + (dir / "cache").string(),
                                          copy.string(),
                                          "--virtual",
                                          "--no-lockscreen",
                                          "--socket",
                                          "wayland-0",
                                          "--width",
                                          "800",
                                          "--height",
                                          "600"};
        }) {}
};

}  // namespace ostrel::testing
