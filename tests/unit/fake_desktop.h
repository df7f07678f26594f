// A desktop whose answers a test sets: what it can see, idle time, the
// foreground process or application id, the executable paths, the monitor
// and the picture on it, a picture allowed late, a refusal, and what
// allowing the foreground program comes to. Captures are recorded.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.h"

namespace ostrel::testing {

class FakeDesktop : public Desktop {
 public:
  static constexpr std::uint32_t kOwnPid = 100;
  static constexpr std::uint32_t kOtherPid = 200;

  // Every need seen by default, as on X11; a test clears a mechanism's name
  // to play a desktop without it.
  DesktopAbilities can{.session = "Fake",
                       .idle = "fake idle",
                       .foreground = "fake foreground",
                       .snapshot = "fake capture",
                       .clicks = true};
  std::optional<std::uint32_t> idle = 0;
  std::optional<std::uint32_t> foreground = kOtherPid;
  std::optional<std::string> app_id;
  std::map<std::uint32_t, std::string> paths{{kOtherPid, "/usr/bin/editor"}};
  std::optional<ScreenRect> monitor = ScreenRect{0, 0, 1920, 1080};
  // What capture() answers: the picture, or nullopt for a failed capture.
  std::optional<Capture> picture;
  // Runs inside capture(), e.g. to hold a capture back while another thread acts.
  std::function<void()> on_capture;
  // A picture the user allowed after a capture gave up waiting; handed over once.
  std::optional<Capture> late;
  // The desktop's last answer about pictures was the user's refusal.
  bool refused = false;
  // What allowing the foreground program answers; asking counts in `allowed`.
  std::expected<bool, std::string> allow = std::unexpected(std::string("nothing to allow"));
  int allowed = 0;

  DesktopAbilities abilities() override { return can; }
  std::optional<std::uint32_t> idle_ms() override { return idle; }
  std::optional<std::uint32_t> foreground_pid() override { return foreground; }
  std::optional<std::string> foreground_app_id() override { return app_id; }
  std::uint32_t own_pid() override { return kOwnPid; }
  std::optional<std::string> image_path(std::uint32_t pid) override {
    auto it = paths.find(pid);
    return it == paths.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<ScreenRect> foreground_monitor() override { return monitor; }
  std::expected<bool, std::string> allow_foreground() override {
    ++allowed;
    return allow;
  }
  std::optional<Capture> late_capture() override { return std::exchange(late, std::nullopt); }
  bool capture_refused() override { return refused; }
  std::optional<Capture> capture(const ScreenRect& rect) override {
    {
      std::lock_guard guard(mutex_);
      captured_.push_back(rect);
    }
    if (on_capture) on_capture();
    return picture;
  }

  std::vector<ScreenRect> captured() {
    std::lock_guard guard(mutex_);
    return captured_;
  }

 private:
  std::mutex mutex_;
  std::vector<ScreenRect> captured_;
};

}  // namespace ostrel::testing
