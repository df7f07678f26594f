// The Store that keeps the day map in memory and in days.json, and the lock
// that guards it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/io_error.h"
#include "diary/backups.h"
#include "diary/days_json.h"

namespace ostrel {

class FileLayer;

// Every call but load() must be made with the store lock held (SharedStore).
class Store {
 public:
  // Never fails: a missing file gives an empty map, an unreadable or
  // unparsable one is set aside (days.bad.json, days.bad.1.json, ...).
  static Store load(const std::filesystem::path& data_dir);
  // The same, through another file layer (tests make its calls fail).
  static Store load(const std::filesystem::path& data_dir, FileLayer& files);

  const Day* get(const std::string& key) const;
  Day& get_or_insert(const std::string& key);
  // Every change to the map is followed by mark_dirty, so the revision moves
  // with each change and only then: a page that drew the map at a revision
  // knows it is still current while the revision stays.
  void mark_dirty() {
    dirty_ = true;
    ++revision_;
  }
  bool dirty() const { return dirty_; }
  // What the pages show changed outside this map (another machine's days):
  // the revision moves, so that they fetch again, and nothing is saved.
  void note_outside_change() { ++revision_; }
  // Runs with the text of days.json after each successful save, the store
  // lock still held: the shared copy of a diary shared across machines.
  void after_each_save(std::function<void(std::string_view text)> hook) {
    after_save_ = std::move(hook);
  }
  std::uint64_t revision() const { return revision_; }

  // Writes days.json through days.tmp when dirty, forced to stable storage
  // before and after the rename; on failure nothing in memory changes and
  // dirty stays set. A save is done once the rename is: a folder that then
  // fails to flush is reported on standard error and flushed again by the
  // next save, even one with nothing to write.
  std::expected<void, IoError> save();
  void save_quietly() { (void)save(); }

  DayMap all_days() const { return day_map_; }
  // Where load moved an unusable days.json, until the user dismisses the
  // notice of it.
  const std::optional<std::filesystem::path>& set_aside_as() const { return set_aside_as_; }
  void dismiss_set_aside();
  const std::filesystem::path& file_path() const { return file_path_; }

  // From now on the first save of each day (by `today`) leaves a copy in
  // backups/; a diary set aside by load is offered the newest copy that reads.
  void keep_daily_backups(std::function<std::string()> today = today_key);
  const std::optional<std::filesystem::path>& offered_backup() const { return offered_backup_; }
  // Takes every day of `backup` and lays what was recorded since start over
  // it (restore_days), then saves. Nothing else is removed; the set-aside
  // file stays.
  std::expected<void, IoError> restore(const DayMap& backup);

 private:
  Store(std::filesystem::path file_path, FileLayer& files)
      : file_path_(std::move(file_path)), files_(&files) {}
  void set_aside(const IoError& why_unusable);
  void flush_folder();

  std::filesystem::path file_path_;
  FileLayer* files_;
  DayMap day_map_;
  bool dirty_ = false;
  std::uint64_t revision_ = 0;
  // The last flush of the folder after a rename failed.
  bool folder_unflushed_ = false;
  // Set when days.json exists but could neither be read nor moved aside:
  // saving over it would destroy the user's diary.
  std::optional<IoError> blocked_;
  std::optional<std::filesystem::path> set_aside_as_;
  // The diary as it was at start, to tell what was recorded since.
  DayMap at_start_;
  std::optional<DailyBackup> backup_;
  std::function<std::string()> today_;
  std::optional<std::filesystem::path> offered_backup_;
  std::function<void(std::string_view)> after_save_;
};

// The one Store and its lock, shared by reference counting between the
// registered state of the shell and the sampler thread.
struct SharedStore {
  explicit SharedStore(Store s) : store(std::move(s)) {}
  std::mutex lock;
  Store store;
};
using StoreHandle = std::shared_ptr<SharedStore>;

}  // namespace ostrel
