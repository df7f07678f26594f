// The activity sampler tick by tick, with a fake desktop, a clock the test
// sets and a store in a scratch directory.
#include "tracking/tracker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "env_var.h"
#include "fake_desktop.h"
#include "fake_shell.h"
#include "scratch_dir.h"
#include "diary/store.h"
#include "tracking/tracker_sampler.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::FakeDesktop;
using testing::FakeShell;
using testing::read_text;
using testing::ScratchDir;

constexpr int kPeriod = 30;

Day day_of(std::uint64_t clicks, std::uint64_t secs, bool shot = false) {
  Day day;
  day.clicks = clicks;
  day.secs = secs;
  day.shot = shot;
  return day;
}

// A shell that notes whether the store lock was free whenever it was called.
class LockProbeShell : public FakeShell {
 public:
  explicit LockProbeShell(std::mutex& lock) : lock_(lock) {}
  bool called_under_lock = false;

  bool set_tray_tooltip(std::string_view id, std::string_view text) override {
    probe();
    return FakeShell::set_tray_tooltip(id, text);
  }
  bool emit_all(std::string_view event, std::string_view payload) override {
    probe();
    return FakeShell::emit_all(event, payload);
  }

 private:
  std::mutex& lock_;
  void probe() {
    if (lock_.try_lock()) {
      lock_.unlock();
    } else {
      called_under_lock = true;
    }
  }
};

// Everything one sampler needs, fresh for each test or table row.
struct Rig {
  ScratchDir dir;
  StoreHandle store = std::make_shared<SharedStore>(Store::load(dir.path()));
  FakeDesktop desktop;
  LockProbeShell shell{store->lock};
  std::string today = "2025-03-05";
  std::vector<std::string> snapshots;  // day keys the sampler asked to picture
  bool snapshot_under_lock = false;
  bool snapshot_succeeds = true;
  WallClock::time_point now = WallClock::now();
  PauseState pause{dir.path(), now};
  int pauses_over = 0;
  Sampler sampler{{desktop, shell, store, dir.path(), [this] { return today; },
                   [this](Desktop&, const StoreHandle& s, const fs::path& data_dir,
                          const std::string& key) { take_snapshot(s, data_dir, key); },
                   &pause, [this] { return now; }, [this] { ++pauses_over; }}};

  Rig() {
    click_counter = 0;
    shell.tray_tooltips["ostrel"] = "Ostrel";
  }

  std::optional<Day> day(const std::string& key) {
    std::lock_guard hold(store->lock);
    const Day* found = store->store.get(key);
    return found ? std::optional(*found) : std::nullopt;
  }
  void set_day(const std::string& key, Day value) {
    std::lock_guard hold(store->lock);
    store->store.get_or_insert(key) = std::move(value);
  }
  bool dirty() {
    std::lock_guard hold(store->lock);
    return store->store.dirty();
  }
  std::optional<DayMap> on_disk() { return days_from_json(read_text(dir.path() / "days.json")); }
  std::vector<std::uint64_t> revisions() { return shell.days_changed_revisions(); }
  int emitted() { return static_cast<int>(revisions().size()); }
  void ticks(int count) {
    for (int i = 0; i < count; ++i) sampler.tick();
  }

 private:
  // Stands in for the real snapshot: marks the day the way it does on success.
  void take_snapshot(const StoreHandle& s, const fs::path& data_dir, const std::string& key) {
    EXPECT_EQ(data_dir, dir.path());
    if (s->lock.try_lock()) {
      s->lock.unlock();
    } else {
      snapshot_under_lock = true;
    }
    snapshots.push_back(key);
    if (!snapshot_succeeds) return;
    std::lock_guard hold(s->lock);
    s->store.get_or_insert(key).shot = true;
    s->store.mark_dirty();
  }
};

