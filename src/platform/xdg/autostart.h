// Start at login through the XDG autostart entry Ostrel.desktop, which the
// desktop session reads at login from $XDG_CONFIG_HOME/autostart (by default
// ~/.config/autostart).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace ostrel {

// The autostart folder of this user; an error text when neither
// XDG_CONFIG_HOME nor HOME gives one.
std::expected<std::filesystem::path, std::string> autostart_dir();

// The path of the running executable.
std::expected<std::string, std::string> own_executable();

// The program the entry starts: `installed` when Ostrel is installed there
// (an executable file), so that a copy run from a build folder does not tie
// the login to that folder; otherwise the running executable.
std::expected<std::string, std::string> login_executable(const std::filesystem::path& installed);

// Where `make install` puts the executable.
std::filesystem::path installed_executable();

// One argument as an Exec= value: quoted and escaped so that a launcher
// hands exactly these bytes to exec.
std::string desktop_exec_value(std::string_view argument);

class AutostartEntry final : public LoginItem {
 public:
  // The entry of this user and this executable; when either cannot be
  // determined every call fails with the reason.
  AutostartEntry();
  AutostartEntry(std::filesystem::path dir, std::string executable);

  // Enabled: the entry exists and does not say Hidden=true.
  std::expected<bool, std::string> is_enabled() override;
  // Writes the entry whole through a temporary file and a rename.
  std::expected<void, std::string> enable() override;
  // Removes the entry; an entry that is already gone is no error.
  std::expected<void, std::string> disable() override;

 private:
  std::expected<std::filesystem::path, std::string> file_;
  std::string executable_;
};

}  // namespace ostrel
