// The real window shell with pages of the test's own and commands that only
// report: each page's findings come out on standard output, one JSON line per
// `report` call, for test_shell.py to read.
#include <cstdio>
#include <string>

#include "platform/shell_app.h"

using ostrel::ShellApp;

int main() {
  auto& app = *new ShellApp;  // reached by the shell's own threads until exit
  if (auto instance = app.register_instance(); !instance || *instance == ShellApp::Instance::second)
    return 1;
  ostrel::Shell& shell = app.shell();
  return app.run(ostrel::ShellHandlers{
      .on_second_launch = [] {},
      .on_action = [](ostrel::RemoteAction) {},
      .allow_close = [&shell](std::string_view label) { return !shell.hide(label); },
      .on_command = [&shell](std::string_view name,
                             std::string_view args) -> std::expected<std::string, std::string> {
        if (name == "report") {
          std::printf("%.*s\n", static_cast<int>(args.size()), args.data());
          std::fflush(stdout);
          return "null";
        }
        if (name == "echo") return std::string(args);
        if (name == "fail") return std::unexpected("Could not save your day: disk full");
        if (name == "emit") {
          shell.emit_to(ostrel::kMainWindow, "ping", args);
          return "null";
        }
        if (name == "emit_all") {
          shell.emit_all("ping-all", args);
          return "null";
        }
        return std::unexpected("no command " + std::string(name));
      },
      .setup = [&shell]() -> std::expected<void, std::string> {
        shell.show(ostrel::kMainWindow);
        shell.focus(ostrel::kMainWindow);
        return {};
      },
      .on_restore = nullptr,
      .on_export = nullptr,
      .on_terminate = [&shell] { shell.exit(0); },
  });
}