TEST(SamplerTick, CountsASecondOnlyWhenSomeoneElsesWindowIsInFrontOfAnActiveUser) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> idle;
    std::optional<std::uint32_t> foreground;
    bool path_known;
    std::optional<std::string> app;  // nullopt: inactive
  } cases[] = {
      {"input just now", 0, FakeDesktop::kOtherPid, true, "editor"},
      {"input 179999 ms ago", 179999, FakeDesktop::kOtherPid, true, "editor"},
      {"input 180000 ms ago", 180000, FakeDesktop::kOtherPid, true, std::nullopt},
      {"input long ago", 4000000000u, FakeDesktop::kOtherPid, true, std::nullopt},
      {"idle time unknown", std::nullopt, FakeDesktop::kOtherPid, true, "editor"},
      {"no foreground window", 0, std::nullopt, true, std::nullopt},
      {"process id 0", 0, 0, true, std::nullopt},
      {"our own window", 0, FakeDesktop::kOwnPid, true, std::nullopt},
      {"path unreadable", 0, FakeDesktop::kOtherPid, false, "Other"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.desktop.idle = c.idle;
    rig.desktop.foreground = c.foreground;
    if (!c.path_known) rig.desktop.paths.clear();
    rig.sampler.tick();

    const auto day = rig.day(rig.today);
    if (!c.app) {
      EXPECT_EQ(day, std::nullopt) << c.name << ": an empty tick leaves no record";
      EXPECT_FALSE(rig.dirty()) << c.name;
      continue;
    }
    ASSERT_TRUE(day.has_value()) << c.name;
    EXPECT_EQ(day->secs, 1u) << c.name;
    EXPECT_EQ(day->apps, (std::map<std::string, std::uint64_t>{{*c.app, 1}})) << c.name;
    EXPECT_EQ(day->clicks, 0u) << c.name;
    EXPECT_TRUE(rig.dirty()) << c.name;
  }
}

