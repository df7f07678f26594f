#include "diary/backups.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <vector>

#include "common/private_dir.h"
#include "diary/store.h"
#include "diary/store_files.h"

namespace ostrel {
namespace {

constexpr std::string_view kPrefix = "days-";
constexpr std::string_view kExtension = ".json";
constexpr std::size_t kDayLength = 10;  // YYYY-MM-DD
constexpr std::size_t kNewestKept = 7;
constexpr int kMonthsKept = 12;
constexpr int kMonthsInYear = 12;

int number_at(std::string_view text, std::size_t from, std::size_t length) {
  int value = 0;
  std::from_chars(text.data() + from, text.data() + from + length, value);
  return value;
}

bool is_day(std::string_view day) {
  if (day.size() != kDayLength) return false;
  for (std::size_t i = 0; i < day.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash != (day[i] == '-')) return false;
    if (!dash && (day[i] < '0' || day[i] > '9')) return false;
  }
  const int month = number_at(day, 5, 2);
  const int date = number_at(day, 8, 2);
  return month >= 1 && month <= kMonthsInYear && date >= 1 && date <= 31;
}

// Months counted from year 0, so that neighbouring months differ by one
// across a new year.
int month_index(std::string_view day) {
  return number_at(day, 0, 4) * kMonthsInYear + number_at(day, 5, 2) - 1;
}

std::vector<std::string> days_with_copies(const std::filesystem::path& dir) {
  std::vector<std::string> days;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (auto day = backup_day(it->path().filename().string())) days.push_back(std::move(*day));
  }
  return days;
}

std::uint64_t less_or_zero(std::uint64_t value, std::uint64_t minus) {
  return value > minus ? value - minus : 0;
}

// The counters of the diary as it stood at start, by the fuller of the two
// accounts of it; both copies of one diary only ever grow.
Day fuller_of(const Day& backup, const Day& at_start) {
  Day base = backup;
  base.clicks = std::max(backup.clicks, at_start.clicks);
  base.secs = std::max(backup.secs, at_start.secs);
  for (const auto& [app, secs] : at_start.apps) base.apps[app] = std::max(base.apps[app], secs);
  // A rating keeps the time it was given.
  if (!backup.rating) {
    base.rating = at_start.rating;
    base.rated_at = at_start.rated_at;
  }
  base.shot = backup.shot || at_start.shot;
  base.clicks_counted = backup.clicks_counted && at_start.clicks_counted;
  return base;
}

// What was recorded since start is added to the copy's counts rather than
// replacing them: a diary set aside at start left the new one counting from
// zero, so the two hold different parts of the day and neither may be lost.
// A rating given since start wins; otherwise the copy's rating stands.
Day restore_day(const Day& base, const Day& at_start, const Day& now) {
  Day day = base;
  day.clicks += less_or_zero(now.clicks, at_start.clicks);
  day.secs += less_or_zero(now.secs, at_start.secs);
  for (const auto& [app, secs] : now.apps) {
    const auto before = at_start.apps.find(app);
    day.apps[app] += less_or_zero(secs, before == at_start.apps.end() ? 0 : before->second);
  }
  if (now.rating != at_start.rating || !day.rating) {
    day.rating = now.rating;
    day.rated_at = now.rated_at;
  }
  day.shot = base.shot || now.shot;
  day.clicks_counted = base.clicks_counted && now.clicks_counted;
  return day;
}

}  // namespace

std::filesystem::path backups_dir(const std::filesystem::path& data_dir) {
  return data_dir / kBackupsFolder;
}

std::optional<std::string> backup_day(std::string_view file_name) {
  if (!file_name.starts_with(kPrefix) || !file_name.ends_with(kExtension)) return std::nullopt;
  file_name.remove_prefix(kPrefix.size());
  file_name.remove_suffix(kExtension.size());
  if (!is_day(file_name)) return std::nullopt;
  return std::string(file_name);
}

std::filesystem::path backup_file(const std::filesystem::path& data_dir, std::string_view day) {
  std::string name(kPrefix);
  name += day;
  name += kExtension;
  return backups_dir(data_dir) / name;
}

