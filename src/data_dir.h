// Where the user's diary lives.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "store.h"

namespace ostrel {

// OSTREL_DATA unchanged when set (empty means the working directory), else
// $XDG_DATA_HOME/com.ostrel.app, else ~/.local/share/com.ostrel.app; an error
// text when none of these can be determined.
std::expected<std::filesystem::path, std::string> resolve_data_dir();

// Creates the directory and its missing parents; the ones it creates are
// private to the user (0700), since they will hold pictures of the screen.
std::expected<void, IoError> create_private_dir(const std::filesystem::path& dir);

}  // namespace ostrel