// Each need of the sampler with its mechanism missing in turn: what the
// desktop cannot see is left out, never counted as something else.
TEST(SamplerTick, WhatTheDesktopCannotSeeNeverBecomesAFigure) {
  using Apps = std::map<std::string, std::uint64_t>;
  const struct {
    const char* name;
    bool sees_idle;
    bool sees_foreground;
    std::optional<std::uint32_t> idle;
    std::optional<std::uint32_t> foreground;
    std::optional<std::string> app_id;
    std::optional<Apps> apps;  // nullopt: no second counted, no record
    bool shell_focused = false;  // one of Ostrel's windows has the focus, as GTK tells it
  } cases[] = {
      {"every need seen", true, true, 0, FakeDesktop::kOtherPid, std::nullopt, Apps{{"editor", 1}}},
      {"no idle mechanism", false, true, 0, FakeDesktop::kOtherPid, std::nullopt, std::nullopt},
      {"no idle mechanism, idle unknown", false, true, std::nullopt, FakeDesktop::kOtherPid,
       std::nullopt, std::nullopt},
      {"no foreground mechanism", true, false, 0, std::nullopt, std::nullopt, Apps{}},
      {"no foreground mechanism, user away", true, false, 180000, std::nullopt, std::nullopt,
       std::nullopt},
      // The desktop cannot name the window, but GTK tells Ostrel that it is
      // one of its own.
      {"no foreground mechanism, Ostrel's window focused", true, false, 0, std::nullopt,
       std::nullopt, std::nullopt, true},
      {"no mechanism at all", false, false, 0, std::nullopt, std::nullopt, std::nullopt},
      {"window named by application id", true, true, 0, 0, "foot", Apps{{"foot", 1}}},
      {"window with neither process nor id", true, true, 0, 0, std::nullopt, std::nullopt},
      {"application id of our own process", true, true, 0, FakeDesktop::kOwnPid, "ostrel",
       std::nullopt},
      // Which window has the focus is the desktop's word where it has one.
      {"another program named while Ostrel thinks it has the focus", true, true, 0,
       FakeDesktop::kOtherPid, std::nullopt, Apps{{"editor", 1}}, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (!c.sees_idle) rig.desktop.can.idle.clear();
    if (!c.sees_foreground) rig.desktop.can.foreground.clear();
    rig.desktop.idle = c.idle;
    rig.desktop.foreground = c.foreground;
    rig.desktop.app_id = c.app_id;
    rig.shell.focused = c.shell_focused;
    rig.sampler.tick();

    const auto day = rig.day(rig.today);
    if (!c.apps) {
      EXPECT_EQ(day, std::nullopt) << c.name;
      continue;
    }
    ASSERT_TRUE(day.has_value()) << c.name;
    EXPECT_EQ(day->secs, 1u) << c.name;
    EXPECT_EQ(day->apps, *c.apps) << c.name;
    EXPECT_TRUE(day->clicks_counted) << c.name;
  }
}

TEST(SamplerTick, MarksEveryDayItTouchesWhereClicksCannotBeCounted) {
  Rig rig;
  rig.desktop.can.clicks = false;
  rig.desktop.idle = kIdleThresholdMs;
  rig.sampler.tick();
  EXPECT_EQ(rig.day(rig.today), std::nullopt) << "an idle tick still creates no record";

  // A day rated before anything was counted learns it too.
  Day rated;
  rated.rating = 8.0f;
  rig.set_day(rig.today, rated);
  rig.sampler.tick();
  auto day = rig.day(rig.today);
  ASSERT_TRUE(day.has_value());
  EXPECT_FALSE(day->clicks_counted);
  EXPECT_EQ(day->secs, 0u);

  rig.desktop.idle = 0;
  rig.today = "2025-03-06";
  rig.sampler.tick();
  day = rig.day(rig.today);
  ASSERT_TRUE(day.has_value());
  EXPECT_FALSE(day->clicks_counted);
  EXPECT_EQ(day->secs, 1u);
  EXPECT_EQ(day->clicks, 0u);
}

TEST(SamplerTick, CreditsClicksInEveryTickAndEmptiesTheCounter) {
  Rig rig;
  rig.desktop.idle = 180000;
  click_counter = 3;
  rig.sampler.tick();
  EXPECT_EQ(click_counter, 0u);
  auto day = rig.day(rig.today);
  ASSERT_TRUE(day.has_value()) << "clicks of an inactive tick make the record";
  EXPECT_EQ(day->clicks, 3u);
  EXPECT_EQ(day->secs, 0u);
  EXPECT_TRUE(day->apps.empty());
  EXPECT_TRUE(rig.dirty());

  rig.desktop.idle = 0;
  click_counter = 2;
  rig.ticks(2);
  day = rig.day(rig.today);
  EXPECT_EQ(day->clicks, 5u);
  EXPECT_EQ(day->secs, 2u);
  EXPECT_EQ(day->apps.at("editor"), 2u);
}

TEST(SamplerTick, ReadsTheDayAfreshSoMidnightStartsANewRecord) {
  Rig rig;
  rig.ticks(2);
  click_counter = 4;  // pressed during the pause that crosses midnight
  rig.today = "2025-03-06";
  rig.sampler.tick();

  const auto before = rig.day("2025-03-05");
  const auto after = rig.day("2025-03-06");
  ASSERT_TRUE(before && after);
  EXPECT_EQ(before->secs, 2u);
  EXPECT_EQ(before->clicks, 0u);
  EXPECT_EQ(after->secs, 1u);
  EXPECT_EQ(after->clicks, 4u);

  rig.desktop.foreground = std::nullopt;
  rig.today = "2025-03-07";
  rig.sampler.tick();
  EXPECT_EQ(rig.day("2025-03-07"), std::nullopt) << "nothing to add, no record";
}

TEST(SamplerPeriodicWork, RunsOnEveryThirtiethTickOnly) {
  Rig rig;
  click_counter = 12;
  rig.ticks(kPeriod - 1);
  EXPECT_EQ(rig.emitted(), 0);
  EXPECT_EQ(rig.shell.tray_tooltips["ostrel"], "Ostrel");
  EXPECT_FALSE(fs::exists(rig.dir.path() / "days.json"));

  rig.sampler.tick();
  EXPECT_EQ(rig.emitted(), 1);
  EXPECT_EQ(rig.shell.tray_tooltips["ostrel"], "Today: 12 clicks, 0m on screen");
  EXPECT_FALSE(rig.dirty());
  const auto saved = rig.on_disk();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->at(rig.today).secs, 30u);
  EXPECT_EQ(saved->at(rig.today).clicks, 12u);

  rig.desktop.foreground = std::nullopt;
  rig.ticks(kPeriod);
  EXPECT_EQ(rig.emitted(), 2) << "announced whether or not anything changed";
  EXPECT_FALSE(rig.shell.called_under_lock);
}

