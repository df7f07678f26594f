#include "diary/store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diary/store_files.h"
#include "common/utf8.h"

namespace ostrel {
namespace {

constexpr const char* kFileName = "days.json";
constexpr const char* kSetAsideStem = "days.bad";
constexpr const char* kSetAsideExtension = ".json";
// Beyond this many earlier set-aside files something else is wrong; the store
// then keeps its hands off days.json rather than search forever.
constexpr int kMaxSetAsideNames = 10000;

std::filesystem::path set_aside_name(const std::filesystem::path& dir, int number) {
  std::string name = kSetAsideStem;
  if (number > 0) name += "." + std::to_string(number);
  return dir / (name + kSetAsideExtension);
}

}  // namespace

Store Store::load(const std::filesystem::path& data_dir) {
  return load(data_dir, system_files());
}

Store Store::load(const std::filesystem::path& data_dir, FileLayer& files) {
  Store store(data_dir / kFileName, files);
  auto days = read_day_map(files, store.file_path_);
  if (days) {
    store.day_map_ = std::move(*days);
    store.at_start_ = store.day_map_;
  } else if (days.error().code != ENOENT) {
    store.set_aside(days.error());
  }
  return store;
}

// A days.json that cannot be used is moved out of the way under a name no
// earlier one holds; when it cannot be moved, saving over it is refused so
// that the user's file survives whatever happens.
void Store::set_aside(const IoError& why_unusable) {
  const std::filesystem::path dir = file_path_.parent_path();
  for (int number = 0; number < kMaxSetAsideNames; ++number) {
    const std::filesystem::path aside = set_aside_name(dir, number);
    const auto moved = files_->move_to_free_name(file_path_, aside);
    if (moved) {
      // A diary kept aside is as private as the one in use.
      (void)files_->make_private(aside);
      // An empty year view alone would look like a lost diary.
      std::fprintf(stderr,
                   "ostrel: %s could not be read (%s); it was kept as %s and a new diary "
                   "was started\n",
                   file_path_.c_str(), why_unusable.text.c_str(), aside.c_str());
      set_aside_as_ = aside;
      return;
    }
    if (moved.error().code == EEXIST) continue;
    blocked_ = IoError{moved.error().code, "days.json could not be used (" + why_unusable.text +
                                               ") nor moved aside (" + moved.error().text +
                                               "); it is left untouched"};
    return;
  }
  blocked_ = IoError{EEXIST, "days.json could not be used (" + why_unusable.text +
                                 ") and every name to move it to is taken; it is left untouched"};
}

// A key enters the map as valid UTF-8, as the written form will hold it, so
// that two keys never become one only on disk.
const Day* Store::get(const std::string& key) const {
  const auto found = is_valid_utf8(key) ? day_map_.find(key) : day_map_.find(valid_utf8(key));
  return found == day_map_.end() ? nullptr : &found->second;
}

Day& Store::get_or_insert(const std::string& key) {
  return is_valid_utf8(key) ? day_map_[key] : day_map_[valid_utf8(key)];
}

std::expected<void, IoError> Store::save() {
  if (!dirty_) {
    if (folder_unflushed_) flush_folder();
    return {};
  }
  if (blocked_) return std::unexpected(*blocked_);
  const std::string text = days_to_json(day_map_);
  // Without the two flushes a crash soon after the rename can leave
  // days.json empty, and the next start would set the whole diary aside.
  if (auto written = write_through_temporary(*files_, file_path_, text); !written) return written;
  dirty_ = false;
  flush_folder();
  if (backup_) backup_->after_save(text, today_());
  if (after_save_) after_save_(text);
  return {};
}

void Store::keep_daily_backups(std::function<std::string()> today) {
  const std::filesystem::path dir = file_path_.parent_path();
  backup_.emplace(dir, *files_);
  today_ = std::move(today);
  if (set_aside_as_) offered_backup_ = newest_readable_backup(*files_, dir);
  // The copy on offer outlives the week of copies while the user decides.
  if (offered_backup_) backup_->hold(backup_day(offered_backup_->filename().string()));
}

void Store::dismiss_set_aside() {
  set_aside_as_.reset();
  offered_backup_.reset();
  if (backup_) backup_->hold(std::nullopt);
}

std::expected<void, IoError> Store::restore(const DayMap& backup) {
  Restored restored = restore_days(backup, at_start_, day_map_);
  day_map_ = std::move(restored.days);
  at_start_ = std::move(restored.at_start);
  offered_backup_.reset();
  if (backup_) backup_->hold(std::nullopt);
  mark_dirty();
  return save();
}

// Once the rename is done days.json holds the map, so a failed flush of the
// folder does not undo the save: it is told once on standard error, not as a
// failed save, and tried again at each later save until it succeeds.
void Store::flush_folder() {
  const auto flushed = files_->sync_dir(file_path_.parent_path());
  if (!flushed && !folder_unflushed_) {
    std::fprintf(stderr,
                 "ostrel: days.json was saved, but its folder could not be flushed to disk: %s\n",
                 flushed.error().text.c_str());
  }
  folder_unflushed_ = !flushed;
}

}  // namespace ostrel
