/*
 * Writes this machine's files into a subfolder of the shared folder named by its id, and reads the
 * other machines' subfolders into diaries. write_own_files checks the folder, makes the subfolder,
 * writes machine.json and then days.json through temporary names, copies or removes snapshots and
 * syncs the subfolder. FolderReader::read lists the subfolders named by ids and stamps each from
 * lstat. It reuses the cached read while a stamp is unchanged and reads again otherwise. Every
 * refusal becomes a problem text naming the machine.
 */
#include "sharing/shared_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/file_io.h"
#include "common/private_dir.h"
#include "diary/store_files.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kDaysFile = "days.json";
constexpr const char* kMachineFile = "machine.json";
constexpr const char* kShotsFolder = "shots";
constexpr const char* kStfolder = ".stfolder";
constexpr const char* kStignore = ".stignore";
constexpr std::string_view kShotExtension = ".jpg";
constexpr std::string_view kTemporaryExtension = ".tmp";
// Far beyond any diary (ten years of one are under a megabyte): what is
// larger is not a machine's diary and is not read.
constexpr std::uintmax_t kLargestDays = 16 * 1024 * 1024;
constexpr std::uintmax_t kLargestMachineFile = 64 * 1024;
// More machines than anyone owns; a folder with more is not a diary's.
constexpr std::size_t kMostMachines = 64;
constexpr std::size_t kDayKeyLength = 10;