std::set<std::string> backups_to_keep(std::span<const std::string> present,
                                      std::string_view today) {
  const std::set<std::string> days(present.begin(), present.end());
  std::set<std::string> kept;
  auto newest = days.rbegin();
  for (std::size_t n = 0; n < kNewestKept && newest != days.rend(); ++n, ++newest)
    kept.insert(*newest);
  const int last_month = month_index(today);
  // The set is in date order, so the first day met in a month is its first.
  int month_seen = -1;
  for (const std::string& day : days) {
    const int month = month_index(day);
    if (month == month_seen) continue;
    month_seen = month;
    if (month <= last_month && month > last_month - kMonthsKept) kept.insert(day);
  }
  return kept;
}

std::optional<std::filesystem::path> newest_readable_backup(FileLayer& files,
                                                            const std::filesystem::path& data_dir) {
  std::vector<std::string> days = days_with_copies(backups_dir(data_dir));
  std::ranges::sort(days, std::greater<>());
  for (const std::string& day : days) {
    const auto file = backup_file(data_dir, day);
    if (read_day_map(files, file)) return file;
  }
  return std::nullopt;
}

void DailyBackup::after_save(std::string_view text, const std::string& today) {
  if (attempted_ == today) return;
  attempted_ = today;
  if (auto copied = copy(text, today); !copied) {
    std::fprintf(stderr,
                 "ostrel: days.json was saved, but today's backup in %s could not be written: "
                 "%s; it is tried again tomorrow\n",
                 backups_dir(data_dir_).c_str(), copied.error().text.c_str());
    return;
  }
  remove_old(today);
}

// The day's first copy stays the day's copy, even across a restart: a
// diary begun anew after its file was set aside must not replace it.
std::expected<void, IoError> DailyBackup::copy(std::string_view text, const std::string& today) {
  const auto dir = backups_dir(data_dir_);
  if (auto ready = prepare_private_subdir(dir); !ready) return std::unexpected(ready.error());
  const auto file = backup_file(data_dir_, today);
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0) return {};
  if (auto written = write_through_temporary(*files_, file, text); !written) return written;
  return files_->sync_dir(dir);
}

// Only files named as daily copies are ever removed; anything else the user
// put in the folder stays.
void DailyBackup::remove_old(const std::string& today) {
  const std::vector<std::string> present = days_with_copies(backups_dir(data_dir_));
  const std::set<std::string> kept = backups_to_keep(present, today);
  for (const std::string& day : present)
    if (!kept.contains(day) && day != held_) ::unlink(backup_file(data_dir_, day).c_str());
}

Restored restore_days(const DayMap& backup, const DayMap& at_start, const DayMap& now) {
  Restored restored{now, at_start};
  static const Day kNone;
  for (const auto& [key, copy] : backup) {
    const auto started = at_start.find(key);
    const Day& start = started == at_start.end() ? kNone : started->second;
    const Day base = fuller_of(copy, start);
    const auto current = now.find(key);
    restored.days[key] = current == now.end() ? base : restore_day(base, start, current->second);
    restored.at_start[key] = base;
  }
  return restored;
}

std::expected<std::string, std::string> restore_on_disk(const std::filesystem::path& data_dir,
                                                        const std::filesystem::path& file) {
  const auto backup = read_day_map(system_files(), file);
  if (!backup) return std::unexpected(unreadable_text(file, backup.error()));
  Store store = Store::load(data_dir);
  store.keep_daily_backups();
  if (auto saved = store.restore(*backup); !saved)
    return std::unexpected(unsaved_text(file, saved.error()));
  return restored_text(file, backup->size());
}

std::string restored_text(const std::filesystem::path& file, std::size_t days) {
  return "Restored " + std::to_string(days) + (days == 1 ? " day" : " days") + " from " +
         file.string() + ".";
}

std::string unreadable_text(const std::filesystem::path& file, const IoError& why) {
  return file.string() + " was not restored: " + why.text + ".";
}

std::string unsaved_text(const std::filesystem::path& file, const IoError& why) {
  return "The days of " + file.string() + " were taken in, but could not be saved: " + why.text +
         ".";
}

}  // namespace ostrel
