// Daily copies of the diary: which are kept, how they are written, that a
// failed copy never fails a save, and how a copy is taken back in.

#include "diary/backups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <vector>

#include "scratch_dir.h"
#include "diary/store.h"
#include "diary/store_files.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScratchDir;

// Returns all mode bits below the file type; a failed stat records a test failure and returns the
// zeroed mode.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The backups folder must exist, since directory_iterator throws otherwise; a set makes comparison
// independent of listing order.
std::set<std::string> copies_in(const fs::path& data_dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(backups_dir(data_dir)))
    names.insert(entry.path().filename());
  return names;
}

// Only days-YYYY-MM-DD.json with a month from 01 to 12 and two-digit parts names a day; any
// suffix, other separator or short part gives nullopt, so temporary files and other notes are
// never taken for copies.
TEST(BackupNames, OnlyDailyCopyNamesGiveADay) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"days-2025-03-04.json", "2025-03-04"},
      {"days-2025-12-31.json", "2025-12-31"},
      {"days-2025-13-01.json", std::nullopt},
      {"days-2025-00-10.json", std::nullopt},
      {"days-2025-03-4.json", std::nullopt},
      {"days-2025-03-04.json.tmp", std::nullopt},
      {"days-2025-03-04.tmp", std::nullopt},
      {"days-2025_03_04.json", std::nullopt},
      {"days.json", std::nullopt},
      {"notes.txt", std::nullopt},
  };
  for (const auto& [name, day] : cases) EXPECT_EQ(backup_day(name), day) << name;
  EXPECT_EQ(backup_file("/d", "2025-03-04"), fs::path("/d/backups/days-2025-03-04.json"));
}

// Keeps the seven newest distinct days plus the earliest copy of each month within twelve months
// of today's month. With today 2025-02-02 the months run from 2024-03 to 2025-02, so 2024-03-01
// stays while 2024-02-09, twelve months back, goes; after a long pause, months that old keep
// nothing beyond the seven newest.
TEST(BackupRotation, KeepsTheSevenNewestAndTheFirstOfEachOfTwelveMonths) {
  const struct {
    std::string_view what;
    std::vector<std::string> present;
    std::string today;
    std::set<std::string> kept;
  } cases[] = {
      {"none", {}, "2025-03-04", {}},
      {"fewer than seven",
       {"2025-03-01", "2025-03-03"},
       "2025-03-04",
       {"2025-03-01", "2025-03-03"}},
      {"duplicates count once",
       {"2025-03-02", "2025-03-02", "2025-03-01"},
       "2025-03-04",
       {"2025-03-01", "2025-03-02"}},
      {"a week of days and the month's first",
       {"2025-03-01", "2025-03-02", "2025-03-03", "2025-03-04", "2025-03-05", "2025-03-06",
        "2025-03-07", "2025-03-08", "2025-03-09"},
       "2025-03-09",
       {"2025-03-01", "2025-03-03", "2025-03-04", "2025-03-05", "2025-03-06", "2025-03-07",
        "2025-03-08", "2025-03-09"}},
      {"over a month boundary the earlier month keeps its first",
       {"2025-01-30", "2025-01-31", "2025-02-01", "2025-02-02", "2025-02-03", "2025-02-04",
        "2025-02-05", "2025-02-06", "2025-02-07"},
       "2025-02-07",
       {"2025-01-30", "2025-02-01", "2025-02-02", "2025-02-03", "2025-02-04", "2025-02-05",
        "2025-02-06", "2025-02-07"}},
      {"over a new year; the twelfth month back and older go",
       {"2024-01-05", "2024-02-09", "2024-03-01", "2024-12-30", "2025-01-01", "2025-01-02",
        "2025-01-03", "2025-01-04", "2025-01-05", "2025-01-06", "2025-01-07"},
       "2025-02-02",
       {"2024-03-01", "2024-12-30", "2025-01-01", "2025-01-02", "2025-01-03", "2025-01-04",
        "2025-01-05", "2025-01-06", "2025-01-07"}},
      {"gaps: old months keep one copy each, within twelve months",
       {"2024-03-10", "2024-03-20", "2024-04-15", "2024-06-01", "2024-06-02", "2024-06-03",
        "2024-06-04", "2024-06-05", "2024-06-06", "2024-06-07", "2024-06-08"},
       "2025-02-28",
       {"2024-03-10", "2024-04-15", "2024-06-01", "2024-06-02", "2024-06-03", "2024-06-04",
        "2024-06-05", "2024-06-06", "2024-06-07", "2024-06-08"}},
      {"a long pause: only the seven newest are left of old months",
       {"2020-01-01", "2020-01-02", "2020-01-03", "2020-01-04", "2020-01-05", "2020-01-06",
        "2020-01-07", "2020-01-08"},
       "2025-06-01",
       {"2020-01-02", "2020-01-03", "2020-01-04", "2020-01-05", "2020-01-06", "2020-01-07",
        "2020-01-08"}},
  };
  for (const auto& c : cases) EXPECT_EQ(backups_to_keep(c.present, c.today), c.kept) << c.what;
}

