// The tracker of the bench-only build `ostrel_day`: the real sampler, store,
// snapshot and events of Ostrel, which runs as usual (a tick a second on the
// real clock) until a line "day" comes on standard input. It then runs a
// whole day in compressed time: 86,400 ticks on a clock of its own, from noon
// yesterday to noon today, so that the day key turns once at midnight and
// each of the two days gets its snapshot, with the periodic work (a save,
// the tray's line, a "days-changed" to the pages) every 30 ticks as always.
// "hour N" on standard output marks each simulated hour, after which the day
// waits for a line "on" so that the benchmark can measure a still process;
// "done" marks the end, after which it ticks on at rest. OSTREL_DAY_TICK_MS
// sets the real pause between simulated ticks (default 2).
//
// A line "collect", at any time, has this process hand its allocators' free
// pages back to the system and asks the pages' web process, through the
// build's own web process extension (bench/day_collector.cpp), to collect
// its script heap in full and do the same; "collected" on standard output
// says it has.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "snapshot/shot.h"
#include "tracking/tracker.h"
#include "tracking/tracker_sampler.h"
#include "web_view.h"

namespace WTF {
void releaseFastMallocFreeMemory();  // exported by WebKit's JavaScriptCore, in no header
}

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

// Holds the day at the end of an hour until the benchmark has measured it.
class HourGate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

HourGate hour_gate;

// --- the collector: its extension, loaded into every web process of the
// pages' context, and the messages to and from it (main thread).

WebKitWebContext* page_context = nullptr;

gboolean on_extension_message(WebKitWebContext*, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != "collected") return FALSE;
  say("collected");
  return TRUE;
}

void load_collector(WebKitWebContext* context) {
  webkit_web_context_set_web_extensions_directory(context, OSTREL_DAY_EXTENSIONS);
  g_signal_connect(context, "user-message-received", G_CALLBACK(on_extension_message), nullptr);
  page_context = context;
}

[[maybe_unused]] const bool collector_hooked = (set_page_context_hook(&load_collector), true);

void ask_collection() {
  g_main_context_invoke(
      nullptr,
      [](gpointer) {
        WTF::releaseFastMallocFreeMemory();
        malloc_trim(0);
        if (page_context)
          webkit_web_context_send_message_to_all_extensions(
              page_context, webkit_user_message_new("collect", nullptr));
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void run_day(Sampler& sampler, DayClock& clock) {
  const std::time_t start = noon_yesterday();
  const auto pause = tick_pause();
  for (int second = 1; second <= kDaySeconds; ++second) {
    std::this_thread::sleep_for(pause);
    clock.set(start + second);
    sampler.tick();
    if (second % kHourSeconds == 0) {
      say("hour " + std::to_string(second / kHourSeconds));
      hour_gate.wait();
    }
  }
  clock.set(0);
  say("done");
}

}  // namespace
}  // namespace ostrel

// Defined by its qualified name, so that a change of the real one's
// signature stops this build instead of leaving an overload nobody calls.
void ostrel::start_tracker(Shell& app, Desktop& desktop, StoreHandle store,
                           std::filesystem::path data_dir, SnapshotFn snapshot,
                           SnapshotFn late_snapshot, std::shared_ptr<PauseState> pause,
                           std::function<void()> on_pause_over) {
  static DayClock clock;
  static std::atomic<bool> day_asked{false};
  std::thread([] {
    for (std::string line; std::getline(std::cin, line);) {
      if (line == "day") day_asked = true;
      if (line == "collect") ask_collection();
      if (line == "on") hour_gate.open();
    }
  }).detach();
  std::thread([&app, &desktop, store = std::move(store), data_dir = std::move(data_dir),
               snapshot = std::move(snapshot), late_snapshot = std::move(late_snapshot),
               pause = std::move(pause), on_pause_over = std::move(on_pause_over)]() mutable {
    Sampler sampler({desktop, app, std::move(store), std::move(data_dir),
                     [] { return clock.key(); }, std::move(snapshot), pause.get(), &WallClock::now,
                     std::move(on_pause_over), std::move(late_snapshot)});
    for (;;) {
      if (day_asked.exchange(false)) run_day(sampler, clock);
      std::this_thread::sleep_for(kRestPause);
      sampler.tick();
    }
  }).detach();
}
