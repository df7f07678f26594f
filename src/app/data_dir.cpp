#include "data_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ostrel {
namespace {

constexpr const char* kOverride = "OSTREL_DATA";
constexpr const char* kIdentifier = "com.ostrel.app";
constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kModeBits = 07777;
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
constexpr mode_t kOthersAny = S_IRWXG | S_IRWXO;
constexpr std::size_t kPasswdBuffer = 16 * 1024;

std::optional<std::filesystem::path> home_dir() {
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

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & kModeBits));
  return text;
}

std::string shown(const std::filesystem::path& dir) {
  return dir.empty() ? std::string(".") : dir.string();
}

}  // namespace

bool data_dir_named_by_user() {
  return std::getenv(kOverride) != nullptr;
}

std::expected<std::filesystem::path, std::string> resolve_data_dir() {
  if (const char* chosen = std::getenv(kOverride)) return std::filesystem::path(chosen);
  if (auto base = data_home()) return *base / kIdentifier;
  return std::unexpected(std::string("no data directory: neither ") + kOverride +
                         ", XDG_DATA_HOME nor a home directory is known");
}

std::expected<void, IoError> create_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(io_error(ENOTDIR));
  }
  if (errno != ENOENT) return std::unexpected(io_error(errno));
  const std::filesystem::path parent = dir.parent_path();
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

std::expected<std::optional<std::string>, std::string> prepare_data_dir(
    const std::filesystem::path& dir, bool named_by_user) {
  const std::string name = shown(dir);
  if (auto made = create_private_dir(dir); !made) {
    return std::unexpected("cannot create the data directory " + name + ": " + made.error().text);
  }
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) {
    return std::unexpected("cannot use the data directory " + name + ": " + io_error(errno).text);
  }
  if (info.st_uid != ::geteuid()) {
    return std::unexpected("the data directory " + name + " belongs to another user (uid " +
                           std::to_string(info.st_uid) +
                           "); Ostrel keeps your diary only in a folder of your own");
  }
  if (info.st_mode & kOthersWrite) {
    return std::unexpected("the data directory " + name + " can be written by other users (mode " +
                           octal(info.st_mode) + "); make it yours alone: chmod 700 " + name);
  }
  if ((info.st_mode & kOthersAny) == 0) return std::nullopt;
  if (named_by_user) {
    return "warning: other users can read the data directory " + name + " (mode " +
           octal(info.st_mode) + "), which holds your diary and pictures of your screen";
  }
  if (::chmod(name.c_str(), kPrivateDir) != 0) {
    return std::unexpected("cannot make the data directory " + name +
                           " private: " + io_error(errno).text);
  }
  return std::nullopt;
}

std::expected<void, IoError> prepare_private_subdir(const std::filesystem::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::unexpected(io_error(errno));
    return create_private_dir(dir);
  }
  if (S_ISLNK(info.st_mode)) return std::unexpected(io_error(ELOOP));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(io_error(ENOTDIR));
  if (info.st_uid != ::geteuid()) return std::unexpected(io_error(EPERM));
  if ((info.st_mode & kOthersAny) != 0 && ::chmod(dir.c_str(), kPrivateDir) != 0) {
    return std::unexpected(io_error(errno));
  }
  return {};
}

}  // namespace ostrel
