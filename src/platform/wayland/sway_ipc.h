// sway's own IPC socket ($SWAYSOCK): the focused window's process and the
// output it is on, which no Wayland protocol tells a client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::wayland {

struct SwayFocus {
  std::uint32_t pid = 0;  // 0 when the focused window's process is unknown
  std::string output;     // the output's name, e.g. "HEADLESS-1"
};

// The focus read from a GET_TREE reply: nullopt when no window has the focus
// (an empty workspace) or the reply cannot be read.
std::optional<SwayFocus> focus_from_tree(std::string_view tree_json);

class SwayIpc {
 public:
  // nullopt when $SWAYSOCK is unset or nobody answers on it.
  static std::optional<SwayIpc> connect();
  SwayIpc(SwayIpc&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SwayIpc& operator=(SwayIpc&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~SwayIpc();

  // The focused window; nullopt when none has the focus or sway stopped
  // answering.
  std::optional<SwayFocus> focus();
  bool lost() const { return fd_ < 0; }

 private:
  explicit SwayIpc(int fd) : fd_(fd) {}
  std::optional<std::string> request(std::uint32_t type);
  int fd_;
};

}  // namespace ostrel::wayland
