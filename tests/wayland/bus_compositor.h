// A headless compositor of a test's own on a bare session bus of its own, for
// desktops whose compositor speaks over D-Bus (GNOME's Mutter, KDE's KWin).
// While it lives, DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY and
// XDG_RUNTIME_DIR point at it; it is stopped and its folder removed after.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "private_bus.h"
#include "scoped_env.h"

namespace ostrel::testing {

class BusCompositor {
 public:
  // command: the compositor's arguments, given the session's folder (its
  // HOME and runtime folder), where it may put what it needs first. It must
  // listen on wayland-0 there.
  using Command = std::function<std::vector<std::string>(const std::filesystem::path& dir)>;

  BusCompositor(const std::string& name, const Command& command) {
    std::string pattern = "/tmp/ostrel-" + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    dir_ = pattern;
    log_ = dir_ / (name + ".log");
    if (!bus_.running()) return;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    const std::vector<std::string> args = command(dir_);
    compositor_ = fork();
    if (compositor_ == 0) {
      freopen(log_.c_str(), "w", stderr);
      freopen(log_.c_str(), "a", stdout);
      setenv("HOME", dir_.c_str(), 1);
      unsetenv("DISPLAY");
      std::vector<char*> argv;
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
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

  ~BusCompositor() {
    if (compositor_ > 0) {
      kill(compositor_, SIGTERM);
      waitpid(compositor_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  BusCompositor(const BusCompositor&) = delete;
  BusCompositor& operator=(const BusCompositor&) = delete;

  bool running() const { return running_; }
  std::string log() const { return log_text(log_); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  ScopedEnv env_{"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
  PrivateBus bus_;
  std::filesystem::path dir_;
  std::filesystem::path log_;
  pid_t compositor_ = -1;
  bool running_ = false;
};

}  // namespace ostrel::testing
