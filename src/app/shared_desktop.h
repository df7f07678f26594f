// One desktop for the whole process. The sampler's thread, the shortcut's
// threads and the main loop take turns on it, so that its connection and
// what it keeps for captures are made once, not at every first card of a day.
#pragma once

#include <memory>
#include <mutex>

#include "platform/desktop.h"

namespace ostrel {

class SharedDesktop final : public Desktop {
 public:
  // Without a desktop (no display could be opened) every answer is "cannot
  // see": the tracker then counts nothing, the snapshot takes no picture.
  explicit SharedDesktop(std::unique_ptr<Desktop> desktop);

  DesktopAbilities abilities() override;
  std::expected<bool, std::string> allow_foreground() override;
  std::optional<std::uint32_t> idle_ms() override;
  std::optional<std::uint32_t> foreground_pid() override;
  std::optional<std::string> foreground_app_id() override;
  std::uint32_t own_pid() override;
  std::optional<std::string> image_path(std::uint32_t pid) override;
  std::optional<ScreenRect> foreground_monitor() override;
  std::optional<Capture> capture(const ScreenRect& rect) override;
  std::optional<Capture> late_capture() override;
  bool capture_refused() override;
  // `take` runs while the others wait, and must not call this desktop.
  bool capture_bands(const ScreenRect& rect,
                     const std::function<void(const CaptureBand&)>& take) override;

 private:
  std::mutex mutex_;  // held for each call, never across one of the caller's
  std::unique_ptr<Desktop> desktop_;
};

}  // namespace ostrel
