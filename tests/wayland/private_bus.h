// A session bus of a test's own; while it lives DBUS_SESSION_BUS_ADDRESS
// points at it. A bare one starts no service on demand, so that no program
// installed on the machine answers in the place of the test's own.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scoped_env.h"

namespace ostrel::testing {

class PrivateBus {
 public:
  enum class Services { bare, installed };

  explicit PrivateBus(Services services = Services::bare) {
    // mkdtemp replaces the XXXXXX in place, so the buffer must be writable; on failure the bus is
    // left with no address, running() is false and the destructor has nothing to undo.
    char pattern[] = "/tmp/ostrel-bus-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    std::string config = "--session";
    // A bare bus gets its own config, which names no service folders, so nothing is started on
    // demand; installed falls back to the machine's --session config.
    if (services == Services::bare) {
      std::ofstream(dir_ / "bus.conf")
          << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
             "<auth>EXTERNAL</auth><policy context=\"default\">"
             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
             "<allow own=\"*\"/></policy></busconfig>\n";
      config = "--config-file=" + (dir_ / "bus.conf").string();
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      // dbus-daemon writes its address to the pipe's write end, which the child inherits across
      // exec.
      const std::string fd = "--print-address=" + std::to_string(fds[1]);
      execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", fd.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must close its write end, or read would never see end-of-file when the daemon
    // fails to start.
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(fds[0]);
    if (!address_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }

  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  // Saves the old value before the constructor body overrides it, and puts it back after the
  // destructor body has stopped the daemon.
  ScopedEnv env_{"DBUS_SESSION_BUS_ADDRESS"};
  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace ostrel::testing
