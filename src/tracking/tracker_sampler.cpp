#include "tracking/tracker_sampler.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "tracking/tracker.h"

namespace ostrel {

std::atomic<std::uint64_t> click_counter{0};

namespace {

constexpr auto kPause = std::chrono::seconds(1);
constexpr std::uint32_t kPeriodicTicks = 30;
constexpr std::uint64_t kSnapshotSecs = 1800;
constexpr std::string_view kOtherApp = "Other";
constexpr std::string_view kNoRecordSummary = "Ostrel";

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
  // A count that missed some of the day would read as the day's figure.
  const std::string clicks =
      today->clicks_counted ? std::to_string(today->clicks) + " clicks, " : std::string();
  return "Today: " + clicks + on_screen(today->secs) + " on screen";
}

std::string describe_session(const DesktopAbilities& abilities) {
  std::string seen;
  std::string unseen;
  const auto add = [](std::string& list, std::string_view what) {
    list += list.empty() ? "" : ", ";
    list += what;
  };
  add(abilities.sees_idle() ? seen : unseen, "idle");
  add(abilities.sees_foreground() ? seen : unseen, "programs");
  add(abilities.sees_snapshot() ? seen : unseen, "snapshot");
  add(abilities.clicks ? seen : unseen, "clicks");
  std::string line = abilities.session + ": " + (seen.empty() ? "nothing" : seen);
  if (!unseen.empty()) line += "; " + unseen + " not counted";
  return line;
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
  const bool was_paused = std::exchange(paused_, pause_now().has_value());
  // Presses made during a pause are let go with it, not credited after.
  if (paused_) return;
  // Nothing else sees a pause reach its time; the tray is told here.
  if (was_paused && parts_.on_pause_over) parts_.on_pause_over();
  const DesktopAbilities can = parts_.desktop.abilities();
  const Activity activity = activity_now(can);
  std::lock_guard hold(parts_.store->lock);
  Store& store = parts_.store->store;
  // A day that exists already learns that its clicks are not all counted,
  // even on a tick that adds nothing to it.
  const Day* existing = store.get(key);
  const bool mark_uncounted = !can.clicks && (existing == nullptr || existing->clicks_counted);
  if (clicks == 0 && !activity.active && !(existing && mark_uncounted)) return;

  Day& day = store.get_or_insert(key);
  day.clicks += clicks;
  if (mark_uncounted) day.clicks_counted = false;
  if (activity.active) {
    day.secs += 1;
    if (activity.app) day.apps[*activity.app] += 1;
  }
  store.mark_dirty();
}

Sampler::Activity Sampler::activity_now(const DesktopAbilities& can) {
  Desktop& desktop = parts_.desktop;
  // Without a way to tell idleness, counting everybody active would fill
  // the day with seconds nobody spent.
  if (!can.sees_idle()) return {};
  if (const auto idle = desktop.idle_ms(); idle && *idle >= kIdleThresholdMs) return {};
  // The user is there; only which program has them is unknown, unless it is
  // Ostrel, whose own windows never count.
  if (!can.sees_foreground()) return {.active = !parts_.shell.has_focus(), .app = std::nullopt};
  const auto pid = desktop.foreground_pid();
  if (!pid || *pid == desktop.own_pid()) return {};
  if (*pid == 0) {
    auto app_id = desktop.foreground_app_id();
    if (!app_id) return {};
    return {.active = true, .app = std::move(app_id)};
  }
  const auto path = desktop.image_path(*pid);
  return {.active = true, .app = path ? app_name_from_path(*path) : std::string(kOtherApp)};
}

std::optional<Pause> Sampler::pause_now() {
  return parts_.pause ? parts_.pause->at(parts_.now()) : std::nullopt;
}

bool Sampler::wants_snapshot(const std::string& key) {
  if (pause_now()) return false;
  std::lock_guard hold(parts_.store->lock);
  const Day* day = parts_.store->store.get(key);
  return day && !day->shot && day->secs >= kSnapshotSecs;
}

void Sampler::periodic_work(const std::string& key) {
  // The snapshot takes the store lock itself, for short stretches only.
  if (wants_snapshot(key)) parts_.snapshot(parts_.desktop, parts_.store, parts_.data_dir, key);
  // The user may have allowed a picture since a capture stopped waiting for
  // the answer; it is today's, unless today has one.
  if (parts_.late_snapshot && !pause_now())
    parts_.late_snapshot(parts_.desktop, parts_.store, parts_.data_dir, key);

  std::string summary;
  std::uint64_t revision = 0;
  {
    std::lock_guard hold(parts_.store->lock);
    parts_.store->store.save_quietly();
    summary = tray_summary(parts_.store->store.get(key));
    revision = parts_.store->store.revision();
  }
  if (const auto pause = pause_now()) summary = pause->describe();
  // Neither failure is worth more than the next periodic work trying again.
  (void)parts_.shell.set_tray_tooltip(kTrayId, summary);
  (void)parts_.shell.emit_all(kDaysChanged, days_changed_payload(revision, key));
}

}  // namespace ostrel
