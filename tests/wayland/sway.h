// A headless sway of a test's own: software rendering, no input devices, no
// XWayland, one 800x600 output. sway refuses to run as root, so under root
// it runs as `nobody`. While it lives, WAYLAND_DISPLAY, XDG_RUNTIME_DIR and
// SWAYSOCK point at it; they are restored when it goes.
#pragma once

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "scoped_env.h"

namespace ostrel::testing {

constexpr int kSwayWidth = 800;
constexpr int kSwayHeight = 600;

class Sway {
 public:
  Sway() {
    char pattern[] = "/tmp/ostrel-sway-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    const passwd* nobody = getuid() == 0 ? getpwnam("nobody") : nullptr;
    if (nobody && chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return;
    chmod(dir_.c_str(), 0700);
    std::ofstream(dir_ / "config") << "xwayland disable\n"
                                      "default_border none\n"
                                      "focus_follows_mouse no\n"
                                      "output HEADLESS-1 resolution "
                                   << kSwayWidth << "x" << kSwayHeight << " position 0 0\n";
    pid_ = fork();
    if (pid_ == 0) {
      const std::string dir = dir_.string();
      const std::string config = (dir_ / "config").string();
      clearenv();
      setenv("PATH", "/usr/bin:/bin", 1);
      setenv("HOME", dir.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
      setenv("WLR_BACKENDS", "headless", 1);
      setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
      setenv("WLR_RENDERER", "pixman", 1);
      const std::string log = (dir_ / "sway.log").string();
      freopen(log.c_str(), "w", stderr);
      if (nobody) {
        execlp("setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sway",
               "-c", config.c_str(), static_cast<char*>(nullptr));
      } else {
        execlp("sway", "sway", "-c", config.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    if (!wait_for_sockets()) return;
    setenv("WAYLAND_DISPLAY", "wayland-1", 1);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("SWAYSOCK", ipc_socket_.c_str(), 1);
    running_ = true;
  }

  ~Sway() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  bool running() const { return running_; }
  std::string log() const { return log_text(dir_ / "sway.log"); }

 private:
  std::filesystem::path dir_;
  std::string ipc_socket_;
  pid_t pid_ = -1;
  bool running_ = false;
  ScopedEnv env_{"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SWAYSOCK"};

  bool wait_for_sockets() {
    namespace fs = std::filesystem;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::error_code error;
      if (fs::exists(dir_ / "wayland-1", error)) {
        for (const auto& entry : fs::directory_iterator(dir_, error))
          if (entry.path().filename().string().starts_with("sway-ipc."))
            ipc_socket_ = entry.path().string();
        if (!ipc_socket_.empty()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

}  // namespace ostrel::testing