// A file layer whose writes of copies fail, counting its attempts.
class FailingCopies : public FileLayer {
 public:
  // Switched off by the test when the next day's copy should succeed.
  bool failing = true;
  // Counts only creations inside the backups folder, so writes of the diary itself never add to
  // it.
  int attempts = 0;
  std::expected<int, IoError> create_private(const fs::path& file) override {
    // Any file whose parent folder is not the backups folder passes straight to the real layer.
    if (file.parent_path().filename() != kBackupsFolder) return FileLayer::create_private(file);
    ++attempts;
    if (!failing) return FileLayer::create_private(file);
    // ENOSPC is the error for a full disk.
    return std::unexpected(io_error(ENOSPC));
  }
};

// Sets a rating and marks the store dirty so that the next save sees a change.
void rate(Store& store, const std::string& key, float rating) {
  store.get_or_insert(key).rating = rating;
  store.mark_dirty();
}

// The clock lambda reads today by reference, so changing the string between saves moves the store
// to a new day. The copy must match days.json exactly, with mode 0600 on the file and 0700 on its
// folder.
TEST(DailyBackups, TheFirstSaveOfADayLeavesAPrivateCopyOfWhatWasSaved) {
  ScratchDir data;
  std::string today = "2025-03-04";
  Store store = Store::load(data.path());
  store.keep_daily_backups([&today] { return today; });
  rate(store, "2025-03-04", 7.0f);
  ASSERT_TRUE(store.save());
  const fs::path copy = backup_file(data.path(), "2025-03-04");
  EXPECT_EQ(read_text(copy), read_text(data.path() / "days.json"));
  EXPECT_EQ(mode_of(copy), 0600u);
  EXPECT_EQ(mode_of(backups_dir(data.path())), 0700u);

  // Later saves that day leave the day's first copy as it was.
  const std::string first = read_text(copy);
  // A second save the same day rewrites days.json but must leave the first copy's bytes untouched.
  rate(store, "2025-03-04", 9.0f);
  ASSERT_TRUE(store.save());
  EXPECT_EQ(read_text(copy), first);

  // The next day gets its own copy, and the old days stay within the week.
  today = "2025-03-05";
  rate(store, "2025-03-05", 5.0f);
  ASSERT_TRUE(store.save());
  EXPECT_EQ(read_text(backup_file(data.path(), "2025-03-05")),
            read_text(data.path() / "days.json"));
  // Both copies fall within the seven newest, so rotation removes nothing yet.
  EXPECT_EQ(copies_in(data.path()),
            (std::set<std::string>{"days-2025-03-04.json", "days-2025-03-05.json"}));
}

// The copy holds {} while the diary gains a rating, so an unchanged {} proves that save does not
// overwrite a copy made earlier that day.
TEST(DailyBackups, ACopyAlreadyMadeTodayByAnEarlierRunStays) {
  ScratchDir data;
  data.write("backups/days-2025-03-04.json", "{}");
  Store store = Store::load(data.path());
  store.keep_daily_backups([] { return std::string("2025-03-04"); });
  rate(store, "2025-03-04", 7.0f);
  ASSERT_TRUE(store.save());
  EXPECT_EQ(read_text(backup_file(data.path(), "2025-03-04")), "{}");
}

