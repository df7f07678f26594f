/*
 * Works out where the diary lives and creates that folder privately. resolve_data_dir takes the
 * OSTREL_DATA override as it is, else the XDG data home, else a home directory from HOME or the
 * password database. create_private_dir then makes each missing folder on the path, parents first,
 * each with mode 0700.
 */
#include "data_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace ostrel {
namespace {

constexpr const char* kOverride = "OSTREL_DATA";
constexpr const char* kIdentifier = "com.ostrel.app";
constexpr mode_t kPrivateDir = 0700;
// An entry too large for this buffer makes getpwuid_r fail, and then no home is known.
constexpr std::size_t kPasswdBuffer = 16 * 1024;

std::optional<std::filesystem::path> home_dir() {
  // A set, non-empty HOME wins over the password database.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kPasswdBuffer);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return found->pw_dir;
  }
  return std::nullopt;
}

// The XDG base directory rules: an empty or relative value is ignored.
std::optional<std::filesystem::path> data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_data_dir() {
  // Even an empty value is returned unchecked.
  if (const char* chosen = std::getenv(kOverride)) return std::filesystem::path(chosen);
  if (auto base = data_home()) return *base / kIdentifier;
  return std::unexpected(std::string("no data directory: neither ") + kOverride +
                         ", XDG_DATA_HOME nor a home directory is known");
}

std::expected<void, IoError> create_private_dir(const std::filesystem::path& dir) {
  // Also ends recursion for relative paths: "a" has an empty parent.
  if (dir.empty()) return {};
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(io_error(ENOTDIR));
  }
  // Only a missing path goes on to be created; other stat errors fail.
  if (errno != ENOENT) return std::unexpected(io_error(errno));
  const std::filesystem::path parent = dir.parent_path();
  // "/" is its own parent, so this stops the recursion at the root.
  if (parent != dir) {
    if (auto made = create_private_dir(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), kPrivateDir) != 0) {
    const int code = errno;
    // Someone else made it meanwhile; a dangling link also ends up here.
    if (code == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return std::unexpected(io_error(code));
  }
  // mkdir's mode passes through the umask; the directory must end up 0700.
  if (::chmod(dir.c_str(), kPrivateDir) != 0) return std::unexpected(io_error(errno));
  return {};
}

}  // namespace ostrel
