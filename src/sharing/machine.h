// Who this machine is in a shared diary, and what it shares where: kept in
// sharing.json in the data folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.h"

namespace ostrel {

struct ShareSettings {
  // Made once at random: an id from the system would be the same on every
  // clone of one disk.
  std::string machine_id;
  // The folder a sync engine keeps in step; none while not sharing.
  std::optional<std::filesystem::path> folder;
  // The name the user gave this machine; empty: the host name.
  std::string name;
  bool share_shots = false;
  // The marks this install wrote into its machine.json lately, by which it
  // tells its own file from one written by a copy of its data folder.
  std::vector<std::string> marks;

  bool operator==(const ShareSettings&) const = default;
};

// 32 lowercase hexadecimal digits from the system's random source.
std::string make_machine_id();
// Only ids of that form name folders, so no name from elsewhere can step out
// of the shared folder.
bool is_machine_id(std::string_view text);

// The host name as valid UTF-8, or "This computer" when there is none.
std::string host_name();
// The name the machine goes by: the user's, else the host name.
std::string machine_name(const ShareSettings& settings);
// A name from the user or from another machine's file, as it may be shown:
// valid UTF-8 without control characters, trimmed, at most kLongestName
// bytes; empty when nothing is left.
inline constexpr std::size_t kLongestName = 80;
std::string clean_machine_name(std::string_view name);

// sharing.json of the data folder; a new id, saved at once, when the file
// is missing or unreadable (a problem text says why it was unreadable).
struct LoadedSettings {
  ShareSettings settings;
  std::optional<std::string> problem;
};
LoadedSettings load_share_settings(const std::filesystem::path& data_dir);
// The settings as kept, changing nothing; nullopt when there are none.
std::optional<ShareSettings> read_share_settings(const std::filesystem::path& data_dir);
std::expected<void, IoError> save_share_settings(const std::filesystem::path& data_dir,
                                                 const ShareSettings& settings);

std::string settings_to_json(const ShareSettings& settings);
std::optional<ShareSettings> settings_from_json(std::string_view text);

}  // namespace ostrel
