// The command line: what a launch of the program is asked to do.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

enum class CliAction {
  start,    // no option: start, or bring the running Ostrel's year view forward
  log,      // --log: toggle the quick-log card, as a release of the shortcut does
  show,     // --show: bring the year view forward
  quit,     // --quit: leave as the tray menu's "Quit" does
  restore,  // --restore FILE: take a backup's days into the diary
  export_diary,  // --export FILE: write the diary as CSV or JSON
  share,    // --share DIR | off: share the diary with other machines through DIR, or stop
  patterns,  // --patterns [--year YYYY] [--json]: what the rated days have in common
  help,     // --help, -h
  version,  // --version
};

struct CommandLine {
  CliAction action = CliAction::start;
  std::string file;  // the FILE of --restore or --export, the DIR of --share
  std::optional<int> year;  // --year: the year to picture, or of --patterns (none: all years)
  bool json = false;        // --json of --patterns
};

// The action the arguments after the program's name ask for; an error text
// naming the first argument that is not understood.
std::expected<CommandLine, std::string> parse_command_line(std::span<const char* const> args);

// What --help prints.
std::string usage_text(std::string_view program);

// What --version prints.
std::string version_text();

}  // namespace ostrel
