// Small whole-file operations on top of the system calls, with the errno of a
// failure as their error.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel {

// The whole content of a regular file of at most 64 MiB, read without ever
// blocking on a FIFO; EISDIR for a directory, EINVAL for any other kind of
// file, EFBIG for a larger file, else the errno of the failure.
std::expected<std::string, int> read_file(const std::filesystem::path& file);

// Replaces the file whole: the text goes to a new private (0600) file in the
// same folder, is flushed to disk, and is renamed over the target, so a
// reader sees either the old content or the new one.
std::expected<void, int> replace_file(const std::filesystem::path& file, std::string_view text);

}  // namespace ostrel