// The year view skips fetching the map when the revision it drew comes again,
// so the revision must move with every change and stay while nothing moves.
TEST(SamplerPeriodicWork, TheEventCarriesARevisionThatMovesWithTheMapOnly) {
  Rig rig;
  rig.desktop.foreground = std::nullopt;
  rig.ticks(kPeriod * 2);
  click_counter = 3;
  rig.ticks(kPeriod);
  rig.ticks(kPeriod);
  rig.desktop.foreground = FakeDesktop::kOtherPid;
  rig.ticks(kPeriod);
  rig.desktop.foreground = std::nullopt;
  rig.ticks(kPeriod);
  rig.set_day(rig.today, day_of(3, 1800));
  rig.ticks(kPeriod);
  rig.ticks(kPeriod);

  const auto r = rig.revisions();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[1], r[0]) << "idle ticks and a save with nothing to write";
  EXPECT_GT(r[2], r[1]) << "clicks in an inactive tick";
  EXPECT_EQ(r[3], r[2]) << "the save of those clicks is no change";
  EXPECT_GT(r[4], r[3]) << "an active user's seconds";
  EXPECT_EQ(r[5], r[4]);
  EXPECT_EQ(rig.snapshots.size(), 1u);
  EXPECT_GT(r[6], r[5]) << "the day's snapshot";
  EXPECT_EQ(r[7], r[6]);
}

// The backend keeps back an announcement the year view has answered, so a
// new day must make a new announcement even while nothing else moves.
TEST(SamplerPeriodicWork, TheEventNamesTheDayOfItsTick) {
  Rig rig;
  rig.desktop.foreground = std::nullopt;
  rig.ticks(kPeriod);
  rig.today = "2025-03-06";
  rig.ticks(kPeriod);

  const auto sent = rig.shell.days_changed_payloads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at("day"), "2025-03-05");
  EXPECT_EQ(sent[1].at("day"), "2025-03-06");
  EXPECT_EQ(sent[1].at("revision"), sent[0].at("revision")) << "an idle user changed nothing";
}

TEST(SamplerPeriodicWork, WithoutARecordTheTooltipReadsOstrelAndFailuresAreIgnored) {
  Rig rig;
  rig.desktop.foreground = std::nullopt;
  rig.shell.tray_tooltips["ostrel"] = "stale";
  rig.shell.failing = {"emit_all"};
  rig.ticks(kPeriod);
  EXPECT_EQ(rig.shell.tray_tooltips["ostrel"], "Ostrel");
  EXPECT_EQ(rig.emitted(), 1);

  rig.shell.failing = {"set_tray_tooltip"};
  rig.desktop.foreground = FakeDesktop::kOtherPid;
  rig.ticks(kPeriod);
  EXPECT_EQ(rig.emitted(), 2) << "a failed tooltip does not stop the event";
  EXPECT_TRUE(rig.on_disk().has_value());
}