// With today's copy added, the seven newest are 03-04 and 02-02 to 02-07, and 02-01 stays as
// February's first; 2024-01-01 lies over twelve months back and goes, while notes.txt is no daily
// copy name and is left alone.
TEST(DailyBackups, RotationRemovesOnlyOldDailyCopies) {
  ScratchDir data;
  for (const char* name : {"days-2024-01-01.json", "days-2025-02-01.json", "days-2025-02-02.json",
                           "days-2025-02-03.json", "days-2025-02-04.json", "days-2025-02-05.json",
                           "days-2025-02-06.json", "days-2025-02-07.json", "notes.txt"})
    data.write(fs::path("backups") / name, "{}");
  Store store = Store::load(data.path());
  store.keep_daily_backups([] { return std::string("2025-03-04"); });
  rate(store, "2025-03-04", 7.0f);
  ASSERT_TRUE(store.save());
  EXPECT_EQ(
      copies_in(data.path()),
      (std::set<std::string>{"days-2025-02-01.json", "days-2025-02-02.json", "days-2025-02-03.json",
                             "days-2025-02-04.json", "days-2025-02-05.json", "days-2025-02-06.json",
                             "days-2025-02-07.json", "days-2025-03-04.json", "notes.txt"}));
}

// While the user has not decided on the offered copy, a week of copies of
// the diary begun anew does not push it out.
TEST(DailyBackups, TheCopyOnOfferOutlivesTheWeekUntilDismissed) {
  // An unreadable days.json makes load begin the diary anew and offer the newest copy, 2025-03-07;
  // load's message on stderr is captured and thrown away.
  ScratchDir data;
  data.write("days.json", "{,");
  for (int day = 1; day <= 7; ++day)
    data.write(fs::path("backups") / ("days-2025-03-0" + std::to_string(day) + ".json"), "{}");
  ::testing::internal::CaptureStderr();
  Store store = Store::load(data.path());
  (void)::testing::internal::GetCapturedStderr();
  std::string today;
  store.keep_daily_backups([&today] { return today; });
  const fs::path offered = backup_file(data.path(), "2025-03-07");
  ASSERT_EQ(store.offered_backup(), offered);
  const auto save_on = [&](const std::string& day) {
    today = day;
    rate(store, day, 5.0f);
    ASSERT_TRUE(store.save());
  };
  // After the save on the 15th the seven newest are 09 to 15 and 2025-03-01 stays as March's
  // first, so 06 goes while the offered 07 is kept outside those rules.
  for (int day = 8; day <= 15; ++day)
    save_on((day < 10 ? "2025-03-0" : "2025-03-") + std::to_string(day));
  EXPECT_TRUE(fs::exists(offered));
  EXPECT_FALSE(fs::exists(backup_file(data.path(), "2025-03-06")));

  // Once dismissed, the offered copy loses its place and the next rotation removes it.
  store.dismiss_set_aside();
  save_on("2025-03-16");
  EXPECT_FALSE(fs::exists(offered));
  EXPECT_TRUE(fs::exists(backup_file(data.path(), "2025-03-01")));
}

