// This machine's share of one diary across the user's machines: its
// settings, what it writes after each save, what it last read of the
// others, and the problems and notices the Machines dialog shows.
//
// A Sharing is reached only with the store lock held: it is part of what
// that lock guards, so writing the shared copy after a save takes no other
// lock. Its file work happens under the lock, as the store's own does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sharing/machine.h"
#include "sharing/merge.h"
#include "sharing/shared_folder.h"

namespace ostrel {

class FileLayer;

class Sharing {
 public:
  Sharing(std::filesystem::path data_dir, LoadedSettings loaded, FileLayer& files);
  // With the settings kept in `data_dir` (a new machine id when none).
  static std::shared_ptr<Sharing> open(const std::filesystem::path& data_dir);

  const ShareSettings& settings() const { return settings_; }
  bool is_on() const { return settings_.folder.has_value(); }
  std::string name() const { return machine_name(settings_); }

  // Writes this machine's files into the shared folder from the day map's
  // text: after each save, and when the share starts or its folder is back.
  // A failure is kept as a problem (and told once on standard error); the
  // diary here goes on as ever.
  void write_own(std::string_view days_text);
  // Whether this machine's files should be written now, though nothing was
  // saved: the folder came back, or the machine took a new id.
  bool wants_write() const { return wants_write_; }

  // Reads the other machines again (those whose files did not change are
  // kept); true when what they hold differs from the last read.
  bool reread();
  const std::vector<std::shared_ptr<const MachineRead>>& others() const { return read_.machines; }
  bool folder_ok() const { return read_.folder_ok; }

  // New settings; the reason they were refused. The caller writes this
  // machine's files and rereads after.
  std::expected<void, std::string> change(std::optional<std::filesystem::path> folder,
                                          std::string name, bool share_shots);

  // One line each: the folder gone, a failed write, each machine skipped.
  std::vector<std::string> problems() const;
  // Told once in the dialog: this machine took a new id.
  const std::optional<std::string>& notice() const { return notice_; }
  std::optional<std::uint64_t> last_written_ms() const { return last_written_ms_; }

 private:
  void tell(const std::string& line);
  bool check_same_id();
  void save_settings();

  std::filesystem::path data_dir_;
  FileLayer* files_;
  ShareSettings settings_;
  // The mark of this run's machine.json, kept in the settings once written.
  std::string run_mark_ = make_machine_id();
  FolderReader reader_;
  FolderRead read_;
  std::optional<std::string> settings_problem_;
  std::optional<std::string> write_problem_;
  std::optional<std::string> notice_;
  std::optional<std::uint64_t> last_written_ms_;
  bool wants_write_ = false;
  std::set<std::string, std::less<>> told_;
};

// The diary as the pages show it: this machine's days with the others'
// merged in; only this machine's when nothing is shared.
MergedDiary merged_diary(const DayMap& own, std::string_view own_id,
                         const std::vector<std::shared_ptr<const MachineRead>>& others);

// Milliseconds since the epoch, now.
std::uint64_t now_ms();

}  // namespace ostrel
