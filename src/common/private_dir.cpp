/*
 * Creates directories with kPrivateDirMode, making missing parents first, and checks a
 * subdirectory before it is used. create_private_dir follows links and accepts any existing
 * directory as it is. prepare_private_subdir refuses a link, a non-directory or a directory owned
 * by another user, and removes any group or other permission bits.
 */
#include "common/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {
namespace {

constexpr mode_t kOthersAny = S_IRWXG | S_IRWXO;

}  // namespace

std::expected<void, IoError> create_private_dir(const std::filesystem::path& dir) {
  // An empty path succeeds without creating anything, which also ends the recursion for a relative
  // path.
  if (dir.empty()) return {};
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(io_error(ENOTDIR));
  }
  if (errno != ENOENT) return std::unexpected(io_error(errno));
  const std::filesystem::path parent = dir.parent_path();
  // At the root, parent_path returns the same path, so the recursion stops there.
  if (parent != dir) {
    if (auto made = create_private_dir(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0) {
    const int code = errno;
    // Someone else made it meanwhile; a dangling link also ends up here.
    if (code == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return std::unexpected(io_error(code));
  }
  // mkdir's mode passes through the umask; the directory must end up 0700.
  if (::chmod(dir.c_str(), kPrivateDirMode) != 0) return std::unexpected(io_error(errno));
  return {};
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
  // chmod is called only when some group or other bit is set.
  if ((info.st_mode & kOthersAny) != 0 && ::chmod(dir.c_str(), kPrivateDirMode) != 0) {
    return std::unexpected(io_error(errno));
  }
  return {};
}

}  // namespace ostrel