TEST(SamplerPeriodicWork, TakesTheSnapshotFromHalfAnHourOfScreenTimeOnce) {
  const struct {
    const char* name;
    std::optional<Day> day;
    bool snapshot;
  } cases[] = {
      {"no record", std::nullopt, false},
      {"1799 seconds", day_of(0, 1799), false},
      {"1800 seconds", day_of(0, 1800), true},
      {"a long day", day_of(0, 30000), true},
      {"already pictured", day_of(0, 1800, true), false},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.day) rig.set_day(rig.today, *c.day);
    rig.sampler.periodic_work(rig.today);
    EXPECT_EQ(rig.snapshots, c.snapshot ? std::vector{rig.today} : std::vector<std::string>{})
        << c.name;
    EXPECT_FALSE(rig.snapshot_under_lock) << c.name;
    if (c.snapshot) {
      const auto saved = rig.on_disk();
      ASSERT_TRUE(saved.has_value()) << c.name;
      EXPECT_TRUE(saved->at(rig.today).shot) << c.name << ": the mark is saved at once";
    }
  }
}

TEST(SamplerPause, CountsNothingAndTakesNoSnapshotUntilThePauseEnds) {
  const testing::EnvVar zone("TZ", "UTC0");
  ::tzset();
  Rig rig;
  rig.now = WallClock::time_point(std::chrono::sys_days(std::chrono::year_month_day(
                std::chrono::year(2025), std::chrono::month(3), std::chrono::day(5)))) +
            std::chrono::hours(14);
  const Day before = day_of(4, 1800);
  rig.set_day(rig.today, before);
  ASSERT_TRUE(rig.pause.set(Pause::starting(PauseLength::half_hour, rig.now)));

  click_counter = 7;
  rig.ticks(kPeriod);
  const Day paused = *rig.day(rig.today);
  EXPECT_EQ(paused.clicks, before.clicks);
  EXPECT_EQ(paused.secs, before.secs);
  EXPECT_TRUE(paused.apps.empty());
  EXPECT_TRUE(rig.snapshots.empty()) << "half an hour on screen, yet no picture";
  EXPECT_EQ(rig.shell.tray_tooltips["ostrel"], "Paused until 14:30");
  EXPECT_EQ(rig.emitted(), 1) << "the periodic work still runs";
  EXPECT_EQ(rig.pauses_over, 0);

  rig.now += std::chrono::minutes(30);
  rig.ticks(kPeriod);
  EXPECT_EQ(rig.pauses_over, 1) << "told once, when the pause reached its time";
  const Day after = *rig.day(rig.today);
  EXPECT_EQ(after.clicks, before.clicks) << "presses made while paused are never credited";
  EXPECT_EQ(after.secs, before.secs + kPeriod);
  EXPECT_EQ(rig.snapshots, std::vector{rig.today});
  EXPECT_EQ(rig.shell.tray_tooltips["ostrel"], "Today: 4 clicks, 30m on screen");
  EXPECT_FALSE(fs::exists(rig.dir.path() / "pause")) << "an ended pause leaves no file behind";
  ::tzset();
}

TEST(SamplerPeriodicWork, TriesAFailedSnapshotAgainNextTimeOnly) {
  Rig rig;
  rig.set_day(rig.today, day_of(0, 1790));
  rig.snapshot_succeeds = false;
  rig.ticks(kPeriod);
  EXPECT_EQ(rig.snapshots.size(), 1u);
  rig.ticks(kPeriod);
  EXPECT_EQ(rig.snapshots.size(), 2u);
  rig.snapshot_succeeds = true;
  rig.ticks(kPeriod * 3);
  EXPECT_EQ(rig.snapshots.size(), 3u);
}

