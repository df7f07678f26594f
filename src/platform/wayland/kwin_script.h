// The foreground window on KDE Plasma, where the compositor shows windows to
// no client protocol: a small script loaded into KWin over the session bus
// tells this process each window that gets the focus.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/wayland/front_object.h"

namespace ostrel::wayland {

// The app id is the window's class.
using KwinFront = FrontReport;

class KwinScript {
 public:
  // The one script of this process, loaded on first use and shared by every
  // desktop; nullptr when KWin's scripting is not on the session bus or
  // refuses the script.
  static std::shared_ptr<KwinScript> shared();

  // The focused window as KWin last told it; nullopt when none has the focus,
  // KWin has not told yet, or the script is gone (unloaded, KWin restarted).
  std::optional<KwinFront> front();
  // True once the script no longer runs in the KWin that answers now.
  bool lost();

  ~KwinScript();
  KwinScript(const KwinScript&) = delete;
  KwinScript& operator=(const KwinScript&) = delete;

  struct Connection;

 private:
  explicit KwinScript(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
  friend void unload_kwin_script();
};

// Takes the script out of KWin, so none is left behind when Ostrel ends; a
// later shared() loads it again.
void unload_kwin_script();

}  // namespace ostrel::wayland
