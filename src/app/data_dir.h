// Where the user's diary lives.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

// OSTREL_DATA unchanged when set (empty means the working directory), else
// $XDG_DATA_HOME/com.ostrel.app, else ~/.local/share/com.ostrel.app; an error
// text when none of these can be determined.
std::expected<std::filesystem::path, std::string> resolve_data_dir();

// Whether OSTREL_DATA names the data directory.
bool data_dir_named_by_user();

// Creates the data directory, or makes sure an existing one is the user's
// alone: another user's folder, or one that others may write to, is refused
// with a text for the user, since whoever controls it chooses what Ostrel
// writes. One that others can only read is tightened to 0700, or, when the
// user named it, used as it is and a warning text is given back.
std::expected<std::optional<std::string>, std::string> prepare_data_dir(
    const std::filesystem::path& dir, bool named_by_user);

}  // namespace ostrel
