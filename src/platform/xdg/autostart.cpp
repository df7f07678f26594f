/*
 * Keeps the user's XDG autostart entry: the default constructor works out the entry's path from
 * XDG_CONFIG_HOME or HOME and the program to start, preferring the installed executable over the
 * running one. A failure in either step is stored in file_, so is_enabled, enable and disable each
 * return that error before doing anything else. enable writes a [Desktop Entry] group whose Exec
 * value is the program quoted by the Exec rules and then escaped as a string value. is_enabled
 * reads the file back through desktop_entry_keys and counts Hidden=true as absent, and disable
 * unlinks the file.
 */
#include "platform/xdg/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/file_io.h"
#include "platform/xdg/desktop_entries.h"

namespace ostrel {

namespace {

constexpr std::string_view kEntryName = "Ostrel.desktop";
constexpr std::string_view kGroup = "[Desktop Entry]";
constexpr std::string_view kHiddenKey = "Hidden";
// Characters that make an Exec argument need quotes, and those that must be
// escaped inside them, by the freedesktop.org rules for the Exec key.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// Builds a message such as "Cannot read /home/u/.config/autostart/Ostrel.desktop: Permission
// denied" from an errno value.
std::string error_text(std::string_view what, const std::filesystem::path& file, int error) {
  return std::string(what) + " " + file.string() + ": " + std::generic_category().message(error);
}

// Whether the entry says Hidden=true, which per the autostart rules means the
// entry counts as absent.
bool says_hidden(std::string_view text) {
  const auto keys = desktop_entry_keys(text);
  const auto hidden = keys.find(kHiddenKey);
  return hidden != keys.end() && hidden->second == "true";
}

// An argument with no reserved character is left bare; an empty one is quoted so that it still
// counts as a word. For example /opt/my app becomes "/opt/my app", and a"b becomes "a\"b".
std::string quoted_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(kReservedInExec) == std::string_view::npos)
    return std::string(argument);
  std::string out = "\"";
  for (char c : argument) {
    if (kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out + '"';
}

// The general escapes of a string value, applied after the Exec quoting; a
// percent sign doubled so that it is not read as a field code.
std::string escaped_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// An error from the folder lookup passes through unchanged, so the caller sees why there is no
// folder.
std::expected<std::filesystem::path, std::string> entry_file(
    std::expected<std::filesystem::path, std::string> dir) {
  if (!dir) return dir;
  return *dir / kEntryName;
}

}  // namespace

std::expected<std::filesystem::path, std::string> autostart_dir() {
  // Relative values are invalid under the base-directory rules and are ignored.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative XDG_CONFIG_HOME falls through to HOME, just as an unset one does.
  if (config && config[0] == '/') return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / "autostart";
  return std::unexpected(
      "No folder for the autostart entry: neither XDG_CONFIG_HOME nor HOME is set");
}

std::expected<std::string, std::string> own_executable() {
  std::error_code ec;
  // /proc/self/exe is the procfs link to the running binary; without procfs the lookup fails and
  // the error text says so.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("Cannot tell the running executable: " + ec.message());
  return path.string();
}

std::expected<std::string, std::string> login_executable(const std::filesystem::path& installed) {
  // The installed path counts only when stat finds a regular file that access allows this process
  // to execute; stat follows links, so a link to such a file also counts.
  struct stat info {};
  if (::stat(installed.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      ::access(installed.c_str(), X_OK) == 0)
    return installed.string();
  return own_executable();
}

std::filesystem::path installed_executable() {
  return OSTREL_INSTALLED_EXECUTABLE;
}

std::string desktop_exec_value(std::string_view argument) {
  // The order matters because a reader first undoes the string escapes and then the Exec quoting:
  // a\b is quoted to "a\\b", and each of those backslashes is then doubled, so the file holds
  // "a\\\\b".
  return escaped_value(quoted_argument(argument));
}

// If the executable cannot be found, its error replaces file_, so every later call fails with that
// reason.
AutostartEntry::AutostartEntry() : file_(entry_file(autostart_dir())) {
  auto executable = login_executable(installed_executable());
  if (executable)
    executable_ = std::move(*executable);
  else
    file_ = std::unexpected(executable.error());
}

// This constructor reads no environment and does not check that the executable exists.
AutostartEntry::AutostartEntry(std::filesystem::path dir, std::string executable)
    : file_(std::move(dir) / kEntryName), executable_(std::move(executable)) {}

std::expected<bool, std::string> AutostartEntry::is_enabled() {
  if (!file_) return std::unexpected(file_.error());
  auto text = read_file(*file_);
  // A missing file just means the entry is off; any other read error, such as EACCES, is reported.
  if (!text && text.error() == ENOENT) return false;
  if (!text) return std::unexpected(error_text("Cannot read", *file_, text.error()));
  return !says_hidden(*text);
}

std::expected<void, std::string> AutostartEntry::enable() {
  if (!file_) return std::unexpected(file_.error());
  std::error_code ec;
  // create_directories also succeeds when the folder already exists.
  std::filesystem::create_directories(file_->parent_path(), ec);
  if (ec) return std::unexpected(error_text("Cannot create", file_->parent_path(), ec.value()));
  // The text carries no Hidden key, so enabling over an entry that says Hidden=true turns it back
  // on, and is_enabled then returns true.
  const std::string text = std::string(kGroup) +
                           "\nType=Application\nName=" + std::string(kProductName) +
                           "\nExec=" + desktop_exec_value(executable_) + "\n";
  auto written = replace_file(*file_, text);
  if (!written) return std::unexpected(error_text("Cannot write", *file_, written.error()));
  return {};
}

std::expected<void, std::string> AutostartEntry::disable() {
  if (!file_) return std::unexpected(file_.error());
  if (::unlink(file_->c_str()) == 0) return {};
  // errno is saved at once, before any other call can overwrite it; ENOENT means the entry was
  // already off.
  const int error = errno;
  if (error != ENOENT) return std::unexpected(error_text("Cannot remove", *file_, error));
  return {};
}

}  // namespace ostrel
