// Daily copies of the diary in backups/ of the data folder, which of them are
// kept, and how a copy is taken back into the diary.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "diary/days_json.h"

namespace ostrel {

class FileLayer;
struct IoError;

constexpr std::string_view kBackupsFolder = "backups";

// backups/ in the data folder.
std::filesystem::path backups_dir(const std::filesystem::path& data_dir);
// The day of a daily copy's file name (days-YYYY-MM-DD.json), nullopt for any
// other name.
std::optional<std::string> backup_day(std::string_view file_name);
std::filesystem::path backup_file(const std::filesystem::path& data_dir, std::string_view day);

// Of the days that have a copy, those whose copy stays: the seven newest, and
// the first of each of the twelve months up to today's.
std::set<std::string> backups_to_keep(std::span<const std::string> present, std::string_view today);

// The newest daily copy that reads as a day map; nullopt when none does.
std::optional<std::filesystem::path> newest_readable_backup(FileLayer& files,
                                                            const std::filesystem::path& data_dir);

// Takes a copy after the first save of each day. A copy that fails never
// fails the save: it is told on standard error and tried again the next day.
class DailyBackup {
 public:
  DailyBackup(std::filesystem::path data_dir, FileLayer& files)
      : data_dir_(std::move(data_dir)), files_(&files) {}

  // `text` is what the save just wrote to days.json.
  void after_save(std::string_view text, const std::string& today);
  // A copy that removing old ones leaves alone (the one offered to
  // restore), or none.
  void hold(std::optional<std::string> day) { held_ = std::move(day); }

 private:
  std::expected<void, IoError> copy(std::string_view text, const std::string& today);
  void remove_old(const std::string& today);

  std::filesystem::path data_dir_;
  FileLayer* files_;
  // The day of the last attempt, whether it worked or not.
  std::string attempted_;
  std::optional<std::string> held_;
};

// The diary after a restore: the copy's days, with what was recorded since
// start laid over them (see restore_day).
struct Restored {
  DayMap days;
  // What now counts as the diary at start, so that a second restore of the
  // same copy changes nothing.
  DayMap at_start;
};
Restored restore_days(const DayMap& backup, const DayMap& at_start, const DayMap& now);

// Restores the diary in `data_dir` from `file` with no Ostrel running: days
// recorded since start are then none, and the copy meets days.json as it is.
std::expected<std::string, std::string> restore_on_disk(const std::filesystem::path& data_dir,
                                                        const std::filesystem::path& file);

// What the user is told of a restore from `file`: done with so many days in
// the copy, or why the copy was refused or the result not saved.
std::string restored_text(const std::filesystem::path& file, std::size_t days);
std::string unreadable_text(const std::filesystem::path& file, const IoError& why);
std::string unsaved_text(const std::filesystem::path& file, const IoError& why);

}  // namespace ostrel
