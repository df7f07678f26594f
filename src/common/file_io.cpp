#include "common/file_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Far beyond any diary (ten years of it are under a megabyte) or snapshot;
// what is larger is not one of ours and would only exhaust memory.
constexpr std::size_t kLargestFile = 64 * 1024 * 1024;
constexpr std::string_view kTempSuffix = ".XXXXXX";

// Closes on every path out, keeping the errno the caller reports.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
  }
  int get() const { return fd_; }
  // close() can report a write that failed late; the caller needs to know.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Opening does not wait (a FIFO has no writer to wait for), and only a
// regular file is read: a device or a FIFO would block or never end.
std::expected<std::string, int> read_file(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  if (static_cast<std::uintmax_t>(info.st_size) > kLargestFile) return std::unexpected(EFBIG);
  std::string content;
  for (;;) {
    const std::size_t old_size = content.size();
    // A file that grows while it is read is held to the same limit.
    if (old_size > kLargestFile) return std::unexpected(EFBIG);
    content.resize(old_size + kReadChunk);
    const ssize_t n = ::read(fd.get(), content.data() + old_size, kReadChunk);
    if (n < 0 && errno == EINTR) {
      content.resize(old_size);
      continue;
    }
    if (n < 0) return std::unexpected(errno);
    content.resize(old_size + static_cast<std::size_t>(n));
    if (n == 0) return content;
  }
}

std::expected<void, int> replace_file(const std::filesystem::path& file, std::string_view text) {
  std::string temp = file.string();
  temp += kTempSuffix;
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  const bool written = write_all(fd.get(), text) && ::fsync(fd.get()) == 0 && fd.close() &&
                       ::rename(temp.c_str(), file.c_str()) == 0;
  if (written) return {};
  const int error = errno;
  ::unlink(temp.c_str());
  return std::unexpected(error);
}

}  // namespace ostrel
