// Program names from the installed desktop entries (the freedesktop.org
// Desktop Entry and Base Directory rules): the applications/ folders of
// $XDG_DATA_HOME and $XDG_DATA_DIRS, read once, on first use.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/program_names.h"

namespace ostrel {

// The keys of a desktop entry's main group ([Desktop Entry]) with their values
// unescaped; a localised key under its full name ("Name[de]"); the first of a
// repeated key.
std::map<std::string, std::string, std::less<>> desktop_entry_keys(std::string_view text);

// The applications/ folders in the order of precedence: the user's data
// home first, then each of the data folders.
std::vector<std::filesystem::path> application_dirs();

// The message locale's forms that a localised key is looked up by, most
// specific first: for "de_AT.UTF-8@euro", "de_AT@euro", "de_AT", "de@euro", "de".
std::vector<std::string> locale_forms(std::string_view locale);

// The key a program is stored under, given the program's path or name.
using ProgramKey = std::function<std::string(std::string_view program)>;

// From the entries under `dirs`, each program key's name: the localised Name
// of the first entry whose TryExec or Exec program gives that key (an entry
// shown in menus before one that is not), or else whose StartupWMClass is the
// key, whatever its case. An entry of an earlier folder hides one of the same
// id in a later folder; hidden entries and those of no application count as
// absent.
class EntryNames {
 public:
  EntryNames() = default;
  EntryNames(const std::vector<std::filesystem::path>& dirs,
             const std::vector<std::string>& locales, const ProgramKey& key_of);
  std::optional<std::string> find(std::string_view key) const;

 private:
  std::map<std::string, std::string, std::less<>> by_program_;
  std::map<std::string, std::string, std::less<>> by_window_class_;  // lower case
};

class DesktopEntryNames final : public ProgramNames {
 public:
  // The folders and message locale of this session, read at the first lookup.
  explicit DesktopEntryNames(ProgramKey key_of);
  DesktopEntryNames(std::vector<std::filesystem::path> dirs, std::vector<std::string> locales,
                    ProgramKey key_of);

  std::optional<std::string> display_name(std::string_view key) override;

 private:
  std::optional<std::vector<std::filesystem::path>> dirs_;
  std::optional<std::vector<std::string>> locales_;
  ProgramKey key_of_;
  std::once_flag read_;
  EntryNames names_;
};

}  // namespace ostrel
