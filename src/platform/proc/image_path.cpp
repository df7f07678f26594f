/*
 * Reads a process's /proc exe link into a fixed buffer, drops the kernel's deleted marker and
 * returns the path as UTF-8.
 */
#include "platform/proc/image_path.h"

#include <unistd.h>

#include <array>
#include <string_view>

#include "common/utf8.h"

namespace ostrel {
namespace {

constexpr std::size_t kImagePathBuffer = 520;
constexpr std::string_view kDeletedSuffix = " (deleted)";

}  // namespace

std::optional<std::string> read_image_path(std::uint32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink writes no terminating NUL, so the path is taken by its returned length.
  std::array<char, kImagePathBuffer> buffer{};
  const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink cuts a longer target silently, so a full buffer may be cut.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  std::string_view path(buffer.data(), static_cast<std::size_t>(length));
  if (path.ends_with(kDeletedSuffix)) path.remove_suffix(kDeletedSuffix.size());
  // A Linux path is bytes and need not be valid UTF-8.
  return valid_utf8(path);
}

}  // namespace ostrel
