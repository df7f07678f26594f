/*
 * Turns the arguments after the program's name into one CommandLine, and writes the help and
 * version texts. parse_command_line walks the arguments once. It matches each one against the
 * kOptions table or against the two modifiers --year and --json, and it consumes the next argument
 * itself where an option takes a value. Combinations are checked only after the walk, so --help
 * and --version win over everything else, and --year or --json are refused unless the chosen
 * action can use them.
 */
#include "app/cli.h"

#include <algorithm>
#include <array>
#include <optional>

#include "app/picture.h"
#include "version.h"

namespace ostrel {
namespace {

// One row of the option table: the exact spelling that is matched, the action it selects, and,
// when file_for is set, the wording of the error given if its value is missing.
struct Option {
  std::string_view name;
  CliAction action;
  // What the FILE that follows the option is for; empty when none follows.
  std::string_view file_for = {};
  // The placeholder named in that error, such as "DIR" for --share.
  std::string_view file_word = "FILE";
};

// Looked up by exact name, so -h and --help are two rows with one action, and an argument that
// matches no row is an error.
constexpr std::array kOptions{
    Option{"--log", CliAction::log},         Option{"--show", CliAction::show},
    Option{"--quit", CliAction::quit},       Option{"--help", CliAction::help},
    Option{"-h", CliAction::help},           Option{"--version", CliAction::version},
    Option{"--restore", CliAction::restore, "to restore from"},
    Option{"--export", CliAction::export_diary, "to export to"},
    Option{"--share", CliAction::share, "to share the diary through, or off", "DIR"},
    Option{"--patterns", CliAction::patterns},
};

constexpr std::string_view kYearOption = "--year";
constexpr std::string_view kJsonOption = "--json";
constexpr std::size_t kYearDigits = 4;

// Accepts exactly four ASCII digits inside the picture years; "25" or "2025x" fail the shape test
// before std::stoi runs, so stoi only ever sees four digits.
std::expected<int, std::string> year_from(std::string_view text) {
  int year = 0;
  const bool digits = text.size() == kYearDigits &&
                      std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  if (digits) year = std::stoi(std::string(text));
  // One message covers both a malformed text and a year outside
  // kFirstPictureYear..kLastPictureYear.
  if (!digits || year < kFirstPictureYear || year > kLastPictureYear)
    return std::unexpected("'--year' takes a year from " + std::to_string(kFirstPictureYear) +
                           " on, such as 2025, not '" + std::string(text) + "'");
  return year;
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const char* const> args) {
  bool help = false;
  bool version = false;
  std::optional<CliAction> action;
  std::string file;
  std::optional<int> year;
  bool json = false;
  // The iterator is also advanced inside the loop when an option takes a value, so that value is
  // never read as an argument of its own.
  for (auto next = args.begin(); next != args.end(); ++next) {
    const std::string_view arg = *next;
    if (arg == kJsonOption) {
      json = true;
      continue;
    }
    if (arg == kYearOption) {
      // A later --year replaces an earlier one, and "--year" as the last argument is an error.
      if (++next == args.end()) return std::unexpected("'--year' needs a year such as 2025");
      const auto given = year_from(*next);
      if (!given) return std::unexpected(given.error());
      year = *given;
      continue;
    }
    const auto option = std::ranges::find(kOptions, arg, &Option::name);
    if (option == kOptions.end()) {
      if (arg.starts_with('-')) return std::unexpected("unknown option '" + std::string(arg) + "'");
      return std::unexpected("unexpected argument '" + std::string(arg) + "'");
    }
    // Help and version are kept as flags rather than as the action, so they neither clash with
    // another action nor are refused by one.
    if (option->action == CliAction::help) {
      help = true;
    } else if (option->action == CliAction::version) {
      version = true;
    } else if (action && *action != option->action) {
      return std::unexpected("'" + std::string(arg) + "' cannot be combined with another action");
    } else {
      action = option->action;
    }
    // Runs for any option with file_for, so "--restore a --restore b" keeps b as the file.
    if (!option->file_for.empty()) {
      if (++next == args.end())
        return std::unexpected("'" + std::string(arg) + "' needs the " +
                               std::string(option->file_word) + " " +
                               std::string(option->file_for));
      file = *next;
    }
  }
  // As users expect, --help and --version answer whatever else is asked.
  if (help) return CommandLine{CliAction::help, {}, {}, false};
  if (version) return CommandLine{CliAction::version, {}, {}, false};
  // --year only fits a picture export or --patterns: "--export diary.csv --year 2024" is refused,
  // while "--export diary.png --year 2024" passes.
  const bool patterns = action == CliAction::patterns;
  const bool picture = action == CliAction::export_diary && is_picture_file(file);
  if (year && !picture && !patterns)
    return std::unexpected("'--year' goes with --export FILE.png or --patterns");
  if (json && !patterns) return std::unexpected("'--json' goes only with --patterns");
  // With no action option the result is start, and file stays empty unless --restore, --export or
  // --share set it.
  return CommandLine{action.value_or(CliAction::start), std::move(file), year, json};
}

// The program name is repeated at the start of each usage line; the rest is fixed text.
std::string usage_text(std::string_view program) {
  const std::string name(program);
  return "Usage: " + name +
         " [--log | --show | --quit | --restore FILE | --export FILE]\n"
         "       " + name + " --export FILE.png [--year YYYY]\n"
         "       " + name + " --share DIR|off\n"
         "       " + name + " --patterns [--year YYYY] [--json]\n"
         "A quiet day diary that lives in the tray.\n"
         "\n"
         "Without an option Ostrel starts, or brings the running Ostrel's year view forward.\n"
         "\n"
         "  --log          show or hide the quick-log card, as Ctrl+Shift+Q does\n"
         "                 (bind this command to a key in your desktop's keyboard settings)\n"
         "  --show         bring the year view forward\n"
         "  --quit         save and end the running Ostrel\n"
         "  --restore FILE take the days of a backup (such as backups/days-YYYY-MM-DD.json\n"
         "                 in the data folder) into the diary; days recorded since\n"
         "                 Ostrel started are laid over them\n"
         "  --export FILE  write the diary to FILE as CSV (FILE ending in .csv, or - for\n"
         "                 standard output) or as JSON (ending in .json); FILE ending\n"
         "                 in .png gets a picture of this year, or of the YEAR of\n"
         "                 --year YYYY, with no program names or snapshots in it\n"
         "  --share DIR    share the diary with your other machines through DIR, a folder\n"
         "                 that a sync engine such as Syncthing keeps in step\n"
         "  --share off    stop sharing the diary\n"
         "  --patterns     print what your rated days have in common, over all years\n"
         "                 or, with --year YYYY, over one; --json prints it as JSON\n"
         "  -h, --help     print this help and exit\n"
         "  --version      print the version and exit\n"
         "\n"
         "--log and --show start Ostrel first when it is not running; --restore then\n"
         "restores the diary on disk first and starts Ostrel with it.\n"
         "The diary lives in $OSTREL_DATA, or else $XDG_DATA_HOME/com.ostrel.app.\n";
}

std::string version_text() {
  return "Ostrel " + std::string(kVersion) + "\n";
}

}  // namespace ostrel
