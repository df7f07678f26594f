#include "tracker_sampler.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "tracker.h"

namespace ostrel {

std::atomic<std::uint64_t> click_counter{0};

namespace {

constexpr auto kPause = std::chrono::seconds(1);
constexpr std::uint32_t kIdleThresholdMs = 180000;
constexpr std::uint32_t kPeriodicTicks = 30;
constexpr std::uint64_t kSnapshotSecs = 1800;
constexpr std::string_view kOtherApp = "Other";
constexpr std::string_view kNoRecordSummary = "Ostrel";
constexpr std::string_view kNullPayload = "null";

std::string on_screen(std::uint64_t secs) {
  const std::uint64_t hours = secs / 3600;
  const std::uint64_t minutes = secs % 3600 / 60;
  if (hours == 0) return std::to_string(minutes) + "m";
  return std::to_string(hours) + "h " + (minutes < 10 ? "0" : "") + std::to_string(minutes) + "m";
}

}  // namespace

std::string app_name_from_path(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty()) return std::string(kOtherApp);
  const std::size_t dot = last.rfind('.');
  if (last == ".." || dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

std::string tray_summary(const Day* today) {
  if (!today) return std::string(kNoRecordSummary);
  return "Today: " + std::to_string(today->clicks) + " clicks, " + on_screen(today->secs) +
         " on screen";
}

void Sampler::run() {
  for (;;) {
    std::this_thread::sleep_for(kPause);
    tick();
  }
}

void Sampler::tick() {
  const std::string key = parts_.day_key();
  sample(key);
  if (++ticks_ % kPeriodicTicks == 0) periodic_work(key);
}

void Sampler::sample(const std::string& key) {
  const std::uint64_t clicks = click_counter.exchange(0);
  const std::optional<std::string> app = active_app();
  if (clicks == 0 && !app) return;

  std::lock_guard hold(parts_.store->lock);
  Store& store = parts_.store->store;
  Day& day = store.get_or_insert(key);
  day.clicks += clicks;
  if (app) {
    day.secs += 1;
    day.apps[*app] += 1;
  }
  store.mark_dirty();
}

std::optional<std::string> Sampler::active_app() {
  Desktop& desktop = parts_.desktop;
  if (const auto idle = desktop.idle_ms(); idle && *idle >= kIdleThresholdMs) return std::nullopt;
  const auto pid = desktop.foreground_pid();
  if (!pid || *pid == 0 || *pid == desktop.own_pid()) return std::nullopt;
  const auto path = desktop.image_path(*pid);
  return path ? app_name_from_path(*path) : std::string(kOtherApp);
}

bool Sampler::wants_snapshot(const std::string& key) {
  std::lock_guard hold(parts_.store->lock);
  const Day* day = parts_.store->store.get(key);
  return day && !day->shot && day->secs >= kSnapshotSecs;
}

void Sampler::periodic_work(const std::string& key) {
  // The snapshot takes the store lock itself, for short stretches only.
  if (wants_snapshot(key)) parts_.snapshot(parts_.desktop, parts_.store, parts_.data_dir, key);

  std::string summary;
  {
    std::lock_guard hold(parts_.store->lock);
    parts_.store->store.save_quietly();
    summary = tray_summary(parts_.store->store.get(key));
  }
  // Neither failure is worth more than the next periodic work trying again.
  (void)parts_.shell.set_tray_tooltip(kTrayId, summary);
  (void)parts_.shell.emit_all(kDaysChanged, kNullPayload);
}

}  // namespace ostrel