TEST(SamplerPeriodicWork, AFailingSaveKeepsCountingAndTheNextOneWritesEverything) {
  Rig rig;
  rig.ticks(kPeriod);
  ASSERT_TRUE(rig.on_disk().has_value());

  // A directory where the temporary file has to go makes every save fail.
  const fs::path blocker = rig.dir.path() / "days.tmp";
  fs::create_directory(blocker);
  click_counter = 7;
  rig.ticks(kPeriod);
  EXPECT_TRUE(rig.dirty());
  EXPECT_EQ(rig.on_disk()->at(rig.today).secs, 30u) << "the file kept its last good state";
  EXPECT_EQ(rig.day(rig.today)->secs, 60u) << "counting went on in memory";
  EXPECT_EQ(rig.emitted(), 2);

  fs::remove(blocker);
  rig.ticks(kPeriod);
  EXPECT_FALSE(rig.dirty());
  const auto saved = rig.on_disk();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->at(rig.today).secs, 90u);
  EXPECT_EQ(saved->at(rig.today).clicks, 7u);
  EXPECT_EQ(saved->at(rig.today).apps.at("editor"), 90u);
}

TEST(TraySummary, ReadsClicksAndWholeMinutesOnScreen) {
  const struct {
    std::uint64_t clicks;
    std::uint64_t secs;
    const char* text;
  } cases[] = {
      {0, 0, "Today: 0 clicks, 0m on screen"},
      {0, 59, "Today: 0 clicks, 0m on screen"},
      {1, 60, "Today: 1 clicks, 1m on screen"},
      {3, 125, "Today: 3 clicks, 2m on screen"},
      {4, 3599, "Today: 4 clicks, 59m on screen"},
      {12, 3600, "Today: 12 clicks, 1h 00m on screen"},
      {5, 3725, "Today: 5 clicks, 1h 02m on screen"},
      {1234567, 36061, "Today: 1234567 clicks, 10h 01m on screen"},
      {9, 360000, "Today: 9 clicks, 100h 00m on screen"},
  };
  for (const auto& c : cases) {
    const Day day = day_of(c.clicks, c.secs);
    EXPECT_EQ(tray_summary(&day), c.text);
  }
  EXPECT_EQ(tray_summary(nullptr), "Ostrel");
  Day uncounted = day_of(0, 3725);
  uncounted.clicks_counted = false;
  EXPECT_EQ(tray_summary(&uncounted), "Today: 1h 02m on screen");
}

TEST(DescribeSession, NamesWhatTheSessionGivesAndWhatItDoesNot) {
  const auto abilities = [](const char* idle, const char* foreground, const char* snapshot,
                            bool clicks) {
    DesktopAbilities can;
    can.session = "Wayland (sway)";
    can.idle = idle;
    can.foreground = foreground;
    can.snapshot = snapshot;
    can.clicks = clicks;
    return can;
  };
  const struct {
    DesktopAbilities can;
    const char* line;
  } cases[] = {
      {abilities("i", "f", "s", true), "Wayland (sway): idle, programs, snapshot, clicks"},
      {abilities("i", "f", "s", false),
       "Wayland (sway): idle, programs, snapshot; clicks not counted"},
      {abilities("i", "", "", false),
       "Wayland (sway): idle; programs, snapshot, clicks not counted"},
      {abilities("", "", "", false),
       "Wayland (sway): nothing; idle, programs, snapshot, clicks not counted"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_session(c.can), c.line);
}

TEST(AppName, IsTheFileStemOfTheExecutablePath) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {R"(C:\Program Files\App\My.App.exe)", "My.App"},
      {R"(C:\Windows\explorer.exe)", "explorer"},
      {R"(C:\Office\WINWORD.EXE)", "WINWORD"},
      {"/usr/share/code/code", "code"},
      {"/usr/lib/firefox-esr/firefox-esr", "firefox-esr"},
      {"/opt/tool/archive.tar.gz", "archive.tar"},
      {"/opt/tool/trailing.", "trailing"},
      {"/home/me/.hidden", ".hidden"},
      {"/home/me/..", ".."},
      {"/home/me/..twice", "."},
      {"C:/mixed\\separators.bin", "separators"},
      {"bare.exe", "bare"},
      {"/usr/bin/", "Other"},
      {R"(C:\dir\)", "Other"},
      {"", "Other"},
      {"/opt/caf\xC3\xA9.app", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_name_from_path(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace ostrel
