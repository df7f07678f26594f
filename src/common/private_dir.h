// Folders that hold the diary and pictures of the screen: the user's alone.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>

#include "common/io_error.h"

namespace ostrel {

// Owner only: these folders hold the diary and pictures of the screen.
inline constexpr mode_t kPrivateDirMode = 0700;

// Creates the directory and its missing parents; the ones it creates are
// private to the user (0700), since they will hold pictures of the screen.
std::expected<void, IoError> create_private_dir(const std::filesystem::path& dir);

// A folder inside the data directory (shots/): created 0700, or an existing
// one of the user's tightened to 0700. A link, another user's folder or
// anything but a folder is refused, so nothing is written elsewhere.
std::expected<void, IoError> prepare_private_subdir(const std::filesystem::path& dir);

}  // namespace ostrel
