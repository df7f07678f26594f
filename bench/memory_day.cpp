// The tracker of the bench-only build `ostrel_day`: the real sampler, store,
// snapshot and events of Ostrel, which runs as usual (a tick a second on the
// real clock) until a line "day" comes on standard input. It then runs a
// whole day in compressed time: 86,400 ticks on a clock of its own, from noon
// yesterday to noon today, so that the day key turns once at midnight and
// each of the two days gets its snapshot, with the periodic work (a save,
// the tray's line, a "days-changed" to the pages) every 30 ticks as always.
// "hour N" on standard output marks each simulated hour, "done" the end,
// after which it ticks on at rest. OSTREL_DAY_TICK_MS sets the real pause
// between simulated ticks (default 2).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "shot.h"
#include "tracker.h"
#include "tracker_sampler.h"

namespace ostrel {
namespace {

constexpr int kDaySeconds = 24 * 60 * 60;
constexpr int kHourSeconds = 60 * 60;
constexpr auto kRestPause = std::chrono::seconds(1);

// The day key of the simulated clock while a day runs, of the real one else.
class DayClock {
 public:
  std::string key() const {
    const std::time_t fake = simulated_.load();
    if (fake == 0) return today_key();
    std::tm local{};
    localtime_r(&fake, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return buffer;
  }
  void set(std::time_t at) { simulated_ = at; }

 private:
  std::atomic<std::time_t> simulated_{0};
};

std::time_t noon_yesterday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_mday -= 1;
  local.tm_hour = 12;
  local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

std::chrono::milliseconds tick_pause() {
  const char* text = std::getenv("OSTREL_DAY_TICK_MS");
  return std::chrono::milliseconds(text && *text ? std::atoi(text) : 2);
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void run_day(Sampler& sampler, DayClock& clock) {
  const std::time_t start = noon_yesterday();
  const auto pause = tick_pause();
  for (int second = 1; second <= kDaySeconds; ++second) {
    std::this_thread::sleep_for(pause);
    clock.set(start + second);
    sampler.tick();
    if (second % kHourSeconds == 0) say("hour " + std::to_string(second / kHourSeconds));
  }
  clock.set(0);
  say("done");
}

}  // namespace
}  // namespace ostrel

// Defined by its qualified name, so that a change of the real one's
// signature stops this build instead of leaving an overload nobody calls.
void ostrel::start_tracker(Shell& app, Desktop& desktop, StoreHandle store,
                           std::filesystem::path data_dir, std::shared_ptr<PauseState> pause,
                           std::function<void()> on_pause_over) {
  static DayClock clock;
  static std::atomic<bool> day_asked{false};
  std::thread([] {
    for (std::string line; std::getline(std::cin, line);)
      if (line == "day") day_asked = true;
  }).detach();
  std::thread([&app, &desktop, store = std::move(store), data_dir = std::move(data_dir),
               pause = std::move(pause), on_pause_over = std::move(on_pause_over)]() mutable {
    Sampler sampler({desktop, app, std::move(store), std::move(data_dir),
                     [] { return clock.key(); }, &take_snapshot, pause.get(), &WallClock::now,
                     std::move(on_pause_over)});
    for (;;) {
      if (day_asked.exchange(false)) run_day(sampler, clock);
      std::this_thread::sleep_for(kRestPause);
      sampler.tick();
    }
  }).detach();
}
