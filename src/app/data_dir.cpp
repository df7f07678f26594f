/*
 * Finds the folder that holds the diary and makes sure it is usable and private before anything is
 * stored there. resolve_data_dir picks the folder from OSTREL_DATA, then XDG_DATA_HOME, then the
 * home directory. prepare_data_dir then creates the folder and checks its owner and mode. It
 * either tightens the mode or, for a folder the user named, only warns.
 */
#include "app/data_dir.h"

#include "common/private_dir.h"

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
constexpr mode_t kModeBits = 07777;
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
constexpr mode_t kOthersAny = S_IRWXG | S_IRWXO;
constexpr std::size_t kPasswdBuffer = 16 * 1024;

// HOME wins when it is set and non-empty. Otherwise the password entry for the real user id is
// read with a 16 KiB buffer, and a failure or an empty home gives nothing.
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

// Keeps the permission and special bits and prints them as four octal digits, such as 0755.
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & kModeBits));
  return text;
}

// An empty path stands for the current directory, so it is shown, and passed to stat and chmod, as
// ".".
std::string shown(const std::filesystem::path& dir) {
  return dir.empty() ? std::string(".") : dir.string();
}

}  // namespace

bool data_dir_named_by_user() {
  return std::getenv(kOverride) != nullptr;
}

std::expected<std::filesystem::path, std::string> resolve_data_dir() {
  // Taken as given, even when it is relative or empty.
  if (const char* chosen = std::getenv(kOverride)) return std::filesystem::path(chosen);
  if (auto base = data_home()) return *base / kIdentifier;
  return std::unexpected(std::string("no data directory: neither ") + kOverride +
                         ", XDG_DATA_HOME nor a home directory is known");
}

std::expected<std::optional<std::string>, std::string> prepare_data_dir(
    const std::filesystem::path& dir, bool named_by_user) {
  const std::string name = shown(dir);
  if (auto made = create_private_dir(dir); !made) {
    return std::unexpected("cannot create the data directory " + name + ": " + made.error().text);
  }
  struct stat info {};
  // stat follows a symlink, so the checks apply to the folder it points at.
  if (::stat(name.c_str(), &info) != 0) {
    return std::unexpected("cannot use the data directory " + name + ": " + io_error(errno).text);
  }
  // Compared with the effective user id.
  if (info.st_uid != ::geteuid()) {
    return std::unexpected("the data directory " + name + " belongs to another user (uid " +
                           std::to_string(info.st_uid) +
                           "); Ostrel keeps your diary only in a folder of your own");
  }
  if (info.st_mode & kOthersWrite) {
    return std::unexpected("the data directory " + name + " can be written by other users (mode " +
                           octal(info.st_mode) + "); make it yours alone: chmod 700 " + name);
  }
  // No group or other bits at all, so there is nothing to report.
  if ((info.st_mode & kOthersAny) == 0) return std::nullopt;
  // A folder named through OSTREL_DATA keeps its mode and only draws a warning; the default folder
  // is set to kPrivateDirMode instead.
  if (named_by_user) {
    return "warning: other users can read the data directory " + name + " (mode " +
           octal(info.st_mode) + "), which holds your diary and pictures of your screen";
  }
  if (::chmod(name.c_str(), kPrivateDirMode) != 0) {
    return std::unexpected("cannot make the data directory " + name +
                           " private: " + io_error(errno).text);
  }
  return std::nullopt;
}

}  // namespace ostrel
