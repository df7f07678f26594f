/*
 * Drives the app's commands through run_command with JSON argument text, against a fake shell, a
 * fake desktop and a diary store in a scratch directory. Each reply is checked, along with what
 * the command left in the store, on disk in days.json and among the calls the shell recorded.
 * Commands that need the store work only after register_state has given the App a shared store and
 * data directory. Window commands work without it. Most tests clear shell.calls before the command
 * under test, so the events recorded are the ones that command sent.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "env_var.h"
#include "diary/export.h"
#include "fake_desktop.h"
#include "fake_shell.h"
#include "platform/xdg/autostart.h"
#include "scratch_dir.h"
#include "snapshot/shot.h"
#include "diary/store_files.h"

namespace ostrel {
namespace {

using testing::FakeDesktop;
using testing::FakeShell;
using testing::FakeWindow;
using testing::ScratchDir;

// The replies carry these refusal texts word for word. The three day refusals are compared whole,
// but kSaveFailed only as the start of the error, because the rest carries the OS error.
constexpr std::string_view kRatingRefused = "Choose a rating between 1 and 10.";
constexpr std::string_view kSaveFailed = "Could not save your day: ";
constexpr std::string_view kDayMalformed = "Choose a real day, written as YYYY-MM-DD.";
constexpr std::string_view kDayToCome = "A day that has not come yet cannot be rated.";
constexpr std::string_view kDayTooOld = "Only days of the last ten years can be rated.";

// The key of the local date `offset` days after today, `years_back` years earlier.
std::string day_from_today(int offset, int years_back = 0) {
  using namespace std::chrono;
  const std::string today = today_key();
  // Reads today_key as YYYY-MM-DD by fixed positions: the year from characters 0 to 3, the month
  // from 5 and 6, the day from 8 and 9. years_back is taken off the year before the offset is
  // applied.
  const year_month_day date{year{std::stoi(today.substr(0, 4)) - years_back},
                            month{static_cast<unsigned>(std::stoi(today.substr(5, 2)))},
                            day{static_cast<unsigned>(std::stoi(today.substr(8, 2)))}};
  // sys_days carries the shift across month and year ends; for example, an offset of -1 from
  // 2025-03-01 gives 2025-02-28.
  const year_month_day moved{sys_days{date} + days{offset}};
  // Sixteen bytes hold the ten characters of a key with a four-digit year, plus its terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(moved.year()),
                static_cast<unsigned>(moved.month()), static_cast<unsigned>(moved.day()));
  return text;
}

// Members are built in declaration order: scratch before login and store, which use its path, and
// shell and login before app, which takes them. Reordering them would hand app or store objects
// that are not yet built.
class CommandsTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  FakeShell shell;
  AutostartEntry login{scratch.path() / "autostart", "/usr/bin/ostrel"};
  App app{shell, login, nullptr};
  // The store loads from the fresh scratch directory, where there is no days.json yet, so the
  // tests see it start with no days.
  StoreHandle store = std::make_shared<SharedStore>(Store::load(scratch.path()));

  void SetUp() override {
    // Registers the log window that open_log and close_log show and hide, and a primary monitor
    // for the fake shell to report.
    shell.windows["log"] = FakeWindow{};
    shell.primary = Monitor{{0, 0, 1920, 1032}, 1.0, {0, 0, 1920, 1080}};
    // Without this call the commands that need the store are refused, as CommandsBeforeSetup
    // shows.
    app.register_state(store, DataDir{scratch.path()});
  }

  std::optional<float> today_rating() { return rating_of(today_key()); }
  std::optional<float> rating_of(const std::string& key) {
    // Takes the store's lock as the commands do. Gives nullopt both when the day has no record and
    // when its record has no rating.
    std::lock_guard guard(store->lock);
    const Day* day = store->store.get(key);
    return day ? day->rating : std::nullopt;
  }
  // Revisions of the days-changed events the fake shell recorded since calls were last cleared.
  std::vector<std::uint64_t> days_changed() { return shell.days_changed_revisions(); }
  bool days_changed_sent() { return !days_changed().empty(); }
};

// rating_from clamps to 1 through 10, rounds to one decimal and answers nullopt for infinities and
// NaN. The largest finite float is still clamped to 10.
TEST(RatingFrom, ClampsAndRoundsToOneDecimalInFloat) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // 7.35f is stored slightly below 7.35, so an answer of 7.4 means the rounding works on float
  // values: 7.35f times 10 in float comes out exactly 73.5, which rounds up. -0.0f is clamped to 1
  // like any value below 1.
  const std::pair<float, std::optional<float>> cases[] = {
      {7.0f, 7.0f},
      {7.25f, 7.3f},
      {7.24f, 7.2f},
      {7.35f, 7.4f},
      {0.3f, 1.0f},
      {-5.0f, 1.0f},
      {42.0f, 10.0f},
      {1.0f, 1.0f},
      {10.0f, 10.0f},
      {9.96f, 10.0f},
      {1.04f, 1.0f},
      {1.05f, 1.1f},
      {-0.0f, 1.0f},
      {3.4028235e38f, 10.0f},
      {kInf, std::nullopt},
      {-kInf, std::nullopt},
      {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
  };
  for (const auto& [value, rating] : cases) EXPECT_EQ(rating_from(value), rating) << value;
}

TEST_F(CommandsTest, SetRatingStoresSavesAndAnnounces) {
  // Each value text is spliced into the JSON unquoted, so every case is a JSON number. Integers
  // beyond the 64-bit limits, and 3.4e38, still parse and clamp to 10 or 1.
  const std::pair<std::string, float> cases[] = {
      {"7", 7.0f},
      {"7.25", 7.3f},
      {"7.24", 7.2f},
      {"0.3", 1.0f},
      {"-5", 1.0f},
      {"42", 10.0f},
      {"18446744073709551615", 10.0f},
      {"-9223372036854775808", 1.0f},
      {"3.4e38", 10.0f},
  };
  std::uint64_t last_revision = 0;
  for (const auto& [value, rating] : cases) {
    SCOPED_TRACE(value);
    // Clearing the calls makes the single days-changed event below the one this set_rating sent.
    shell.calls.clear();
    EXPECT_EQ(run_command(app, "set_rating", R"({"value":)" + value + "}"), "null");
    EXPECT_EQ(today_rating(), rating);
    const auto sent = days_changed();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_GT(sent[0], last_revision) << "each rating is news to the pages";
    EXPECT_EQ(shell.days_changed_payloads()[0].at("day"), today_key());
    last_revision = sent[0];
    // Reads days.json straight from disk, so the check sees the saved file and not the store in
    // memory.
    const auto on_disk = days_from_json(testing::read_text(scratch.path() / "days.json"));
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(on_disk->at(today_key()).rating, rating) << "saved at once";
  }
}

// Milliseconds since the Unix epoch by the system clock, the scale in which rated_at is compared.
std::uint64_t ms_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// A rating carries the time it was given, between the two moments named;
// the rest of the record is given back to compare.
Day rated_between(const Day& day, std::uint64_t from, std::uint64_t to) {
  // value_or(0) keeps a missing rated_at from throwing. With from above zero, the lower bound then
  // fails the test instead.
  EXPECT_TRUE(day.rated_at.has_value());
  EXPECT_GE(day.rated_at.value_or(0), from);
  EXPECT_LE(day.rated_at.value_or(0), to);
  // Dropping rated_at from the copy lets the caller compare the rest with ==, since the exact
  // millisecond is unknown.
  Day rest = day;
  rest.rated_at.reset();
  return rest;
}

TEST_F(CommandsTest, SetRatingKeepsTheRestOfTheDay) {
  {
    std::lock_guard guard(store->lock);
    Day& day = store->store.get_or_insert(today_key());
    day.clicks = 12;
    day.secs = 340;
    day.apps["editor"] = 300;
  }
  // The first rating is given before `before` is taken, so the time window shows that the second
  // rating replaced rated_at.
  ASSERT_EQ(run_command(app, "set_rating", R"({"value":5})"), "null");
  const std::uint64_t before = ms_now();
  ASSERT_EQ(run_command(app, "set_rating", R"({"value":8})"), "null");
  const std::uint64_t after = ms_now();
  std::lock_guard guard(store->lock);
  const Day* day = store->store.get(today_key());
  ASSERT_NE(day, nullptr);
  // Rating 8 replaces 5, while the clicks, secs and editor time set above stay as they were.
  EXPECT_EQ(rated_between(*day, before, after), (Day{8.0f, 12, 340, {{"editor", 300}}, false}));
}

TEST_F(CommandsTest, SetRatingBeyondFloatIsRefusedAndNothingStored) {
  // 1e39 and -1e39 lie beyond the float range of about 3.4e38, and 1e308 fits a double but no
  // float. Unlike 3.4e38 earlier, these are refused rather than clamped.
  for (const std::string value : {"1e39", "-1e39", "1e308"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(run_command(app, "set_rating", R"({"value":)" + value + "}"),
              std::unexpected(std::string(kRatingRefused)));
  }
  EXPECT_EQ(today_rating(), std::nullopt);
  std::lock_guard guard(store->lock);
  // The store is not dirty, there is no record, no file and no shell call: the refusal comes
  // before the store is touched.
  EXPECT_FALSE(store->store.dirty());
  EXPECT_TRUE(store->store.all_days().empty());
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "days.json"));
  EXPECT_TRUE(shell.recorded().empty());
}

TEST_F(CommandsTest, AFailedSaveIsReportedAndTheRatingKeptInMemory) {
  std::filesystem::create_directory(scratch.path() / "days.tmp");  // the save cannot write
  // The error starts with kSaveFailed and carries the OS error in the form "(os error N)".
  const auto reply = run_command(app, "set_rating", R"({"value":6.5})");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with(kSaveFailed)) << reply.error();
  EXPECT_NE(reply.error().find("(os error "), std::string::npos) << reply.error();
  EXPECT_FALSE(days_changed_sent());
  // The rating stays in memory though the save failed, and the days command already answers it.
  EXPECT_EQ(today_rating(), 6.5f);

  const auto days = run_command(app, "days", "{}");
  ASSERT_TRUE(days.has_value());
  EXPECT_EQ(nlohmann::json::parse(*days)[today_key()]["rating"], 6.5) << "days shows it already";

  std::filesystem::remove(scratch.path() / "days.tmp");
  // With the blocking directory gone the same value saves, and this time the event is sent even
  // though the rating did not change.
  ASSERT_EQ(run_command(app, "set_rating", R"({"value":6.5})"), "null");
  EXPECT_TRUE(days_changed_sent());
}

TEST_F(CommandsTest, SetRatingForADayStoresUnderItsKey) {
  // Yesterday gets clicks and an app beforehand, so the first case can show that the rest of a
  // past record is kept.
  const std::string yesterday = day_from_today(-1);
  const std::string oldest = day_from_today(0, 10);
  {
    std::lock_guard guard(store->lock);
    Day& day = store->store.get_or_insert(yesterday);
    day.clicks = 12;
    day.apps["editor"] = 300;
  }
  struct Case {
    std::string name;
    nlohmann::json day;  // null: not given
    std::string key;     // where the rating lands
    Day stored;
  };
  // Every case sends 6.45, which is stored as 6.5 after rounding to one decimal. Yesterday's secs
  // stay 0 because only its clicks and apps were set.
  const Case cases[] = {
      {"a past day keeps the rest of its record", yesterday, yesterday,
       Day{6.5f, 12, 0, {{"editor", 300}}, false}},
      {"a day without a record gets one", day_from_today(-40), day_from_today(-40),
       Day{6.5f, 0, 0, {}, false}},
      {"today by its key", today_key(), today_key(), Day{6.5f, 0, 0, {}, false}},
      {"ten years back to the day", oldest, oldest, Day{6.5f, 0, 0, {}, false}},
      {"a leap day", "2024-02-29", "2024-02-29", Day{6.5f, 0, 0, {}, false}},
      {"null stands for today", nullptr, today_key(), Day{6.5f, 0, 0, {}, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell.calls.clear();
    nlohmann::json args{{"value", 6.45}};
    // A null day in the case is still sent as a "day" key holding JSON null, which set_rating
    // takes as today.
    args["day"] = c.day;
    const std::uint64_t before = ms_now();
    EXPECT_EQ(run_command(app, "set_rating", args.dump()), "null");
    const std::uint64_t after = ms_now();
    EXPECT_TRUE(days_changed_sent());
    std::lock_guard guard(store->lock);
    ASSERT_NE(store->store.get(c.key), nullptr);
    EXPECT_EQ(rated_between(*store->store.get(c.key), before, after), c.stored);
    const auto on_disk = days_from_json(testing::read_text(scratch.path() / "days.json"));
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(rated_between(on_disk->at(c.key), before, after), c.stored) << "saved at once";
  }
}

TEST_F(CommandsTest, SetRatingRefusesDaysItMayNotRate) {
  struct Case {
    std::string day;
    std::string_view refusal;
  };
  // Days after today are refused as still to come, however far ahead. The oldest accepted day is
  // today ten years back, so one day earlier is too old. Keys must be zero-padded YYYY-MM-DD
  // naming a real date, so 2023-02-29 is refused: 2023 has no leap day.
  const Case cases[] = {
      {day_from_today(1), kDayToCome}, {day_from_today(400), kDayToCome},
      {"9999-12-31", kDayToCome},      {day_from_today(-1, 10), kDayTooOld},
      {"1970-01-01", kDayTooOld},      {"2025-3-5", kDayMalformed},
      {"2025-02-30", kDayMalformed},   {"2023-02-29", kDayMalformed},
      {"2025-13-01", kDayMalformed},   {"2025-00-10", kDayMalformed},
      {"2025-04-00", kDayMalformed},   {"2025/03/05", kDayMalformed},
      {"2025-03-05 ", kDayMalformed},  {"+025-03-05", kDayMalformed},
      {"----------", kDayMalformed},   {"", kDayMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(run_command(app, "set_rating", nlohmann::json{{"value", 7}, {"day", c.day}}.dump()),
              std::unexpected(std::string(c.refusal)));
  }
  // A number where the day belongs is a type error, told apart from the three day refusals by
  // naming string.
  const auto mistyped = run_command(app, "set_rating", R"({"value":7,"day":20250305})");
  ASSERT_FALSE(mistyped.has_value());
  EXPECT_NE(mistyped.error().find("string"), std::string::npos) << mistyped.error();

  std::lock_guard guard(store->lock);
  EXPECT_TRUE(store->store.all_days().empty()) << "nothing stored";
  EXPECT_FALSE(store->store.dirty());
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "days.json"));
  EXPECT_TRUE(shell.recorded().empty()) << "no event";
}

TEST_F(CommandsTest, AFailedSaveOfAPastDayKeepsItsRatingInMemory) {
  const std::string yesterday = day_from_today(-1);
  // The days.tmp directory blocks this save, as in the failed save for today.
  std::filesystem::create_directory(scratch.path() / "days.tmp");
  const auto reply =
      run_command(app, "set_rating", nlohmann::json{{"value", 3}, {"day", yesterday}}.dump());
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with(kSaveFailed)) << reply.error();
  EXPECT_FALSE(days_changed_sent());
  // The rating lands under yesterday's key in memory, and today gets none.
  EXPECT_EQ(rating_of(yesterday), 3.0f);
  EXPECT_EQ(today_rating(), std::nullopt);
}

TEST_F(CommandsTest, OpenLogForADayShowsItsCardWithoutToggling) {
  const std::string yesterday = day_from_today(-1);
  // The day key goes into the event as a quoted JSON string, while today's card is sent as null.
  const std::string opened = "emit_to log log-open \"" + yesterday + "\"";
  EXPECT_EQ(run_command(app, "open_log", nlohmann::json{{"day", yesterday}}.dump()), "null");
  EXPECT_TRUE(shell.windows["log"].visible);
  EXPECT_EQ(shell.recorded().back(), opened);
  EXPECT_EQ(run_command(app, "open_log", nlohmann::json{{"day", yesterday}}.dump()), "null");
  EXPECT_TRUE(shell.windows["log"].visible) << "asking for a day again keeps the card";

  // Today's card, by its key or without a day, keeps the show-or-hide.
  shell.calls.clear();
  EXPECT_EQ(run_command(app, "open_log", nlohmann::json{{"day", today_key()}}.dump()), "null");
  EXPECT_TRUE(shell.windows["log"].visible) << "another day's card turns to today";
  EXPECT_EQ(shell.recorded().back(), "emit_to log log-open null");
  EXPECT_EQ(run_command(app, "open_log", "{}"), "null");
  // Without a day, open_log toggles, so the card shown just above is hidden.
  EXPECT_FALSE(shell.windows["log"].visible);

  shell.calls.clear();
  // One future day, one impossible date and one day past the ten-year window. Each is refused
  // without showing the card or calling the shell.
  for (const std::string& day :
       {day_from_today(1), std::string("2025-02-30"), day_from_today(-1, 10)}) {
    const auto reply = run_command(app, "open_log", nlohmann::json{{"day", day}}.dump());
    ASSERT_FALSE(reply.has_value()) << day;
  }
  EXPECT_FALSE(shell.windows["log"].visible);
  EXPECT_TRUE(shell.recorded().empty());
}

TEST_F(CommandsTest, DaysAnswersTheWholeMapInItsJsonForm) {
  // An empty store answers an empty JSON object.
  EXPECT_EQ(run_command(app, "days", "{}"), "{}");
  {
    std::lock_guard guard(store->lock);
    store->store.get_or_insert("2025-03-05").clicks = 4;
    store->store.get_or_insert("2024-12-31").rating = 9.5f;
  }
  const auto reply = run_command(app, "days", "{}");
  ASSERT_TRUE(reply.has_value());
  std::lock_guard guard(store->lock);
  EXPECT_EQ(*reply, days_to_json(store->store.all_days()));
  // Keys come out in ascending order, so 2024-12-31 comes before 2025-03-05 although it was
  // inserted second.
  EXPECT_LT(reply->find("2024-12-31"), reply->find("2025-03-05"));
}

TEST_F(CommandsTest, ShotRefusesNamesThatAreNotDayShaped) {
  // Files that each malformed name would reach, so a missing check shows.
  scratch.write("shots/2025-3-5.jpg", "x");
  scratch.write("days.jpg", "x");
  scratch.write("shots/2025-03-05.jpg.jpg", "x");
  scratch.write("shots/2025-03-0/.jpg", "x");
  // Each name is refused by answering null, the same answer as a day without a picture, instead of
  // handing back a file planted above. For example, ../days would reach days.jpg through
  // shots/../days.jpg.
  for (const std::string day :
       {"2025-3-5", "../days", "2025-03-05.jpg", "2025-03-0/", "", "2025-03-05 ", "2025.03.05"}) {
    EXPECT_EQ(run_command(app, "shot", nlohmann::json{{"day", day}}.dump()), "null") << day;
  }
}

TEST_F(CommandsTest, ShotAnswersTheFileAsADataUrl) {
  struct Case {
    std::string name;
    std::string day;
    std::optional<std::string> bytes;  // nullopt: no file
    std::string answer;
  };
  const std::string jpeg_start("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
  // The answer is a JSON string holding a data URL with the file's bytes in base64. Zero bytes
  // give an empty payload. Ten hyphens pass this shape check even though set_rating refuses them
  // as a date.
  const Case cases[] = {
      {"a JPEG", "2025-03-05", jpeg_start, R"("data:image/jpeg;base64,/9j/4AAQSkZJRgA=")"},
      {"zero bytes", "2025-03-06", "", R"("data:image/jpeg;base64,")"},
      {"hyphens pass the check", "----------", "abc", R"("data:image/jpeg;base64,YWJj")"},
      {"no file", "2025-03-07", std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only cases with bytes write shots/<day>.jpg, so the last case finds no file.
    if (c.bytes) scratch.write("shots/" + c.day + ".jpg", *c.bytes);
    EXPECT_EQ(run_command(app, "shot", R"({"day":")" + c.day + "\"}"), c.answer);
  }
  // A directory at the picture's path exists but cannot be read as a file, and it also answers
  // null.
  std::filesystem::create_directories(scratch.path() / "shots" / "2025-03-08.jpg");
  EXPECT_EQ(run_command(app, "shot", R"({"day":"2025-03-08"})"), "null") << "unreadable";
}

TEST_F(CommandsTest, OpenLogTogglesAndCloseLogHides) {
  EXPECT_EQ(run_command(app, "open_log", "{}"), "null");
  EXPECT_TRUE(shell.windows["log"].visible);
  EXPECT_NE(std::ranges::count(shell.recorded(), "emit_to log log-open null"), 0);
  EXPECT_EQ(run_command(app, "open_log", "{}"), "null");
  EXPECT_FALSE(shell.windows["log"].visible) << "open_log on a visible card hides it";

  // The card is made visible by hand so close_log has something to hide. A second close_log leaves
  // it hidden and still answers null.
  shell.windows["log"].visible = true;
  EXPECT_EQ(run_command(app, "close_log", "{}"), "null");
  EXPECT_FALSE(shell.windows["log"].visible);
  EXPECT_EQ(run_command(app, "close_log", "{}"), "null");
  EXPECT_FALSE(shell.windows["log"].visible);

  // With no log window at all, both commands still answer null.
  shell.windows.clear();
  EXPECT_EQ(run_command(app, "open_log", "{}"), "null");
  EXPECT_EQ(run_command(app, "close_log", "{}"), "null");
}

TEST(AppNames, TheDesktopsNamesOfTheProgramsInTheDiary) {
  // Gives the desktop's names for some programs. kitty gets none and is left out. unused is not in
  // the diary, so it never reaches the answer. odd's name contains a byte that is not UTF-8.
  struct Names final : ProgramNames {
    std::optional<std::string> display_name(std::string_view key) override {
      if (key == "firefox-esr") return "Firefox ESR";
      if (key == "odd") return "Bad \xff name";
      if (key == "unused") return "Never asked";
      return std::nullopt;
    }
  } names;
  ScratchDir scratch;
  FakeShell shell;
  AutostartEntry login{scratch.path() / "autostart", "/usr/bin/ostrel"};
  auto store = std::make_shared<SharedStore>(Store::load(scratch.path()));
  {
    std::lock_guard guard(store->lock);
    store->store.get_or_insert("2025-03-05").apps = {{"firefox-esr", 60}, {"kitty", 5}};
    store->store.get_or_insert("2025-03-06").apps = {{"odd", 1}};
  }
  // The same store and shell serve one App with the names and one with no ProgramNames, and the
  // second answers an empty object.
  for (ProgramNames* programs : {static_cast<ProgramNames*>(&names), (ProgramNames*)nullptr}) {
    App app{shell, login, nullptr, programs};
    app.register_state(store, DataDir{scratch.path()});
    const auto reply = run_command(app, "app_names", "{}");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    // The stray byte comes back as U+FFFD, written as its three UTF-8 bytes, so the reply stays
    // valid JSON.
    EXPECT_EQ(*reply, programs
                          ? "{\"firefox-esr\":\"Firefox ESR\",\"odd\":\"Bad \xef\xbf\xbd name\"}"
                          : "{}");
  }
}

// The pages name today by this answer; a rating for today must land under
// it, also after the zone changes under the running process.
TEST_F(CommandsTest, TodayNamesTheDayARatingIsStoredUnder) {
  // In the tz database's Etc zones the sign is reversed: Etc/GMT+12 is UTC−12 and Etc/GMT-14 is
  // UTC+14, so the two passes straddle the date line.
  testing::EnvVar zone("TZ", "Etc/GMT+12");
  std::vector<std::string> named;
  for (const char* now_in : {"Etc/GMT+12", "Etc/GMT-14"}) {
    ::setenv("TZ", now_in, 1);
    const auto today = run_command(app, "today", "{}");
    ASSERT_TRUE(today.has_value()) << today.error();
    // today answers a JSON string, the key under which set_rating then stores.
    const std::string key = nlohmann::json::parse(*today).get<std::string>();
    ASSERT_TRUE(run_command(app, "set_rating", R"({"value": 4})").has_value());
    EXPECT_EQ(rating_of(key), 4.0f) << now_in;
    named.push_back(key);
  }
  EXPECT_LT(named[0], named[1]) << "twenty-six hours apart, the zones never share a date";
}

TEST_F(CommandsTest, ShortcutHintIsNullUntilSetThenAJsonString) {
  // The hint is null until set_shortcut_hint gives it, and the text comes back JSON-escaped.
  EXPECT_EQ(run_command(app, "shortcut_hint", "{}"), "null");
  app.set_shortcut_hint(R"(Bind "ostrel --log" to a key)");
  EXPECT_EQ(run_command(app, "shortcut_hint", "{}"), R"("Bind \"ostrel --log\" to a key")");
}

TEST_F(CommandsTest, SessionFactsAreNullUnlessToldThenEachNeedUntilDismissed) {
  EXPECT_EQ(run_command(app, "session_facts", "{}"), "null");
  // The text fields become booleans: a non-empty idle or snapshot is true, and the empty
  // foreground makes programs false. The stray byte in session comes back as U+FFFD.
  app.set_session_facts(DesktopAbilities{.session = "Wayland (\xff)",
                                         .idle = "ext-idle-notify-v1",
                                         .foreground = "",
                                         .snapshot = "wlr-screencopy",
                                         .clicks = false});
  const auto told = nlohmann::json::parse(run_command(app, "session_facts", "{}").value());
  // With no desktop given to this App, the offer and refusal flags are all false.
  EXPECT_EQ(told, (nlohmann::json{{"session", "Wayland (\uFFFD)"},
                                  {"idle", true},
                                  {"programs", false},
                                  {"snapshot", true},
                                  {"clicks", false},
                                  {"programs_offered", false},
                                  {"snapshot_offered", false},
                                  {"snapshot_refused", false}}));
  EXPECT_EQ(run_command(app, "dismiss_session_facts", "{}"), "null");
  EXPECT_EQ(run_command(app, "session_facts", "{}"), "null");
}

// GNOME as the year view's first-run line meets it: the foreground program
// waits on Ostrel's extension, and the desktop asks before its first picture.
class SessionOffersTest : public CommandsTest {
 protected:
  // desktop is declared before offering, which takes its address. offering shares the fixture's
  // shell, login and store with app.
  FakeDesktop desktop;
  App offering{shell, login, &desktop};

  void SetUp() override {
    CommandsTest::SetUp();
    // GNOME with no source for the foreground program but one on offer, and a snapshot source that
    // asks the user first.
    desktop.can.session = "Wayland (GNOME)";
    desktop.can.foreground.clear();
    desktop.can.foreground_offered = true;
    desktop.can.snapshot = "Screenshot portal";
    desktop.can.snapshot_asks = true;
    desktop.can.clicks = false;
    offering.register_state(store, DataDir{scratch.path()});
    offering.set_session_facts(desktop.can);
  }

  nlohmann::json facts() {
    // Each call asks the command afresh, so a change to desktop.can shows at the next call.
    return nlohmann::json::parse(run_command(offering, "session_facts", "{}").value());
  }
};

TEST_F(SessionOffersTest, CountingProgramsEnablesWhatTheDesktopOffersAndSaysWhen) {
  EXPECT_EQ(facts()["programs"], false);
  EXPECT_EQ(facts()["programs_offered"], true);
  // Each outcome of the desktop's allow maps to a reply: true counts from now on, false from the
  // next login, and an error comes back with a full stop added.
  const struct {
    const char* name;
    std::expected<bool, std::string> allow;
    CommandReply reply;
  } cases[] = {
      {"from now on", true, "\"Time per program is counted from now on.\""},
      {"from the next login", false,
       "\"Time per program is counted from your next login: GNOME Shell takes up its "
       "extensions when it starts.\""},
      {"refused", std::unexpected(std::string("GNOME Shell refused to enable the extension")),
       std::unexpected(std::string("GNOME Shell refused to enable the extension."))},
  };
  for (const auto& c : cases) {
    desktop.allow = c.allow;
    EXPECT_EQ(run_command(offering, "count_programs", "{}"), c.reply) << c.name;
  }
  // Each of the three count_programs calls asked the desktop once.
  EXPECT_EQ(desktop.allowed, 3);
  // The desktop names programs once the extension runs: asked afresh, the
  // line says so at its next refresh.
  desktop.can.foreground = "GNOME Shell extension";
  desktop.can.foreground_offered = false;
  // No new set_session_facts call is made, so these facts follow desktop.can itself.
  EXPECT_EQ(facts()["programs"], true);
  EXPECT_EQ(facts()["programs_offered"], false);
}

TEST_F(SessionOffersTest, ARefusedSnapshotIsSaidOnceAndAskingAgainPutsTheQuestion) {
  EXPECT_EQ(facts()["snapshot_offered"], true);
  // Once dismissed, the line is gone until there is something new to say.
  EXPECT_EQ(run_command(offering, "dismiss_session_facts", "{}"), "null");
  EXPECT_EQ(run_command(offering, "session_facts", "{}"), "null");

  // The card's capture meets the refusal: the line comes back to say it.
  desktop.refused = true;
  // A capture that meets the refusal brings the facts back, with snapshot_refused true and both
  // the snapshot and its offer false.
  take_snapshot(desktop, store, scratch.path(), today_key());
  EXPECT_EQ(facts()["snapshot_refused"], true);
  EXPECT_EQ(facts()["snapshot"], false);
  EXPECT_EQ(facts()["snapshot_offered"], false);
  EXPECT_EQ(run_command(offering, "dismiss_session_facts", "{}"), "null");
  EXPECT_EQ(run_command(offering, "session_facts", "{}"), "null") << "said once";

  // The user asks for it after all: the question is put where they look,
  // and the page hears when it is answered.
  desktop.refused = false;
  // Counts the captures so far, so the one allow_snapshot starts can be told apart.
  const std::size_t asked = desktop.captured().size();
  EXPECT_EQ(run_command(offering, "allow_snapshot", "{}"),
            "\"Answer your desktop's question, and Ostrel takes today's snapshot.\"");
  // allow_snapshot answers before its capture ends, so the test polls every 10 ms, for up to five
  // seconds, for the days-changed event.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (shell.days_changed_payloads().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The event carries a JSON null payload rather than a day key. One more capture was made, and
  // the stored refusal is cleared.
  EXPECT_EQ(shell.days_changed_payloads(), std::vector<nlohmann::json>{nullptr});
  EXPECT_EQ(desktop.captured().size(), asked + 1);
  EXPECT_EQ(snapshot_refusal(scratch.path()), std::nullopt);
  // Passing the abilities again does not offer the snapshot a second time in this run.
  offering.set_session_facts(desktop.can);
  EXPECT_EQ(facts()["snapshot_offered"], false) << "asked once in a run";
}

// The year view's footer reads the pause from the command and from the event
// alike: nothing without one, its end and its words while one holds.
TEST_F(CommandsTest, PauseIsNullUnlessOneHoldsAndItsChangesAreAnnounced) {
  // Before any PauseState is registered, the command answers null.
  EXPECT_EQ(run_command(app, "pause", "{}"), "null") << "no pause state registered";
  {
    // UTC0 with tzset makes local time UTC, so the clock times in the texts agree with the until
    // values.
    const testing::EnvVar zone("TZ", "UTC0");
    ::tzset();
    const auto pause = std::make_shared<PauseState>(scratch.path(), WallClock::now());
    app.register_state(store, DataDir{scratch.path()}, pause);
    EXPECT_EQ(run_command(app, "pause", "{}"), "null");

    using namespace std::chrono;
    // until is 2099-01-01 14:05 UTC. Midnight that day is 4070908800000 ms, and 14 h 5 min adds
    // 50700000 ms, giving 4070959500000.
    const WallClock::time_point until = sys_days(2099y / January / 1) + hours(14) + minutes(5);
    const std::string held = R"({"text":"Paused until 14:05","until":4070959500000})";
    const std::string tomorrow = R"({"text":"Paused until tomorrow","until":4070908800000})";
    // A pause set at midnight with the flag true reads as until tomorrow, with midnight as its
    // until. No pause, and a pause already over, both answer null.
    const std::pair<std::optional<Pause>, std::string> cases[] = {
        {Pause{until, false}, held},
        {Pause{sys_days(2099y / January / 1), true}, tomorrow},
        {std::nullopt, "null"},
        {Pause{WallClock::now() - seconds(1), false}, "null"},  // over: forgotten
    };
    for (const auto& [set, answer] : cases) {
      shell.calls.clear();
      // set must succeed, and emit_pause_changed must then send the same JSON the command answers,
      // once, to all pages.
      ASSERT_TRUE(pause->set(set));
      emit_pause_changed(app);
      EXPECT_EQ(run_command(app, "pause", "{}"), answer);
      EXPECT_EQ(shell.recorded(), std::vector<std::string>{"emit_all pause-changed " + answer});
    }
  }
  ::tzset();
}

// The year view's export asks the desktop where to write, then writes the
// diary from memory, saved first, as the command line's CSV.
TEST_F(CommandsTest, ExportDaysWritesTheCsvWhereTheDialogSaysOrNothingWhenCancelled) {
  {
    // An app name with a comma and quotes tests CSV quoting. mark_dirty leaves unsaved changes in
    // the store, so the export has to save first.
    std::lock_guard guard(store->lock);
    Day& day = store->store.get_or_insert(today_key());
    day.rating = 7.5f;
    day.apps = {{"soffice, \"bin\"", 90}};
    store->store.mark_dirty();
  }
  const auto out = scratch.path() / "chosen" / "my days.csv";
  const auto missing = scratch.path() / "missing" / "x.csv";
  std::filesystem::create_directories(out.parent_path());
  // The dialog is offered ostrel-<today>.csv as the file name.
  const std::string asked = "choose_save_file ostrel-" + today_key() + ".csv";
  const struct {
    std::optional<std::filesystem::path> choice;
    CommandReply answer;
  } cases[] = {
      {std::nullopt, "null"},
      {out, nlohmann::json{{"file", out.string()}}.dump()},
      {missing, std::unexpected("cannot write " + missing.string() +
                                ": No such file or directory (os error 2)")},
  };
  for (const auto& [choice, answer] : cases) {
    SCOPED_TRACE(choice ? choice->string() : "cancelled");
    shell.calls.clear();
    shell.save_choice = choice;
    EXPECT_EQ(run_command(app, "export_days", "{}"), answer);
    // Each case asks the dialog exactly once and makes no other shell call.
    EXPECT_EQ(shell.recorded(), std::vector<std::string>{asked});
  }
  std::lock_guard guard(store->lock);
  // The file at out, written by the second case, equals the CSV of the diary in memory.
  EXPECT_EQ(testing::read_text(out), days_csv(store->store.all_days()));
  // The name is wrapped in quotes with each inner quote doubled, followed by its 90 seconds.
  EXPECT_NE(testing::read_text(out).find("\"soffice, \"\"bin\"\"\",90"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
  EXPECT_EQ(read_day_map(system_files(), scratch.path() / "days.json"), store->store.all_days())
      << "saved before it is exported";
}

TEST_F(CommandsTest, SavePictureDrawsTheYearWhereTheDialogSays) {
  // The picture's year is today's year, the first four characters of the key.
  const std::string year = today_key().substr(0, 4);
  {
    std::lock_guard guard(store->lock);
    Day& day = store->store.get_or_insert(today_key());
    day.rating = 8.0f;
    day.apps = {{"private-notes", 90}};
    store->store.mark_dirty();
  }
  const auto out = scratch.path() / "chosen" / "my year.png";
  const auto missing = scratch.path() / "missing" / "x.png";
  std::filesystem::create_directories(out.parent_path());
  const std::string asked = "choose_save_file ostrel-" + year + ".png";
  const std::string args = "{\"year\":" + year + "}";
  // The fake shell hands these bytes back as the drawn picture, so the file written must equal
  // them.
  shell.picture_bytes = std::string("\x89PNG\r\n\x1a\n\0bytes", 13);
  const struct {
    std::optional<std::filesystem::path> choice;
    CommandReply answer;
    // drawn says whether the picture gets drawn. The write into the missing directory fails only
    // after drawing.
    bool drawn;
  } cases[] = {
      {std::nullopt, "null", false},
      {out, nlohmann::json{{"file", out.string()}}.dump(), true},
      {missing,
       std::unexpected("cannot write " + missing.string() + ": No such file or directory (os error 2)"),
       true},
  };
  for (const auto& [choice, answer, drawn] : cases) {
    SCOPED_TRACE(choice ? choice->string() : "cancelled");
    shell.calls.clear();
    shell.save_choice = choice;
    EXPECT_EQ(run_command(app, "save_picture", args), answer);
    const auto calls = shell.recorded();
    ASSERT_EQ(calls.size(), drawn ? 2u : 1u);
    EXPECT_EQ(calls[0], asked);
    if (!drawn) continue;
    const std::string prefix = "render_year_picture ";
    ASSERT_TRUE(calls[1].starts_with(prefix));
    // The page sent to the drawing is JSON carrying the year, today's key and the day ratings.
    const auto page = nlohmann::json::parse(calls[1].substr(prefix.size()));
    EXPECT_EQ(page["year"], std::stoi(year));
    EXPECT_EQ(page["today"], today_key());
    EXPECT_FLOAT_EQ(page["days"][today_key()]["rating"].get<float>(), 8.0f);
    // App names such as private-notes stay out of the picture's data.
    EXPECT_EQ(calls[1].find("private-notes"), std::string::npos);
  }
  EXPECT_EQ(testing::read_text(out), shell.picture_bytes);

  // When drawing fails, the reply is "no picture", and the file from the earlier case is left as
  // it was.
  shell.failing.insert("render_year_picture");
  shell.save_choice = out;
  shell.calls.clear();
  EXPECT_EQ(run_command(app, "save_picture", args), std::unexpected(std::string("no picture")));
  EXPECT_EQ(testing::read_text(out), shell.picture_bytes) << "a failed drawing leaves the file";

  // A fractional year, 0 and 10000 are refused before any dialog opens.
  for (const char* refused : {"{\"year\":2025.5}", "{\"year\":0}", "{\"year\":10000}"}) {
    SCOPED_TRACE(refused);
    shell.calls.clear();
    EXPECT_EQ(run_command(app, "save_picture", refused),
              std::unexpected(std::string("There is no such year to picture.")));
    EXPECT_TRUE(shell.recorded().empty()) << "refused before any dialog";
  }
}

TEST_F(CommandsTest, DiaryNoticeNamesTheSetAsideFileUntilDismissed) {
  EXPECT_EQ(run_command(app, "diary_notice", "{}"), "null");
  ScratchDir other;
  // "{," does not parse as JSON, and the notice below finds the file set aside as days.bad.json.
  other.write("days.json", "{,");
  ::testing::internal::CaptureStderr();
  app.register_state(std::make_shared<SharedStore>(Store::load(other.path())),
                     DataDir{other.path()});
  (void)::testing::internal::GetCapturedStderr();
  // With no backups, backup is null.
  const nlohmann::json kept = {{"kept", (other.path() / "days.bad.json").string()},
                               {"backup", nullptr}};
  EXPECT_EQ(run_command(app, "diary_notice", "{}"), kept.dump());
  // Asking twice gives the same notice, which stays until dismissed.
  EXPECT_EQ(run_command(app, "diary_notice", "{}"), kept.dump());
  EXPECT_EQ(run_command(app, "restore_backup", "{}"),
            std::unexpected(std::string("There is no backup to restore.")));
  EXPECT_EQ(run_command(app, "dismiss_diary_notice", "{}"), "null");
  EXPECT_EQ(run_command(app, "diary_notice", "{}"), "null");
}

// The notice offers the newest copy that reads; restoring it brings its days
// back under what was recorded since start, saves, redraws, and leaves the
// set-aside file where it is.
TEST_F(CommandsTest, TheNoticeOffersTheNewestReadableBackupAndRestoresIt) {
  ScratchDir other;
  other.write("days.json", "{,");
  // Three dated backups, of which the newest is torn, so the one of 2025-03-02 is offered as the
  // newest that reads.
  other.write("backups/days-2025-03-01.json",
              R"({"2025-02-27":{"rating":4,"clicks":1,"secs":1,"apps":{},"shot":false}})");
  other.write("backups/days-2025-03-02.json",
              R"({"2025-02-28":{"rating":6,"clicks":2,"secs":30,"apps":{"vim":30},"shot":false}})");
  other.write("backups/days-2025-03-03.json", "{\"torn");
  Store loaded = Store::load(other.path());
  loaded.keep_daily_backups([] { return std::string("2025-03-04"); });
  auto handle = std::make_shared<SharedStore>(std::move(loaded));
  app.register_state(handle, DataDir{other.path()});
  const std::string offered = (other.path() / "backups" / "days-2025-03-02.json").string();
  const nlohmann::json notice = {{"kept", (other.path() / "days.bad.json").string()},
                                 {"backup", offered}};
  EXPECT_EQ(run_command(app, "diary_notice", "{}"), notice.dump());

  // A rating given after start must survive the restore.
  ASSERT_TRUE(run_command(app, "set_rating", R"({"value":8})"));
  const auto restored = run_command(app, "restore_backup", "{}");
  ASSERT_TRUE(restored) << restored.error();
  // Only 2025-02-28 comes from the backup, so the count is 1 day.
  EXPECT_EQ(*restored, nlohmann::json("Restored 1 day from " + offered + ".").dump());
  const auto sent = days_changed();
  // One event comes from the rating and one from the restore, the second with a higher revision.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_GT(sent[1], sent[0]) << "the restored days are news to the pages";
  // Reloading from disk shows the restore was saved, holding both the backup's day and today's
  // rating.
  const auto on_disk = Store::load(other.path()).all_days();
  ASSERT_TRUE(on_disk.contains("2025-02-28"));
  EXPECT_EQ(on_disk.at("2025-02-28").apps.at("vim"), 30u);
  EXPECT_EQ(on_disk.at(today_key()).rating, 8.0f);
  EXPECT_TRUE(std::filesystem::exists(other.path() / "days.bad.json"));
  EXPECT_TRUE(std::filesystem::exists(offered));
  const nlohmann::json done = {{"kept", (other.path() / "days.bad.json").string()},
                               {"backup", nullptr}};
  // After restoring, the notice still names the set-aside file but offers no backup.
  EXPECT_EQ(run_command(app, "diary_notice", "{}"), done.dump());
}

TEST_F(CommandsTest, TheShellRefusesBadCallsBeforeAnyWork) {
  struct Case {
    std::string name;
    std::string args;
    std::string mentions;  // a word the refusal must carry
  };
  // Unknown names, names in the wrong case, missing or wrongly typed arguments, and JSON that does
  // not parse are each refused. The unparsable JSON includes 1e400, which exceeds a double. Each
  // refusal names what is wrong.
  const Case cases[] = {
      {"delete_everything", "{}", "delete_everything"},
      {"Days", "{}", "Days"},
      {"set_rating", "{}", "value"},
      {"set_rating", R"({"rating":7})", "value"},
      {"set_rating", R"({"value":"7"})", "number"},
      {"set_rating", R"({"value":null})", "number"},
      {"set_rating", R"({"value":[7]})", "number"},
      {"set_rating", R"({"value":7)", "JSON"},
      {"set_rating", R"({"value":1e400})", "JSON"},
      {"set_rating", "[7]", "JSON"},
      {"set_rating", "", "JSON"},
      {"shot", "{}", "day"},
      {"shot", R"({"day":20250305})", "string"},
      {"days", "null", "JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    const auto reply = run_command(app, c.name, c.args);
    ASSERT_FALSE(reply.has_value());
    EXPECT_NE(reply.error().find(c.mentions), std::string::npos) << reply.error();
    // Type and parse errors must not come back as the rating's range refusal.
    EXPECT_NE(reply.error(), kRatingRefused);
  }
  EXPECT_EQ(today_rating(), std::nullopt);
  EXPECT_TRUE(shell.recorded().empty());
}

TEST(CommandsBeforeSetup, StateCommandsAreRefusedAndWindowCommandsWork) {
  FakeShell shell;
  shell.windows["log"] = FakeWindow{};
  // register_state is never called, and the autostart path does not exist.
  AutostartEntry login{"/nonexistent", "/usr/bin/ostrel"};
  App app{shell, login, nullptr};
  // Each command that needs the store fails with a non-empty message.
  for (const auto& [name, args] : {std::pair{"days", "{}"},
                                   {"set_rating", R"({"value":7})"},
                                   {"shot", R"({"day":"2025-03-05"})"}}) {
    const auto reply = run_command(app, name, args);
    ASSERT_FALSE(reply.has_value()) << name;
    EXPECT_FALSE(reply.error().empty());
  }
  EXPECT_EQ(run_command(app, "open_log", "{}"), "null");
  EXPECT_TRUE(shell.windows["log"].visible);
  EXPECT_EQ(run_command(app, "close_log", "{}"), "null");
  EXPECT_FALSE(shell.windows["log"].visible);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The patterns of a year or of every year, from the store's days; a year
// that is no whole number, or a year not given, is refused before any work.
TEST_F(CommandsTest, PatternsTakeAYearOrNull) {
  {
    // Fourteen rated days in March 2025, the 10th through the 23rd, reach the threshold. One day
    // of 2024 is rated 2.
    std::lock_guard guard(store->lock);
    for (int d = 10; d < 24; ++d) store->store.get_or_insert("2025-03-" + std::to_string(d)).rating = 7;
    store->store.get_or_insert("2024-03-10").rating = 2;
  }
  const auto year = run_command(app, "patterns", R"({"year":2025})");
  ASSERT_TRUE(year.has_value()) << year.error();
  const auto found = nlohmann::json::parse(*year);
  EXPECT_EQ(found["year"], 2025);
  EXPECT_EQ(found["rated_days"], 14);
  EXPECT_EQ(found["enough"], true);
  // A null year counts every year: 14 plus 1 gives 15.
  const auto all = run_command(app, "patterns", R"({"year":null})");
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(nlohmann::json::parse(*all)["rated_days"], 15);
  EXPECT_EQ(nlohmann::json::parse(*all)["year"], nullptr);
  // 2024 has a single rated day, below the 14 needed, and the summary says so instead of the
  // command failing.
  const auto few = run_command(app, "patterns", R"({"year":2024})");
  EXPECT_EQ(nlohmann::json::parse(few.value())["summary"],
            "Patterns need at least 14 rated days; this year has 1.");

  // A year that is not whole and a year of 0 share one refusal. A year given as a string and a
  // missing year each have their own.
  const std::vector<std::pair<std::string, std::string>> refused{
      {R"({"year":2025.5})", "Choose a year, or null for all years."},
      {R"({"year":0})", "Choose a year, or null for all years."},
      {R"({"year":"2025"})", "The argument \"year\" of \"patterns\" must be a number or null."},
      {R"({})", "\"patterns\" needs the argument \"year\"."},
  };
  for (const auto& [args, text] : refused) EXPECT_EQ(run_command(app, "patterns", args).error(), text) << args;
}

}  // namespace
}  // namespace ostrel
