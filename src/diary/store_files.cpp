#include "diary/store_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/file_io.h"

namespace ostrel {
namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr const char* kTemporaryExtension = ".tmp";
constexpr std::string_view kNotADayMap = "not a valid day map";
// A name that keeps coming back after it was removed is someone else's doing;
// after this many tries the save fails rather than go on.
constexpr int kCreateAttempts = 8;

std::unexpected<IoError> last_error() {
  return std::unexpected(io_error(errno));
}

// Directory handles of some file systems refuse fsync; there is nothing more
// a program can do for them.
bool sync_unsupported(int code) {
  return code == EINVAL || code == EOPNOTSUPP;
}

}  // namespace

std::expected<std::string, IoError> FileLayer::read_all(const std::filesystem::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return std::unexpected(io_error(bytes.error()));
  return std::move(*bytes);
}

// Only a file this call creates is ever opened: an earlier save's leftover,
// or a link planted at the name, is removed as a name and never written
// through, so no file elsewhere can receive the diary or lose its mode.
std::expected<int, IoError> FileLayer::create_private(const std::filesystem::path& file) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
    if (fd < 0 && errno != EEXIST) return last_error();
    if (fd < 0) {
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) return last_error();
      continue;
    }
    // The umask may have taken bits from the mode given to open.
    if (::fchmod(fd, kPrivateFile) != 0) {
      const int code = errno;
      ::close(fd);
      return std::unexpected(io_error(code));
    }
    return fd;
  }
  return std::unexpected(io_error(EEXIST));
}

std::expected<void, IoError> FileLayer::write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return last_error();
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

std::expected<void, IoError> FileLayer::sync(int fd) {
  if (::fsync(fd) != 0) return last_error();
  return {};
}

std::expected<void, IoError> FileLayer::close(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

std::expected<void, IoError> FileLayer::replace(const std::filesystem::path& from,
                                                const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::expected<void, IoError> FileLayer::move_to_free_name(const std::filesystem::path& from,
                                                          const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // File systems without RENAME_NOREPLACE: only this process renames here.
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return std::unexpected(io_error(EEXIST));
  return replace(from, to);
}

std::expected<void, IoError> FileLayer::make_private(const std::filesystem::path& file) {
  // O_NOFOLLOW: a link keeps its target's mode; O_NONBLOCK: a FIFO does not
  // wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return last_error();
  const bool failed = ::fchmod(fd, kPrivateFile) != 0;
  const int code = errno;
  ::close(fd);
  if (failed) return std::unexpected(io_error(code));
  return {};
}

std::expected<void, IoError> FileLayer::sync_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  const bool failed = ::fsync(fd) != 0 && !sync_unsupported(errno);
  const int code = errno;
  ::close(fd);
  if (failed) return std::unexpected(io_error(code));
  return {};
}

FileLayer& system_files() {
  static FileLayer files;
  return files;
}

std::expected<void, IoError> write_through_temporary(FileLayer& files,
                                                     const std::filesystem::path& file,
                                                     std::string_view text) {
  std::filesystem::path temporary = file;
  temporary.replace_extension(kTemporaryExtension);
  return write_through_temporary(files, file, text, temporary);
}

std::expected<void, IoError> write_through_temporary(FileLayer& files,
                                                     const std::filesystem::path& file,
                                                     std::string_view text,
                                                     const std::filesystem::path& temporary) {
  const auto fd = files.create_private(temporary);
  if (!fd) return std::unexpected(fd.error());
  auto written = files.write_all(*fd, text);
  if (written) written = files.sync(*fd);
  const auto closed = files.close(*fd);
  if (!written) return written;
  if (!closed) return closed;
  return files.replace(temporary, file);
}

std::expected<DayMap, IoError> read_day_map(FileLayer& files, const std::filesystem::path& file) {
  auto text = files.read_all(file);
  if (!text) return std::unexpected(text.error());
  auto days = days_from_json(*text);
  if (!days) return std::unexpected(IoError{EILSEQ, std::string(kNotADayMap)});
  return std::move(*days);
}

}  // namespace ostrel
