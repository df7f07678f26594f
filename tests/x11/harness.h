// What the X11 tests and benchmarks start and stop: an Xvfb server of their
// own and child processes.
//
// An Xvfb server of a test's own: started on a display number that the server
// picks itself (-displayfd), so parallel tests never collide, and stopped when
// the object goes. $DISPLAY points at it meanwhile.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

class Xvfb {
 public:
  enum class Tcp { off, on };

  // With Tcp::on clients may also connect through localhost, where the
  // server cannot tell their process; access control is then off.
  explicit Xvfb(Tcp tcp = Tcp::off) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd_text = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      const bool on = tcp == Tcp::on;
      execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1920x1080x24",
             on ? "-listen" : "-nolisten", "tcp", on ? "-ac" : "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (pid_ > 0 && !number.empty()) {
      display_ = ":" + number;
      if (const char* old = std::getenv("DISPLAY")) previous_ = old;
      setenv("DISPLAY", display_.c_str(), 1);
    }
  }

  ~Xvfb() {
    stop();
    if (previous_) {
      setenv("DISPLAY", previous_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  std::string tcp_display() const { return "localhost" + display_; }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::optional<std::string> previous_;
};

// A child process, started with execv and known to have replaced its image
// when the constructor returns (the pipe closes on exec). Its standard input
// and output are pipes; it is killed and reaped when the object goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int exec_fds[2], in_fds[2], out_fds[2];
    if (pipe2(exec_fds, O_CLOEXEC) != 0 || pipe(in_fds) != 0 || pipe(out_fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in_fds[0], STDIN_FILENO);
      dup2(out_fds[1], STDOUT_FILENO);
      close(in_fds[1]);
      close(out_fds[0]);
      std::vector<char*> args;
      for (auto& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(exec_fds[1]);
    close(in_fds[0]);
    close(out_fds[1]);
    char c;
    while (read(exec_fds[0], &c, 1) > 0) {
    }
    close(exec_fds[0]);
    stdin_ = in_fds[1];
    stdout_ = out_fds[0];
  }

  ~Child() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // One line of the child's standard output, without its end.
  std::string read_line() {
    std::string line;
    char c;
    while (read(stdout_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // Waits for the child to end by itself; its exit status.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

// The test window helper: a window of another process, see window_helper.cpp.
struct HelperWindow {
  explicit HelperWindow(std::vector<std::string> args = {})
      : child([&] {
          args.insert(args.begin(), OSTREL_TEST_WINDOW);
          return args;
        }()),
        window(to_window(child.read_line())) {}

  Child child;
  unsigned long window;  // 0 when the helper failed

 private:
  static unsigned long to_window(const std::string& line) {
    return line.empty() ? 0 : std::stoul(line);
  }
};

// Runs a command line through the shell on the test's display; true when it
// succeeded.
inline bool run_shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

}  // namespace ostrel::testing