std::int64_t ns_of(const struct timespec& time) {
  // Seconds and nanoseconds as one count: 2 s and 5 ns give 2'000'000'005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// lstat: a link in the shared folder is never followed, so another machine
// cannot point this one's reading anywhere else.
std::optional<struct stat> lstat_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

bool is_day_key_shaped(std::string_view day) {
  // Only the shape is checked: "----------" passes, but no slash or dot can, so a key never makes
  // a path leave its folder.
  return day.size() == kDayKeyLength && std::ranges::all_of(day, [](char c) {
           return (c >= '0' && c <= '9') || c == '-';
         });
}

std::string label_of(std::string_view id, std::string_view name) {
  // The first eight hex digits stand for the id; a name, when known, comes first in quotes.
  return name.empty() ? "The machine " + std::string(id.substr(0, 8))
                      : "\"" + std::string(name) + "\" (" + std::string(id.substr(0, 8)) + ")";
}

struct MachineInfo {
  std::string name;
  std::string mark;
};

// machine.json: an object with the folder's own id, a name and a version
// this Ostrel knows; the reason it is refused otherwise.
std::expected<MachineInfo, std::string> read_machine_file(const fs::path& file,
                                                         std::string_view id) {
  // lstat comes before reading, so a link, a folder or an oversized file is refused without being
  // opened.
  const auto info = lstat_of(file);
  if (!info) return std::unexpected("machine.json is missing; skipped until it arrives");
  if (!S_ISREG(info->st_mode)) return std::unexpected("machine.json is not a file; skipped");
  if (static_cast<std::uintmax_t>(info->st_size) > kLargestMachineFile)
    return std::unexpected("machine.json is too large; skipped");
  const auto text = read_file(file);
  if (!text) return std::unexpected("machine.json cannot be read (" + io_error(text.error()).text +
                                    "); skipped");
  const json value = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // Const operator[] must not be used on a missing key, so the lambda checks for the key first and
  // yields null for anything but an object.
  const auto member = [&](const char* name) {
    return value.is_object() && value.contains(name) ? &value[name] : nullptr;
  };
  const json* version = member("version");
  const json* inner_id = member("id");
  if (!version || !version->is_number_integer() || !inner_id || !inner_id->is_string())
    return std::unexpected("machine.json is damaged or partly written; skipped");
  // Only a version above kShareFormat is refused; lower ones are read the same way.
  if (version->get<std::int64_t>() > kShareFormat)
    return std::unexpected("its files are of a newer Ostrel; skipped until this one is updated");
  // The inner id must match the folder's name, so a machine folder copied under another id is
  // refused.
  if (inner_id->get_ref<const std::string&>() != id)
    return std::unexpected("machine.json names another machine than its folder; skipped");
  MachineInfo machine;
  if (const json* name = member("name"); name && name->is_string())
    machine.name = clean_machine_name(name->get_ref<const std::string&>());
  if (const json* mark = member("mark"); mark && mark->is_string())
    machine.mark = mark->get<std::string>();
  return machine;
}

std::expected<DayMap, std::string> read_machine_days(const fs::path& file) {
  const auto info = lstat_of(file);
  if (!info) return std::unexpected("days.json is missing; skipped until it arrives");
  if (!S_ISREG(info->st_mode)) return std::unexpected("days.json is not a file; skipped");
  if (static_cast<std::uintmax_t>(info->st_size) > kLargestDays)
    return std::unexpected("days.json is too large to be a diary; skipped");
  const auto text = read_file(file);
  if (!text)
    return std::unexpected("days.json cannot be read (" + io_error(text.error()).text +
                           "); skipped");
  auto days = days_from_json(*text);
  if (!days) return std::unexpected("days.json is damaged or partly written; skipped");
  return std::move(*days);
}

std::unexpected<IoError> failed(int code) {
  return std::unexpected(io_error(code));
}

// A file of this machine's, through a temporary name that sync engines and
// the .stignore line leave alone, flushed before it takes the real name.
std::expected<void, IoError> write_own(FileLayer& files, const fs::path& file,
                                       std::string_view bytes) {
  // The temporary sits beside the file: "days.json" becomes kTemporaryPrefix followed by
  // "days.json.tmp".
  const fs::path temporary = file.parent_path() / (std::string(kTemporaryPrefix) +
                                                   file.filename().string() +
                                                   std::string(kTemporaryExtension));
  return write_through_temporary(files, file, bytes, temporary);
}

// This machine's folder inside the shared one: made private when missing;
// a link or a file in its place is refused rather than written through.
std::expected<void, IoError> prepare_own_dir(const fs::path& dir) {
  const auto info = lstat_of(dir);
  if (!info) {
    // errno still holds lstat's failure; only a missing folder is made, and EEXIST covers one made
    // in between.
    if (errno != ENOENT) return failed(errno);
    if (::mkdir(dir.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return failed(errno);
    return {};
  }
  // A link to a folder fails here too, since lstat does not follow it.
  if (!S_ISDIR(info->st_mode)) return failed(ENOTDIR);
  return {};
}

std::expected<void, IoError> share_shots(FileLayer& files, const fs::path& from,
                                         const fs::path& to) {
  if (auto ready = prepare_own_dir(to); !ready) return ready;
  // Snapshots already in the shared folder are not copied again, even when the local one has
  // changed.
  const auto shared = shot_days_in(to);
  for (const std::string& day : shot_days_in(from)) {
    if (shared.contains(day)) continue;
    const std::string name = day + std::string(kShotExtension);
    const auto bytes = read_file(from / name);
    if (!bytes) continue;  // gone since it was listed, or not a regular file
    // The first failed write stops the copying and is returned; snapshots written before it stay.
    if (auto written = write_own(files, to / name, *bytes); !written) return written;
  }
  return {};
}

// Snapshots no longer shared leave the folder: a screen of work may not
// belong on a machine at home.
void unshare_shots(const fs::path& dir) {
  const auto info = lstat_of(dir);
  if (!info || !S_ISDIR(info->st_mode)) return;
  std::error_code ignored;
  // Only day-shaped .jpg regular files are removed, errors ignored; the folder goes only once
  // empty, since removing a folder with anything left in it fails.
  for (const std::string& day : shot_days_in(dir))
    fs::remove(dir / (day + std::string(kShotExtension)), ignored);
  fs::remove(dir, ignored);
}

std::string own_machine_text(const OwnFiles& own) {
  return json{{"id", own.machine_id},
              {"name", own.name},
              {"version", kShareFormat},
              {"mark", own.mark}}
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::expected<void, IoError> check_shared_folder(const fs::path& folder) {
  struct stat info {};
  // stat, not lstat: the shared folder itself may be reached through a link.
  if (::stat(folder.c_str(), &info) != 0) return failed(errno);
  if (!S_ISDIR(info.st_mode)) return failed(ENOTDIR);
  return {};
}

std::set<std::string, std::less<>> shot_days_in(const fs::path& shots_dir) {
  std::set<std::string, std::less<>> days;
  std::error_code error;
  // Iteration stops at the first error and returns what it has gathered; a missing folder gives an
  // empty set.
  for (fs::directory_iterator it(shots_dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(kShotExtension)) continue;
    const std::string day = name.substr(0, name.size() - kShotExtension.size());
    if (!is_day_key_shaped(day)) continue;
    std::error_code kind_error;
    // Links are skipped before the file check, which would follow them.
    if (it->is_symlink(kind_error) || !it->is_regular_file(kind_error)) continue;
    days.insert(day);
  }
  return days;
}

std::optional<fs::path> shared_shot_path(const fs::path& folder, std::string_view machine_id,
                                         std::string_view day) {
  // No path is built from an id or day of another shape, so it cannot leave the folder.
  if (!is_machine_id(machine_id) || !is_day_key_shaped(day)) return std::nullopt;
  return folder / std::string(machine_id) / kShotsFolder /
         (std::string(day) + std::string(kShotExtension));
}

std::expected<bool, IoError> add_stignore_line(const fs::path& folder) {
  // Without the sync engine's .stfolder marker nothing is touched and false is returned.
  if (!lstat_of(folder / kStfolder)) return false;
  const fs::path file = folder / kStignore;
  std::string text;
  if (auto existing = read_file(file)) {
    text = std::move(*existing);
  } else if (existing.error() != ENOENT) {
    return failed(existing.error());
  }
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    // A line ending in CR LF compares like one ending in LF, so a present line is found either way
    // and false is returned.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == kStignoreLine) return false;
    at = end + 1;
  }
  // An unterminated last line gets its newline first, so the added line stands on its own.
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += kStignoreLine;
  text += '\n';
  if (auto replaced = replace_file(file, text); !replaced) return failed(replaced.error());
  return true;
}

std::optional<std::string> mark_in_folder(const fs::path& folder, std::string_view machine_id) {
  const auto machine = read_machine_file(folder / std::string(machine_id) / kMachineFile, machine_id);
  // A refused machine.json gives nullopt; one without a mark gives an empty string.
  if (!machine) return std::nullopt;
  return machine->mark;
}

std::expected<void, IoError> write_own_files(FileLayer& files, const fs::path& folder,
                                             const OwnFiles& own) {
  // The id becomes a directory name, so only the checked shape is joined to the folder.
  if (!is_machine_id(own.machine_id)) return failed(EINVAL);
  if (auto there = check_shared_folder(folder); !there) return there;
  const fs::path dir = folder / std::string(own.machine_id);
  if (auto ready = prepare_own_dir(dir); !ready) return ready;
  // machine.json first: days.json without it is a machine half arrived.
  if (auto written = write_own(files, dir / kMachineFile, own_machine_text(own)); !written)
    return written;
  if (auto written = write_own(files, dir / kDaysFile, own.days_text); !written) return written;
  if (own.share_shots) {
    if (auto shared = share_shots(files, own.shots_dir, dir / kShotsFolder); !shared)
      return shared;
  } else {
    unshare_shots(dir / kShotsFolder);
  }
  // The directory is synced only after every file is written; an earlier failure returns before it
  // and leaves what was already written.
  return files.sync_dir(dir);
}

FolderRead FolderReader::read(const fs::path& folder, std::string_view own_id) {
  FolderRead result;
  // With the folder missing or not a folder, the result holds no machines and no problems, and the
  // cache stays as it was.
  result.folder_ok = check_shared_folder(folder).has_value();
  if (!result.folder_ok) return result;
  std::map<std::string, Kept, std::less<>> still;
  // Sync engines' own files, conflict copies and strangers are not in the
  // layout; only folders named by a machine id are. In id order, so that the
  // problems read the same at each look.
  std::set<std::string> ids;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string id = it->path().filename().string();
    if (is_machine_id(id) && id != own_id) ids.insert(std::move(id));
  }
  for (const std::string& id : ids) {
    const fs::path dir = folder / id;
    const auto info = lstat_of(dir);
    if (!info || !S_ISDIR(info->st_mode)) continue;
    // The cap counts the folders kept this time, so the 65th machine folder ends the look with one
    // problem.
    if (still.size() == kMostMachines) {
      result.problems.push_back("More than " + std::to_string(kMostMachines) +
                                " machines share this folder; the rest are skipped");
      break;
    }
    // A missing file leaves its stamp fields untouched, so its arrival changes the stamp as well.
    Stamp stamp;
    if (const auto days = lstat_of(dir / kDaysFile)) {
      stamp.days_time = ns_of(days->st_mtim);
      stamp.days_size = static_cast<std::uintmax_t>(days->st_size);
      // The inode counts too: a file replaced by a rename with the same size and time still reads
      // as changed.
      stamp.days_inode = days->st_ino;
    }
    if (const auto machine = lstat_of(dir / kMachineFile)) {
      stamp.machine_time = ns_of(machine->st_mtim);
      stamp.machine_size = static_cast<std::uintmax_t>(machine->st_size);
    }
    if (const auto shots = lstat_of(dir / kShotsFolder)) stamp.shots_time = ns_of(shots->st_mtim);

    Kept entry;
    // With an unchanged stamp, the earlier read or problem is reused without reading, so an old
    // problem is reported again at each look.
    if (auto found = kept_.find(id); found != kept_.end() && found->second.stamp == stamp) {
      entry = std::move(found->second);
    } else {
      entry.stamp = stamp;
      auto machine = read_machine_file(dir / kMachineFile, id);
      // days.json is read only once machine.json is accepted; otherwise the machine file's refusal
      // is the reason given.
      auto days = machine ? read_machine_days(dir / kDaysFile)
                          : std::expected<DayMap, std::string>(std::unexpected(machine.error()));
      if (machine && days) {
        auto read = std::make_shared<MachineRead>();
        read->diary = {id, machine->name, std::move(*days), shot_days_in(dir / kShotsFolder)};
        // Nanoseconds to milliseconds, rounding down: 5'250'999'999 ns gives 5250 ms.
        read->last_written_ms = static_cast<std::uint64_t>(stamp.days_time / 1'000'000);
        entry.read = std::move(read);
      } else {
        entry.problem =
            label_of(id, machine ? machine->name : "") + ": " + (machine ? days.error() : machine.error());
      }
    }
    // The MachineRead is shared between the cache and the result, so an unchanged machine comes
    // back as the same object.
    if (entry.read) result.machines.push_back(entry.read);
    if (!entry.problem.empty()) result.problems.push_back(entry.problem);
    still.emplace(id, std::move(entry));
  }
  // Only the ids seen at this look stay cached, so a machine whose folder is gone is forgotten.
  kept_ = std::move(still);
  return result;
}

}  // namespace ostrel
