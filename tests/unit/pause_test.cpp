// The pause's window in local time, its text, and its file across restarts.
#include "tracking/pause.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>

#include "env_var.h"
#include "scratch_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono;
using testing::EnvVar;
using testing::ScratchDir;

// A zone with summer time, written out so that no zone database is needed:
// one hour east of UTC, two in summer (from the last Sunday of March, 02:00,
// to the last Sunday of October, 03:00).
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets the process's zone for one test.
class Zone {
 public:
  // tzset makes the C library read the TZ just set, so local-time conversions in the code under
  // test use kZone.
  explicit Zone(const char* tz) : tz_("TZ", tz) { ::tzset(); }
  ~Zone() { ::tzset(); }

 private:
  EnvVar tz_;
};

// Builds an instant in UTC; for example, utc(2026y / 12 / 15, 13h, 35min) is 13:35 UTC, which is
// 14:35 in kZone in winter.
WallClock::time_point utc(year_month_day day, hours h, minutes m = minutes(0)) {
  return sys_days(day) + h + m;
}

// Worked cases: 13:35 UTC plus half an hour is 14:05 UTC, shown as 15:05 local. 22:40 UTC plus an
// hour is 23:40 UTC, which is 00:40 local on the next day. Until tomorrow ends at the next local
// midnight: 23:00 UTC in winter and 22:00 UTC in summer. On 24 October the following midnight is
// still summer time, so the pause ends at 22:00. On the 25th the clocks have gone back, so it ends
// at 23:00.
TEST(Pause, EndsAtItsLengthOrAtTheNextLocalMidnight) {
  const Zone zone(kZone);
  struct Case {
    const char* what;
    PauseLength length;
    WallClock::time_point now;
    WallClock::time_point until;
    const char* text;
  };
  const Case cases[] = {
      {"half an hour in winter", PauseLength::half_hour, utc(2026y / 12 / 15, 13h, 35min),
       utc(2026y / 12 / 15, 14h, 5min), "Paused until 15:05"},
      {"an hour across local midnight", PauseLength::hour, utc(2026y / 12 / 15, 22h, 40min),
       utc(2026y / 12 / 15, 23h, 40min), "Paused until 00:40"},
      {"tomorrow in winter", PauseLength::until_tomorrow, utc(2026y / 12 / 15, 10h),
       utc(2026y / 12 / 15, 23h), "Paused until tomorrow"},
      {"tomorrow, chosen just after local midnight", PauseLength::until_tomorrow,
       utc(2026y / 12 / 14, 23h, 1min), utc(2026y / 12 / 15, 23h), "Paused until tomorrow"},
      {"tomorrow in summer", PauseLength::until_tomorrow, utc(2026y / 7 / 1, 12h),
       utc(2026y / 7 / 1, 22h), "Paused until tomorrow"},
      {"tomorrow on the night summer time ends", PauseLength::until_tomorrow,
       utc(2026y / 10 / 24, 12h), utc(2026y / 10 / 24, 22h), "Paused until tomorrow"},
      {"tomorrow, the day summer time ends", PauseLength::until_tomorrow, utc(2026y / 10 / 25, 12h),
       utc(2026y / 10 / 25, 23h), "Paused until tomorrow"},
  };
  // These checks make the window half-open: it holds from the start through one second before
  // until, and not at until itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Pause pause = Pause::starting(c.length, c.now);
    EXPECT_EQ(pause.until, c.until);
    EXPECT_EQ(pause.describe(), c.text);
    EXPECT_TRUE(pause.holds_at(c.now));
    EXPECT_TRUE(pause.holds_at(c.until - seconds(1)));
    EXPECT_FALSE(pause.holds_at(c.until));
  }
}

// A written pause must read back equal while it lasts and read as none once its end is reached.
// The loop checks this for a fixed length and for until tomorrow.
TEST(Pause, OutlastsARestartUntilItsTime) {
  const Zone zone(kZone);
  const ScratchDir dir;
  const auto now = utc(2026y / 12 / 15, 22h, 40min);
  for (const PauseLength length : {PauseLength::hour, PauseLength::until_tomorrow}) {
    const Pause pause = Pause::starting(length, now);
    ASSERT_TRUE(write_pause(dir.path(), pause));
    EXPECT_EQ(read_pause(dir.path(), now + minutes(5)), pause);
    EXPECT_EQ(read_pause(dir.path(), pause.until), std::nullopt);
  }
  struct stat st {};
  // This checks the file left by the last write in the loop: only its owner may read or write it.
  ASSERT_EQ(::stat(pause_file(dir.path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Writing nullopt removes the file, after which reading finds no pause. Writing nullopt again,
// with no file present, still reports success.
TEST(Pause, ResumingForgetsTheFile) {
  const ScratchDir dir;
  const auto now = utc(2026y / 12 / 15, 10h);
  ASSERT_TRUE(write_pause(dir.path(), Pause::starting(PauseLength::hour, now)));
  ASSERT_TRUE(write_pause(dir.path(), std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(pause_file(dir.path())));
  EXPECT_EQ(read_pause(dir.path(), now), std::nullopt);
  // Resuming when nothing is paused is no failure.
  EXPECT_TRUE(write_pause(dir.path(), std::nullopt));
}

TEST(Pause, AFileThatDoesNotReadAsAPauseIsNone) {
  const auto now = utc(2026y / 12 / 15, 10h);
  // later is the epoch second one minute after now, so a well-formed "<later> time" line would
  // still hold at now.
  const auto later = std::to_string(duration_cast<seconds>(now.time_since_epoch()).count() + 60);
  // Each entry breaks the form "<seconds> time": empty or blank text, a missing or wrong second
  // word, a number with trailing letters, a negative number, an out-of-range number, or bytes that
  // are not text.
  const std::string contents[] = {"",
                                  "\n",
                                  "soon",
                                  later,
                                  later + " forever",
                                  later + "x time",
                                  "-" + later + " time",
                                  "99999999999999999999999 time",
                                  "\xff\xfe time"};
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    const ScratchDir dir;
    dir.write("pause", content);
    EXPECT_EQ(read_pause(dir.path(), now), std::nullopt);
  }
  const ScratchDir dir;
  dir.write("pause", later + " time\n");
  // A trailing newline is accepted, so a refused entry above fails because of its content and not
  // because a newline is missing.
  EXPECT_NE(read_pause(dir.path(), now), std::nullopt);
  std::filesystem::create_directory(dir.path() / "folder");
  // A directory with no pause file in it reads as no pause.
  EXPECT_EQ(read_pause(dir.path() / "folder", now), std::nullopt);
}

}  // namespace
}  // namespace ostrel
