// A headless Mutter of a test's own, on a bare session bus of its own:
// GNOME's compositor with one virtual monitor and no X11. While it lives,
// DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY and XDG_RUNTIME_DIR point at it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "private_bus.h"
#include "scoped_env.h"

namespace ostrel::testing {

class Mutter {
 public:
  Mutter() {
    char pattern[] = "/tmp/ostrel-mutter-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    if (!bus_.running()) return;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    mutter_ = fork();
    if (mutter_ == 0) {
      const std::string log = (dir_ / "mutter.log").string();
      freopen(log.c_str(), "w", stderr);
      freopen(log.c_str(), "a", stdout);
      setenv("HOME", dir_.c_str(), 1);
      unsetenv("DISPLAY");
      execlp("mutter", "mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
             "800x600", static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(dir_ / "wayland-0")) {
        setenv("WAYLAND_DISPLAY", "wayland-0", 1);
        running_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  ~Mutter() {
    if (mutter_ > 0) {
      kill(mutter_, SIGTERM);
      waitpid(mutter_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  Mutter(const Mutter&) = delete;
  Mutter& operator=(const Mutter&) = delete;

  bool running() const { return running_; }
  std::string log() const { return log_text(dir_ / "mutter.log"); }

 private:
  ScopedEnv env_{"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
  PrivateBus bus_;
  std::filesystem::path dir_;
  pid_t mutter_ = -1;
  bool running_ = false;
};

}  // namespace ostrel::testing
