// The activity sampler's inner parts, apart from its thread so that tests can
// drive it tick by tick with a desktop and a clock of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tracking/pause.h"
#include "platform/desktop.h"
#include "platform/shell.h"
#include "diary/store.h"

namespace ostrel {

// The name under which a day counts an application's seconds: the file stem
// of its executable path, "Other" when the path has no last component.
std::string app_name_from_path(std::string_view path);

// The tray icon's one line about today; `today` is null when today has no
// record. Clicks are left out of a day whose clicks were not all counted.
std::string tray_summary(const Day* today);

// One line naming what this session lets Ostrel see, e.g.
// "Wayland (sway): idle, programs, snapshot; clicks not counted".
std::string describe_session(const DesktopAbilities& abilities);

using SnapshotFn = std::function<void(Desktop&, const StoreHandle&, const std::filesystem::path&,
                                      const std::string&)>;

class Sampler {
 public:
  struct Parts {
    Desktop& desktop;
    Shell& shell;
    StoreHandle store;
    std::filesystem::path data_dir;
    std::function<std::string()> day_key;  // today's key, read afresh each call
    SnapshotFn snapshot;
    PauseState* pause = nullptr;  // none: never paused
    std::function<WallClock::time_point()> now = &WallClock::now;
    std::function<void()> on_pause_over = {};  // the first tick after a pause, however it ended
    // Takes up a picture the desktop gave after a capture stopped waiting.
    SnapshotFn late_snapshot = {};
  };

  explicit Sampler(Parts parts) : parts_(std::move(parts)) {}

  // The sampler thread's life: a pause of one second, then a tick, for ever.
  [[noreturn]] void run();

  // Everything of one tick after its pause, periodic work included.
  void tick();

  // The counting of one tick under a given day key, and the periodic work.
  void sample(const std::string& key);
  void periodic_work(const std::string& key);

 private:
  // An active tick, and the application that gets its second when the
  // desktop can name one.
  struct Activity {
    bool active = false;
    std::optional<std::string> app;
  };

  Parts parts_;
  std::uint32_t ticks_ = 0;
  bool paused_ = false;  // at the last tick

  Activity activity_now(const DesktopAbilities& can);
  bool wants_snapshot(const std::string& key);
  std::optional<Pause> pause_now();
};

}  // namespace ostrel
