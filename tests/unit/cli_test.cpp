/*
 * Checks parse_command_line, which turns the arguments after the program name into one action with
 * an optional file, year and json flag, or into an error that quotes the offending argument. It
 * also checks that usage_text names every option and that version_text gives one line. The cases
 * fix the precedence: --help wins over any other action, --version wins over --show and yields to
 * --help, and repeating the same action is allowed. Two different actions are refused. --year and
 * --json are accepted only beside the actions they go with.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ostrel {
namespace {

// One argument list and the action it must parse to.
struct Case {
  std::vector<const char*> args;
  CliAction action;
};

TEST(CommandLine, OptionsGiveTheirAction) {
  // --restore takes the next argument as its FILE even when it looks like an option, so --restore
  // --log restores from a file named --log. --share takes a DIR or the word off.
  const std::vector<Case> cases{
      {{}, CliAction::start},
      {{"--log"}, CliAction::log},
      {{"--show"}, CliAction::show},
      {{"--quit"}, CliAction::quit},
      {{"--help"}, CliAction::help},
      {{"-h"}, CliAction::help},
      {{"--version"}, CliAction::version},
      {{"--log", "--log"}, CliAction::log},
      {{"--quit", "--help"}, CliAction::help},
      {{"--version", "--show"}, CliAction::version},
      {{"--version", "--help"}, CliAction::help},
      {{"--restore", "copy.json"}, CliAction::restore},
      {{"--restore", "--log"}, CliAction::restore},
      {{"--restore", "copy.json", "--help"}, CliAction::help},
      {{"--export", "-"}, CliAction::export_diary},
      {{"--share", "/home/me/Sync"}, CliAction::share},
      {{"--share", "off"}, CliAction::share},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_command_line(c.args);
    // The ternary keeps the message from reading c.args[0] on the empty list, which has no first
    // element.
    ASSERT_TRUE(parsed.has_value()) << (c.args.empty() ? "" : c.args[0]) << ": " << parsed.error();
    EXPECT_EQ(parsed->action, c.action) << (c.args.empty() ? "" : c.args[0]);
    // For actions that take a file, every case gives the option first, so the file must be the
    // second argument.
    if (parsed->action == CliAction::restore || parsed->action == CliAction::export_diary ||
        parsed->action == CliAction::share) {
      EXPECT_EQ(parsed->file, c.args[1]);
    }
  }
}

TEST(CommandLine, RefusalsNameTheArgument) {
  // Options are matched exactly, with no other letter case and no =value form. An unknown option
  // is refused even after --help. A second action, or a missing FILE or DIR, is named in the
  // refusal.
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases{
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--LOG"}, "unknown option '--LOG'"},
      {{"--log=1"}, "unknown option '--log=1'"},
      {{"today"}, "unexpected argument 'today'"},
      {{"--log", "--quit"}, "'--quit' cannot be combined with another action"},
      {{"--help", "--nope"}, "unknown option '--nope'"},
      {{"--restore"}, "'--restore' needs the FILE to restore from"},
      {{"--restore", "a.json", "b.json"}, "unexpected argument 'b.json'"},
      {{"--export"}, "'--export' needs the FILE to export to"},
      {{"--export", "a.csv", "--restore", "b.json"},
       "'--restore' cannot be combined with another action"},
      {{"--log", "--restore", "a.json"}, "'--restore' cannot be combined with another action"},
      {{"--share"}, "'--share' needs the DIR to share the diary through, or off"},
      {{"--share", "off", "--log"}, "'--log' cannot be combined with another action"},
  };
  for (const auto& [args, message] : cases) {
    const auto parsed = parse_command_line(args);
    ASSERT_FALSE(parsed.has_value()) << args[0];
    EXPECT_EQ(parsed.error(), message);
  }
}

TEST(CommandLine, YearGoesWithAPictureOrThePatterns) {
  // --year may come before the action it goes with.
  const std::vector<const char*> args{"--year", "2024", "--export", "year.png"};
  const auto parsed = parse_command_line(args);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->action, CliAction::export_diary);
  EXPECT_EQ(parsed->file, "year.png");
  EXPECT_EQ(parsed->year, 2024);
  const std::vector<const char*> without{"--export", "year.png"};
  // Without --year the year stays unset.
  EXPECT_EQ(parse_command_line(without)->year, std::nullopt);

  // --year needs a value after it, and is refused with a CSV export, with another action or with
  // no action at all.
  const std::vector<std::pair<std::vector<const char*>, std::string>> refused{
      {{"--export", "year.png", "--year"}, "'--year' needs a year such as 2025"},
      {{"--export", "year.csv", "--year", "2024"}, "'--year' goes with --export FILE.png or --patterns"},
      {{"--log", "--year", "2024"}, "'--year' goes with --export FILE.png or --patterns"},
      {{"--year", "2024"}, "'--year' goes with --export FILE.png or --patterns"},
  };
  for (const auto& [given, message] : refused) {
    const auto answer = parse_command_line(given);
    ASSERT_FALSE(answer.has_value()) << message;
    EXPECT_EQ(answer.error(), message);
  }
  // Two digits, letters, a year before 1970, five digits and a leading sign are each refused, and
  // the message quotes the text as given.
  for (const char* year : {"24", "abcd", "1969", "20245", "-2024", "+202"}) {
    const std::vector<const char*> given{"--export", "y.png", "--year", year};
    const auto answer = parse_command_line(given);
    ASSERT_FALSE(answer.has_value()) << year;
    EXPECT_EQ(answer.error(), "'--year' takes a year from 1970 on, such as 2025, not '" +
                                  std::string(year) + "'");
  }
}

TEST(CommandLine, HelpNamesEveryAction) {
  const std::string help = usage_text("ostrel");
  // Each option name must appear somewhere in the help text.
  for (const char* option :
       {"--log", "--show", "--quit", "--restore", "--export", "--share", "--year", "--help", "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  EXPECT_EQ(version_text(), "Ostrel 0.1.0\n");
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// --year may sit before or after --patterns, and --json may follow either one.
TEST(CommandLine, PatternsTakeAYearAndJson) {
  struct Patterns {
    std::vector<const char*> args;
    std::optional<int> year;
    bool json;
  };
  const std::vector<Patterns> cases{
      {{"--patterns"}, std::nullopt, false},
      {{"--patterns", "--json"}, std::nullopt, true},
      {{"--year", "2025", "--patterns"}, 2025, false},
      {{"--patterns", "--year", "2019", "--json"}, 2019, true},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_command_line(c.args);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->action, CliAction::patterns);
    EXPECT_EQ(parsed->year, c.year);
    EXPECT_EQ(parsed->json, c.json);
  }
  // --json without --patterns is refused even beside another action, and --patterns does not
  // combine with --log.
  const std::vector<std::pair<std::vector<const char*>, std::string>> refused{
      {{"--patterns", "--year"}, "'--year' needs a year such as 2025"},
      {{"--patterns", "--year", "20x5"}, "'--year' takes a year from 1970 on, such as 2025, not '20x5'"},
      {{"--patterns", "--year", "12025"}, "'--year' takes a year from 1970 on, such as 2025, not '12025'"},
      {{"--json"}, "'--json' goes only with --patterns"},
      {{"--export", "a.csv", "--json"}, "'--json' goes only with --patterns"},
      {{"--patterns", "--log"}, "'--log' cannot be combined with another action"},
  };
  for (const auto& [args, message] : refused) {
    const auto parsed = parse_command_line(args);
    ASSERT_FALSE(parsed.has_value()) << args.back();
    EXPECT_EQ(parsed.error(), message);
  }
  // The usage line for --patterns must appear in exactly this form.
  EXPECT_NE(usage_text("ostrel").find("--patterns [--year YYYY] [--json]"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
