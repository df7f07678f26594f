#include "sharing/sharing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "diary/store_files.h"

namespace ostrel {
namespace {

constexpr std::size_t kMarksKept = 2;
constexpr const char* kShotsFolder = "shots";

std::string path_text(const std::filesystem::path& path) {
  return path.string();
}

}  // namespace

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

Sharing::Sharing(std::filesystem::path data_dir, LoadedSettings loaded, FileLayer& files)
    : data_dir_(std::move(data_dir)),
      files_(&files),
      settings_(std::move(loaded.settings)),
      settings_problem_(std::move(loaded.problem)),
      wants_write_(settings_.folder.has_value()) {
  if (settings_problem_) tell(*settings_problem_);
}

std::shared_ptr<Sharing> Sharing::open(const std::filesystem::path& data_dir) {
  return std::make_shared<Sharing>(data_dir, load_share_settings(data_dir), system_files());
}

void Sharing::tell(const std::string& line) {
  if (told_.insert(line).second) std::fprintf(stderr, "ostrel: %s\n", line.c_str());
}

void Sharing::save_settings() {
  if (auto saved = save_share_settings(data_dir_, settings_); !saved) {
    settings_problem_ = "This machine's share settings could not be saved: " + saved.error().text;
    tell(*settings_problem_);
  }
}

// Two installs writing under one id are a copied data folder: each knows
// the marks it wrote, so the one that finds another's mark in its
// machine.json is the second to notice, and takes a new id of its own.
bool Sharing::check_same_id() {
  if (!settings_.folder) return false;
  const auto mark = mark_in_folder(*settings_.folder, settings_.machine_id);
  if (!mark || *mark == run_mark_ || std::ranges::find(settings_.marks, *mark) != settings_.marks.end())
    return false;
  const std::string old_id = settings_.machine_id;
  settings_.machine_id = make_machine_id();
  settings_.marks.clear();
  notice_ = "Another Ostrel shared its days as this machine (" + old_id.substr(0, 8) +
            "), as happens when a data folder is copied; this machine now shares as " +
            settings_.machine_id.substr(0, 8) + ".";
  tell(*notice_);
  save_settings();
  wants_write_ = true;
  return true;
}

void Sharing::write_own(std::string_view days_text) {
  if (!settings_.folder) return;
  const std::filesystem::path& folder = *settings_.folder;
  if (!check_shared_folder(folder)) {
    // Told by problems() from the last read; nothing is written meanwhile,
    // and the folder's return asks for this write again.
    wants_write_ = true;
    return;
  }
  check_same_id();
  if (std::ranges::find(settings_.marks, run_mark_) == settings_.marks.end()) {
    // Kept before it is written, so a crash in between leaves no mark
    // behind that this install would take for another's.
    settings_.marks.push_back(run_mark_);
    if (settings_.marks.size() > kMarksKept) settings_.marks.erase(settings_.marks.begin());
    save_settings();
  }
  if (auto added = add_stignore_line(folder); !added)
    tell("The .stignore line could not be added to " + path_text(folder) + ": " +
         added.error().text);
  const std::string name = machine_name(settings_);
  const auto written = write_own_files(*files_, folder,
                                       OwnFiles{.machine_id = settings_.machine_id,
                                                .name = name,
                                                .mark = run_mark_,
                                                .days_text = days_text,
                                                .share_shots = settings_.share_shots,
                                                .shots_dir = data_dir_ / kShotsFolder});
  if (!written) {
    write_problem_ = "This machine's days could not be written to the shared folder: " +
                     written.error().text;
    tell(*write_problem_);
    wants_write_ = true;
    return;
  }
  write_problem_.reset();
  wants_write_ = false;
  last_written_ms_ = now_ms();
}

bool Sharing::reread() {
  if (!settings_.folder) {
    const bool had = !read_.machines.empty() || !read_.problems.empty();
    read_ = {};
    return had;
  }
  FolderRead next = reader_.read(*settings_.folder, settings_.machine_id);
  if (!next.folder_ok) {
    tell("The shared folder " + path_text(*settings_.folder) +
         " cannot be reached; the diary goes on here and sharing resumes when it is back");
    wants_write_ = true;
  } else {
    for (const auto& line : next.problems) tell(line);
    check_same_id();
  }
  const bool changed = next.folder_ok != read_.folder_ok || next.machines != read_.machines ||
                       next.problems != read_.problems;
  read_ = std::move(next);
  return changed;
}

std::expected<void, std::string> Sharing::change(std::optional<std::filesystem::path> folder,
                                                 std::string name, bool share_shots) {
  if (folder && !folder->is_absolute())
    return std::unexpected("Choose the shared folder by its full path.");
  ShareSettings next = settings_;
  next.folder = std::move(folder);
  next.name = clean_machine_name(name);
  if (next.name == host_name()) next.name.clear();
  next.share_shots = share_shots;
  if (auto saved = save_share_settings(data_dir_, next); !saved)
    return std::unexpected("The share settings could not be saved: " + saved.error().text);
  settings_ = std::move(next);
  write_problem_.reset();
  told_.clear();
  wants_write_ = settings_.folder.has_value();
  return {};
}

std::vector<std::string> Sharing::problems() const {
  std::vector<std::string> lines;
  if (settings_problem_) lines.push_back(*settings_problem_);
  if (settings_.folder && !read_.folder_ok)
    lines.push_back("The shared folder " + path_text(*settings_.folder) +
                    " cannot be reached (an unmounted disk, or a folder removed?). The diary goes "
                    "on here, and sharing resumes when the folder is back.");
  if (write_problem_) lines.push_back(*write_problem_);
  lines.insert(lines.end(), read_.problems.begin(), read_.problems.end());
  return lines;
}

MergedDiary merged_diary(const DayMap& own, std::string_view own_id,
                         const std::vector<std::shared_ptr<const MachineRead>>& others) {
  MachineDiary mine{std::string(own_id), {}, own, {}};
  if (others.empty()) {
    MergedDiary merged{own, {}};
    for (const auto& [key, day] : own)
      if (day.shot) merged.shot_from.emplace(key, own_id);
    return merged;
  }
  for (const auto& [key, day] : own)
    if (day.shot) mine.shots.insert(key);
  std::vector<const MachineDiary*> all{&mine};
  for (const auto& other : others) all.push_back(&other->diary);
  return merge_diaries(all, now_ms());
}

}  // namespace ostrel
