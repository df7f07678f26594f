/*
 * Checks SharedDesktop from two sides: calls from two threads reach the wrapped desktop one at a
 * time and still carry that desktop's own answers, and a SharedDesktop made without any desktop
 * reports no display and answers every question with nothing.
 */
#include "app/shared_desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "fake_desktop.h"

namespace ostrel {
namespace {

using testing::FakeDesktop;

// Records whether two calls were ever inside it at once, as two threads on
// one display connection would be.
class OverlapDesktop : public FakeDesktop {
 public:
  std::atomic<bool> overlapped{false};

  // Every overridden call passes through here: fetch_add returns the count of callers already
  // inside, so anything but zero means two calls overlapped.
  template <class F>
  auto inside(F answer) {
    if (callers_.fetch_add(1) != 0) overlapped = true;
    // Long enough inside for another thread to come in if nothing stops it.
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
    auto result = answer();
    callers_.fetch_sub(1);
    return result;
  }

  std::optional<std::uint32_t> idle_ms() override {
    return inside([&] { return idle; });
  }
  std::optional<std::uint32_t> foreground_pid() override {
    return inside([&] { return foreground; });
  }
  std::optional<ScreenRect> foreground_monitor() override {
    return inside([&] { return monitor; });
  }
  bool capture_bands(const ScreenRect& rect,
                     const std::function<void(const CaptureBand&)>& take) override {
    return inside([&] { return FakeDesktop::capture_bands(rect, take); });
  }

 private:
  std::atomic<int> callers_{0};
};

TEST(SharedDesktop, ThreadsTakeTurnsOnTheOneDesktop) {
  auto owned = std::make_unique<OverlapDesktop>();
  OverlapDesktop& inner = *owned;
  // A 4x2 picture whose bytes are all 7, so a band that comes through intact can be recognised.
  inner.picture = Capture{4, 2, std::vector<std::uint8_t>(4 * 2 * 4, 7)};
  SharedDesktop shared(std::move(owned));

  // The sampler's questions against the snapshot's, each from its own thread.
  std::thread sampler([&] {
    for (int i = 0; i < 200; ++i) {
      (void)shared.idle_ms();
      (void)shared.foreground_pid();
    }
  });
  int bands = 0;
  for (int i = 0; i < 200; ++i) {
    (void)shared.foreground_monitor();
    EXPECT_TRUE(shared.capture_bands({0, 0, 4, 2}, [&](const CaptureBand& band) {
      // Counts only bands that hold both rows and start with the planted byte, so 200 means every
      // capture came through whole.
      bands += static_cast<int>(band.rows == 2 && band.bgrx[0] == 7);
    }));
  }
  sampler.join();
  EXPECT_FALSE(inner.overlapped);
  EXPECT_EQ(bands, 200) << "the desktop's own answers come through";
}

TEST(SharedDesktop, WithoutADisplayItSeesNothing) {
  SharedDesktop shared(nullptr);
  const DesktopAbilities can = shared.abilities();
  EXPECT_EQ(can.session, "no display");
  EXPECT_FALSE(can.sees_idle() || can.sees_foreground() || can.sees_snapshot() || can.clicks);
  EXPECT_EQ(shared.idle_ms(), std::nullopt);
  EXPECT_EQ(shared.foreground_pid(), std::nullopt);
  EXPECT_FALSE(shared.foreground_monitor().has_value());
  EXPECT_FALSE(shared.capture_bands({0, 0, 4, 2}, [](const CaptureBand&) { FAIL(); }));
}

}  // namespace
}  // namespace ostrel
