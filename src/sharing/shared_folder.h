// The shared folder's layout: each machine writes only its own files,
//   <folder>/<machine-id>/days.json     its day map, in days.json's form
//   <folder>/<machine-id>/machine.json  its id, name and the format's version
//   <folder>/<machine-id>/shots/        its snapshots, when it shares them
// so that a sync engine never has two versions of one file to choose from.
// Everything else in the folder (the engine's own files, conflict copies)
// is none of Ostrel's business and is passed over.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.h"
#include "sharing/machine.h"
#include "sharing/merge.h"

namespace ostrel {

class FileLayer;

// The version of the layout and of machine.json that this Ostrel writes;
// files of a later one are skipped, not guessed at.
inline constexpr int kShareFormat = 1;
// Temporary names start with it, so that sync engines (and the .stignore
// line) leave half-written files alone.
inline constexpr std::string_view kTemporaryPrefix = ".ostrel-";
inline constexpr std::string_view kStignoreLine = "(?d).ostrel-*.tmp";

struct MachineRead {
  MachineDiary diary;
  // When its days.json was last written, in ms since the epoch.
  std::uint64_t last_written_ms = 0;
};

struct FolderRead {
  bool folder_ok = false;
  // The other machines whose files could be read, by id; shared with the
  // reader, which keeps them until their files change.
  std::vector<std::shared_ptr<const MachineRead>> machines;
  std::vector<std::string> problems;  // one line for each machine skipped
};

// Reads the other machines' files; never writes, moves or removes any.
// Keeps what it read, and reads a machine again only when its files changed.
class FolderReader {
 public:
  FolderRead read(const std::filesystem::path& folder, std::string_view own_id);

 private:
  struct Stamp {
    std::int64_t days_time = 0;
    std::uintmax_t days_size = 0;
    std::uint64_t days_inode = 0;
    std::int64_t machine_time = 0;
    std::uintmax_t machine_size = 0;
    std::int64_t shots_time = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Kept {
    Stamp stamp;
    std::shared_ptr<const MachineRead> read;
    std::string problem;
  };
  std::map<std::string, Kept, std::less<>> kept_;
};

// The folder, if it is there as a folder; its error otherwise.
std::expected<void, IoError> check_shared_folder(const std::filesystem::path& folder);

// Adds the line that keeps Syncthing from carrying half-written files, when
// the folder is one of Syncthing's (it holds .stfolder) and lacks the line:
// true when it was added.
std::expected<bool, IoError> add_stignore_line(const std::filesystem::path& folder);

// The mark inside this machine's machine.json as the folder holds it now:
// nullopt when there is no such file or it is not this machine's.
std::optional<std::string> mark_in_folder(const std::filesystem::path& folder,
                                          std::string_view machine_id);

// Writes this machine's machine.json and days.json (and its shots/, or
// removes them when it shares none), each durably through a temporary name.
struct OwnFiles {
  std::string_view machine_id;
  std::string_view name;
  std::string_view mark;
  std::string_view days_text;
  bool share_shots = false;
  // The data folder's shots/, copied from when sharing snapshots.
  std::filesystem::path shots_dir;
};
std::expected<void, IoError> write_own_files(FileLayer& files, const std::filesystem::path& folder,
                                             const OwnFiles& own);

// The day keys of the snapshots a shots/ folder holds.
std::set<std::string, std::less<>> shot_days_in(const std::filesystem::path& shots_dir);

// Where a machine's shared snapshot of a day is; nullopt for an id or day
// that could step outside the folder.
std::optional<std::filesystem::path> shared_shot_path(const std::filesystem::path& folder,
                                                      std::string_view machine_id,
                                                      std::string_view day);

}  // namespace ostrel
