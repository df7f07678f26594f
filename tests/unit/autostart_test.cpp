/*
 * Tests the XDG autostart helpers: how a program path is written into a desktop entry's Exec
 * value, where the autostart folder lies for given XDG_CONFIG_HOME and HOME values, how an
 * AutostartEntry writes, detects and removes its Ostrel.desktop file, and which executable a login
 * start runs. EnvVar sets or clears a variable for each case, and ScratchDir gives each test a
 * folder of its own to write into.
 */
#include "platform/xdg/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "env_var.h"
#include "scratch_dir.h"

namespace ostrel {
namespace {

using testing::EnvVar;
using testing::read_text;
using testing::ScratchDir;

// A plain path passes unchanged; a space or quote forces double quotes, inside which $, backtick,
// double quote and backslash each gain an escaping backslash that is itself doubled, so the one
// backslash in a\b becomes four. A percent sign is doubled without quoting, and a newline becomes
// backslash and n.
TEST(DesktopExecValue, QuotesAndEscapesWhatALauncherWouldReadOtherwise) {
  struct Case {
    std::string argument;
    std::string value;
  };
  const Case cases[] = {
      {"/usr/bin/ostrel", "/usr/bin/ostrel"},
      {"/opt/my apps/ostrel", "\"/opt/my apps/ostrel\""},
      {"/opt/it's/ostrel", "\"/opt/it's/ostrel\""},
      {"/opt/$HOME/ostrel", "\"/opt/\\\\$HOME/ostrel\""},
      {"/opt/a\\b/ostrel", "\"/opt/a\\\\\\\\b/ostrel\""},
      {"/opt/say \"hi\"/ostrel", "\"/opt/say \\\\\"hi\\\\\"/ostrel\""},
      {"/opt/`x`/ostrel", "\"/opt/\\\\`x\\\\`/ostrel\""},
      {"/opt/100%/ostrel", "/opt/100%%/ostrel"},
      {"/opt/line\nbreak", "\"/opt/line\\nbreak\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.argument), c.value) << c.argument;
}

// An XDG_CONFIG_HOME that is unset, empty or relative is passed over for HOME/.config, and an
// absolute one is used even without HOME; only when neither yields an absolute path does
// autostart_dir fail.
TEST(AutostartDir, FollowsTheBaseDirectoryRules) {
  struct Case {
    std::optional<std::string> config_home;
    std::optional<std::string> home;
    std::optional<std::string> dir;  // nullopt: an error
  };
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/autostart"},
      {std::nullopt, "/home/u", "/home/u/.config/autostart"},
      {"", "/home/u", "/home/u/.config/autostart"},
      {"relative/cfg", "/home/u", "/home/u/.config/autostart"},
      {"/cfg", std::nullopt, "/cfg/autostart"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"relative/cfg", "relative/home", std::nullopt},
  };
  for (const auto& c : cases) {
    EnvVar config("XDG_CONFIG_HOME", c.config_home);
    EnvVar home("HOME", c.home);
    const auto dir = autostart_dir();
    if (c.dir)
      EXPECT_EQ(dir.value_or("(error)"), *c.dir);
    else
      EXPECT_FALSE(dir.has_value()) << dir.value_or("");
  }
}

// The entry points at a folder that does not yet exist under the scratch folder, and its program
// path has a space, so Exec must be quoted.
class AutostartEntryTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  std::filesystem::path dir = scratch.path() / "config" / "autostart";
  std::filesystem::path file = dir / "Ostrel.desktop";
  AutostartEntry entry{dir, "/opt/my apps/ostrel"};
};

TEST_F(AutostartEntryTest, EnableWritesThePrivateEntryAndDisableRemovesIt) {
  EXPECT_EQ(entry.is_enabled(), false);

  ASSERT_TRUE(entry.enable().has_value());
  EXPECT_EQ(read_text(file),
            "[Desktop Entry]\nType=Application\nName=Ostrel\nExec=\"/opt/my apps/ostrel\"\n");
  // Only the permission bits are compared: the entry must be readable and writable by its owner
  // alone.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entry.is_enabled(), true);
  // A count of one shows that the folder holds the entry and nothing else, such as a leftover
  // temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
      << "temporary file left";

  ASSERT_TRUE(entry.disable().has_value());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(entry.is_enabled(), false);
  // A second disable finds no file and still succeeds.
  EXPECT_TRUE(entry.disable().has_value()) << "an entry already gone is no error";
}

// Only Hidden=true inside the [Desktop Entry] group hides the entry, with spaces around key and
// value and a trailing carriage return tolerated; Hidden=false, Hidden under another group, or an
// empty file leave it enabled.
TEST_F(AutostartEntryTest, AnEntryThatSaysHiddenCountsAsAbsent) {
  struct Case {
    std::string text;
    bool enabled;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nName=Ostrel\nHidden=true\n", false},
      {"[Desktop Entry]\nName=Ostrel\n  Hidden = true \r\n", false},
      {"[Desktop Entry]\nName=Ostrel\nHidden=false\n", true},
      {"[Desktop Entry]\nName=Ostrel\n[Desktop Action x]\nHidden=true\n", true},
      {"", true},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so one fixture serves all cases.
    scratch.write("config/autostart/Ostrel.desktop", c.text);
    EXPECT_EQ(entry.is_enabled(), c.enabled) << c.text;
  }
  ASSERT_TRUE(entry.enable().has_value());
  EXPECT_EQ(entry.is_enabled(), true) << "enabling replaces a hidden entry";
}

// A folder at the entry's path makes every operation fail: is_enabled returns no value rather than
// false, enable fails without leaving a second file beside it, and disable reports an error.
TEST_F(AutostartEntryTest, FailuresAreReportedAndLeaveNothingBehind) {
  std::filesystem::create_directories(file);  // a folder where the entry belongs
  EXPECT_FALSE(entry.is_enabled().has_value());
  EXPECT_FALSE(entry.enable().has_value());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
      << "temporary file left";
  EXPECT_FALSE(entry.disable().has_value());

  ScratchDir other;
  // A plain file where the config folder belongs stops enable from creating the autostart folder.
  other.write("config", "a file where the config folder belongs");
  AutostartEntry blocked(other.path() / "config" / "autostart", "/usr/bin/ostrel");
  EXPECT_FALSE(blocked.enable().has_value());
}

// The installed path is used only when it names an executable file; a file without the executable
// bit, a folder or a missing path fall back to this process's executable as /proc/self/exe names
// it.
TEST(LoginExecutable, TheInstalledProgramWhenThereIsOne) {
  ScratchDir scratch;
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto installed = scratch.write("bin/ostrel", "#!/bin/sh\n");
  ::chmod(installed.c_str(), 0755);
  const auto not_executable = scratch.write("bin/plain", "");
  struct Case {
    std::filesystem::path installed;
    std::string started;
  };
  const Case cases[] = {
      {installed, installed.string()},
      {not_executable, self},
      {scratch.path() / "bin", self},  // a folder
      {scratch.path() / "missing", self},
  };
  for (const auto& c : cases)
    EXPECT_EQ(login_executable(c.installed).value_or("(error)"), c.started) << c.installed;
}

// A default-built entry writes under XDG_CONFIG_HOME/autostart, and the expected Exec line is
// computed by the same choice between installed and running executable, so the test holds
// whichever exists on the machine.
TEST(AutostartEntryOfThisProcess, StartsTheInstalledOrTheRunningExecutable) {
  ScratchDir scratch;
  EnvVar config("XDG_CONFIG_HOME", scratch.path().string());
  AutostartEntry entry;
  ASSERT_TRUE(entry.enable().has_value());
  const bool installed = ::access(installed_executable().c_str(), X_OK) == 0;
  const auto started = installed ? installed_executable().string()
                                 : std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(read_text(scratch.path() / "autostart" / "Ostrel.desktop")
                .find("\nExec=" + desktop_exec_value(started) + "\n"),
            std::string::npos);
}

}  // namespace
}  // namespace ostrel