// The save stands whatever happens to the copy; the failure is told once,
// and the copy is tried again the next day, not at every save.
TEST(DailyBackups, AFailedCopyNeverFailsTheSaveAndIsTriedAgainTheNextDay) {
  // Three faults: the layer refuses the copy as if the disk were full, a plain file occupies the
  // backups path, or that path is a link to /tmp. Only the first reaches create_private, which is
  // why attempts ends at 1 there and 0 in the other two.
  const struct {
    std::string_view what;
    std::function<void(const ScratchDir&)> break_dir;
    bool layer_fails;
  } cases[] = {
      {"the disk is full", nullptr, true},
      {"a file stands where the folder goes",
       [](const ScratchDir& data) { data.write("backups", "not a folder"); }, false},
      {"the folder is a link",
       [](const ScratchDir& data) {
         fs::create_directory_symlink("/tmp", data.path() / "backups");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir data;
    if (c.break_dir) c.break_dir(data);
    FailingCopies files;
    files.failing = c.layer_fails;
    std::string today = "2025-03-04";
    // The store writes through files, so only the copy into backups meets the injected failure.
    Store store = Store::load(data.path(), files);
    store.keep_daily_backups([&today] { return today; });

    const auto save_and_tell = [&store] {
      ::testing::internal::CaptureStderr();
      const bool saved = store.save().has_value();
      return std::pair(saved, ::testing::internal::GetCapturedStderr());
    };
    rate(store, "2025-03-04", 7.0f);
    const auto [saved, told] = save_and_tell();
    EXPECT_TRUE(saved);
    // The save is whole despite the failed copy: the store is clean and a fresh load reads the
    // same days.
    EXPECT_FALSE(store.dirty());
    EXPECT_EQ(Store::load(data.path()).all_days(), store.all_days());
    // The failure is reported on stderr, naming today's backup and saying it is tried again
    // tomorrow.
    EXPECT_NE(told.find("today's backup"), std::string::npos) << told;
    EXPECT_NE(told.find("tried again tomorrow"), std::string::npos) << told;

    rate(store, "2025-03-04", 8.0f);
    // A second save the same day neither retries the copy nor repeats the message.
    const auto [saved_again, told_again] = save_and_tell();
    EXPECT_TRUE(saved_again);
    EXPECT_EQ(told_again, "");
    EXPECT_EQ(files.attempts, c.layer_fails ? 1 : 0);

    // The next day, with the fault gone, the copy is made.
    today = "2025-03-05";
    files.failing = false;
    // fs::remove takes away the file or the link itself, leaving room for the folder to be
    // created.
    if (c.break_dir) fs::remove(data.path() / "backups");
    rate(store, "2025-03-05", 6.0f);
    const auto [saved_next_day, told_next_day] = save_and_tell();
    EXPECT_TRUE(saved_next_day);
    EXPECT_EQ(told_next_day, "");
    EXPECT_EQ(read_text(backup_file(data.path(), "2025-03-05")),
              read_text(data.path() / "days.json"));
  }
}

// Builds a Day in field order; by default shot is false, clicks are counted and no rating time is
// set.
Day day_of(std::optional<float> rating, std::uint64_t clicks, std::uint64_t secs,
           std::map<std::string, std::uint64_t> apps, bool shot = false,
           bool clicks_counted = true, std::optional<std::uint64_t> rated_at = std::nullopt) {
  return Day{rating, clicks, secs, std::move(apps), shot, clicks_counted, rated_at};
}

// Each case: one day as the copy, the diary at start and the diary now hold
// it (absent = nullopt), and the day restored.
TEST(RestoreMerge, TheCopysDaysWithWhatWasRecordedSinceStartOverThem) {
  using OptDay = std::optional<Day>;
  // Counts gained since start, now minus at_start, are added to whichever of copy and start is
  // larger. In the fuller-copy case 10 clicks and 60 seconds were gained (40 - 30, 360 - 300), and
  // the copy's 50 and 500 exceed the start's 30 and 300, giving 60 and 560; in the older-copy case
  // the start's 30 beats the copy's 10, so 30 + 10 gives 40 and nothing is counted twice. A rating
  // changed since start wins, otherwise the copy's rating is taken if it has one.
  const struct {
    std::string_view what;
    OptDay backup, at_start, now;
    OptDay restored;
  } cases[] = {
      {"a day only in the copy comes back whole", day_of(6.5f, 10, 60, {{"vim", 60}}, true),
       std::nullopt, std::nullopt, day_of(6.5f, 10, 60, {{"vim", 60}}, true)},
      {"a day only in the diary stays as it is", std::nullopt, day_of(3.0f, 1, 2, {{"a", 2}}),
       day_of(3.0f, 5, 9, {{"a", 9}}), day_of(3.0f, 5, 9, {{"a", 9}})},
      {"set aside at start: what was counted since adds to the copy",
       day_of(7.0f, 100, 3600, {{"vim", 3000}, {"zsh", 600}}, true), std::nullopt,
       day_of(std::nullopt, 20, 120, {{"vim", 60}, {"firefox", 60}}),
       day_of(7.0f, 120, 3720, {{"vim", 3060}, {"zsh", 600}, {"firefox", 60}}, true)},
      {"a rating given since start wins", day_of(7.0f, 1, 1, {}), std::nullopt,
       day_of(4.0f, 0, 0, {}), day_of(4.0f, 1, 1, {})},
      {"an older copy of the diary in use double-counts nothing",
       day_of(5.0f, 10, 100, {{"vim", 100}}), day_of(5.0f, 30, 300, {{"vim", 300}}),
       day_of(5.0f, 40, 360, {{"vim", 360}}), day_of(5.0f, 40, 360, {{"vim", 360}})},
      {"a fuller copy adds what the diary in use lacked",
       day_of(5.0f, 50, 500, {{"vim", 400}, {"zsh", 100}}), day_of(5.0f, 30, 300, {{"vim", 300}}),
       day_of(5.0f, 40, 360, {{"vim", 360}}), day_of(5.0f, 60, 560, {{"vim", 460}, {"zsh", 100}})},
      {"unrated since start: the copy's rating is taken", day_of(8.0f, 0, 0, {}),
       day_of(5.0f, 0, 0, {}), day_of(5.0f, 0, 0, {}), day_of(8.0f, 0, 0, {})},
      {"a copy without a rating keeps the diary's", day_of(std::nullopt, 0, 0, {}),
       day_of(5.0f, 0, 0, {}), day_of(5.0f, 0, 0, {}), day_of(5.0f, 0, 0, {})},
      {"a rating keeps the time it was given: since start",
       day_of(7.0f, 0, 0, {}, false, true, 100), std::nullopt,
       day_of(4.0f, 0, 0, {}, false, true, 900), day_of(4.0f, 0, 0, {}, false, true, 900)},
      {"a rating keeps the time it was given: the diary's over a copy without one",
       day_of(std::nullopt, 0, 0, {}), day_of(5.0f, 0, 0, {}, false, true, 500),
       day_of(5.0f, 0, 0, {}, false, true, 500), day_of(5.0f, 0, 0, {}, false, true, 500)},
      {"uncounted clicks in either part mark the day", day_of(std::nullopt, 3, 0, {}, false, false),
       std::nullopt, day_of(std::nullopt, 2, 0, {}, false, true),
       day_of(std::nullopt, 5, 0, {}, false, false)},
  };
  const std::string key = "2025-03-04";
  // Wraps an optional day as a one-entry map under key, or an empty map for nullopt.
  const auto map_of = [&key](const OptDay& day) {
    DayMap map;
    if (day) map[key] = *day;
    return map;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Restored once = restore_days(map_of(c.backup), map_of(c.at_start), map_of(c.now));
    EXPECT_EQ(once.days, map_of(c.restored));
    // Restoring the same copy again changes nothing.
    const Restored twice = restore_days(map_of(c.backup), once.at_start, once.days);
    EXPECT_EQ(twice.days, once.days);
  }
}

// A copy that does not parse is skipped, so the torn 03-03 loses to 03-02, and the .json.tmp and
// zzz.json names are never considered; with no copies there is no result.
TEST(RestoreMerge, NewestReadableBackupSkipsTornCopiesAndOtherFiles) {
  ScratchDir data;
  EXPECT_EQ(newest_readable_backup(system_files(), data.path()), std::nullopt);
  data.write("backups/days-2025-03-01.json", "{}");
  data.write("backups/days-2025-03-02.json", "{}");
  data.write("backups/days-2025-03-03.json", "{\"2025");
  data.write("backups/days-2025-03-09.json.tmp", "{}");
  data.write("backups/zzz.json", "{}");
  EXPECT_EQ(newest_readable_backup(system_files(), data.path()),
            backup_file(data.path(), "2025-03-02"));
}

// restore_on_disk returns an error string for a file that is not a day map or cannot be read, and
// leaves days.json as it was.
TEST(RestoreOnDisk, RefusesWhatDoesNotReadAsADayMapAndLeavesTheDiaryAlone) {
  ScratchDir data;
  const std::string diary =
      R"({"2025-03-04":{"rating":7,"clicks":5,"secs":60,"apps":{"zsh":60},"shot":false}})";
  data.write("days.json", diary);
  const fs::path torn = data.write("torn.json", "[1,2");
  const auto refused = restore_on_disk(data.path(), torn);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), torn.string() + " was not restored: not a valid day map.");
  const auto missing = restore_on_disk(data.path(), data.path() / "none.json");
  ASSERT_FALSE(missing);
  // The error for a missing file contains the system's text for ENOENT.
  EXPECT_NE(missing.error().find(io_error(ENOENT).text), std::string::npos);
  EXPECT_EQ(read_text(data.path() / "days.json"), diary);

  const fs::path copy = data.write(
      "copy.json",
      R"({"2025-03-03":{"rating":null,"clicks":1,"secs":2,"apps":{},"shot":false},)"
      R"("2025-03-04":{"rating":7,"clicks":2,"secs":30,"apps":{"zsh":30},"shot":false}})");
  const auto done = restore_on_disk(data.path(), copy);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "Restored 2 days from " + copy.string() + ".");
  const DayMap days = Store::load(data.path()).all_days();
  ASSERT_EQ(days.size(), 2u);
  // The diary's 5 clicks exceed the copy's 2, so 5 stays, while 2025-03-03 exists only in the copy
  // and comes back whole.
  EXPECT_EQ(days.at("2025-03-04").clicks, 5u);
  EXPECT_EQ(days.at("2025-03-03").secs, 2u);
}

}  // namespace
}  // namespace ostrel
