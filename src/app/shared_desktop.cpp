#include "app/shared_desktop.h"

namespace ostrel {
namespace {

// Stands in when no display connection can be had: every tick is then
// inactive, while the periodic work still saves and announces what others
// changed.
class UnseenDesktop final : public Desktop {
 public:
  // Only the session text is set; every other ability keeps its default-constructed value.
  DesktopAbilities abilities() override {
    DesktopAbilities none;
    none.session = "no display";
    return none;
  }
  std::optional<std::uint32_t> idle_ms() override { return std::nullopt; }
  std::optional<std::uint32_t> foreground_pid() override { return std::nullopt; }
  // Zero is the pid reported when there is no display to ask.
  std::uint32_t own_pid() override { return 0; }
  std::optional<std::string> image_path(std::uint32_t) override { return std::nullopt; }
  std::optional<ScreenRect> foreground_monitor() override { return std::nullopt; }
  std::optional<Capture> capture(const ScreenRect&) override { return std::nullopt; }
};

}  // namespace

SharedDesktop::SharedDesktop(std::unique_ptr<Desktop> desktop)
    : desktop_(desktop ? std::move(desktop) : std::make_unique<UnseenDesktop>()) {}

DesktopAbilities SharedDesktop::abilities() {
  // The guard lives until the forwarded call has returned, so the wrapped desktop's work runs
  // wholly under the lock.
  std::lock_guard guard(mutex_);
  return desktop_->abilities();
}

std::expected<bool, std::string> SharedDesktop::allow_foreground() {
  std::lock_guard guard(mutex_);
  return desktop_->allow_foreground();
}

std::optional<std::uint32_t> SharedDesktop::idle_ms() {
  std::lock_guard guard(mutex_);
  return desktop_->idle_ms();
}

std::optional<std::uint32_t> SharedDesktop::foreground_pid() {
  std::lock_guard guard(mutex_);
  return desktop_->foreground_pid();
}

std::optional<std::string> SharedDesktop::foreground_app_id() {
  std::lock_guard guard(mutex_);
  return desktop_->foreground_app_id();
}

std::uint32_t SharedDesktop::own_pid() {
  std::lock_guard guard(mutex_);
  return desktop_->own_pid();
}

std::optional<std::string> SharedDesktop::image_path(std::uint32_t pid) {
  std::lock_guard guard(mutex_);
  return desktop_->image_path(pid);
}

std::optional<ScreenRect> SharedDesktop::foreground_monitor() {
  std::lock_guard guard(mutex_);
  return desktop_->foreground_monitor();
}

std::optional<Capture> SharedDesktop::capture(const ScreenRect& rect) {
  std::lock_guard guard(mutex_);
  return desktop_->capture(rect);
}

std::optional<Capture> SharedDesktop::late_capture() {
  std::lock_guard guard(mutex_);
  return desktop_->late_capture();
}

bool SharedDesktop::capture_refused() {
  std::lock_guard guard(mutex_);
  return desktop_->capture_refused();
}

// The lock stays held while `take` runs for each band, and std::mutex is not recursive, so a call
// back into this object from `take` would block forever.
bool SharedDesktop::capture_bands(const ScreenRect& rect,
                                  const std::function<void(const CaptureBand&)>& take) {
  std::lock_guard guard(mutex_);
  return desktop_->capture_bands(rect, take);
}

}  // namespace ostrel
