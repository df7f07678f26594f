/*
 * Tests how desktop entries are turned into display names for the program keys the tracker stores.
 * A fixture writes a user folder and a system folder of entries, and EntryNames reads them with
 * the user folder first. The tests cover which entries count and which are hidden or overridden,
 * the choice of localised Name from locale_forms, the folder list application_dirs builds from the
 * environment, and how DesktopEntryNames reads the session's folders once.
 */
#include "platform/xdg/desktop_entries.h"

#include <gtest/gtest.h>

#include "env_var.h"
#include "scratch_dir.h"
#include "tracking/tracker_sampler.h"

namespace ostrel {
namespace {

using testing::EnvVar;
using testing::ScratchDir;

// Wraps the given keys in an application entry; entry("Name=X") gives "[Desktop
// Entry]\nType=Application\nName=X\n", so a test writes only the keys that matter to its case.
std::string entry(std::string_view keys) {
  return "[Desktop Entry]\nType=Application\n" + std::string(keys) + "\n";
}

// Two data folders as XDG_DATA_DIRS would list them: the first one's
// entries hide those of the same id in the second.
class DesktopEntriesTest : public ::testing::Test {
 protected:
  // Declared before local and system, which are built from its path, because members are
  // initialised in declaration order.
  ScratchDir scratch;
  std::filesystem::path local = scratch.path() / "local/applications";
  std::filesystem::path system = scratch.path() / "system/applications";

  // The kde/okular.desktop file sits in a subfolder, so by the desktop entry rules its id is
  // kde-okular; the user's Hidden kde-okular.desktop deletes it, and the Hidden okular.desktop
  // covers the id okular.
  void SetUp() override {
    const std::pair<std::filesystem::path, std::string> files[] = {
        {"system/applications/firefox-esr.desktop",
         entry("Name=Firefox ESR\nName[de]=Firefox ESR Browser\nName[pt_BR]=Navegador\n"
               "Exec=/usr/lib/firefox-esr/firefox-esr %u")},
        {"system/applications/libreoffice-writer.desktop",
         entry("Name=LibreOffice Writer\nExec=\"/opt/office 7/program/soffice.bin\" --writer %U")},
        {"system/applications/gimp.desktop",
         entry("Name=GNU Image Manipulation Program\nExec=env GIMP_A=1 B=2 gimp-2.10 %U")},
        {"system/applications/idea.desktop",
         entry("Name=IntelliJ IDEA\nExec=/opt/idea/bin/idea.sh\nStartupWMClass=jetbrains-idea")},
        {"system/applications/tryexec.desktop",
         entry("Name=Try It\nTryExec=/usr/bin/tryit\nExec=launcher tryit")},
        {"system/applications/kde/okular.desktop", entry("Name=Okular\nExec=okular %U")},
        // Kept out of menus: named only when no shown entry names the program.
        {"system/applications/a-helper.desktop",
         entry("Name=Editor helper\nNoDisplay=true\nExec=editor --helper")},
        {"system/applications/b-editor.desktop", entry("Name=Editor\nExec=editor")},
        {"system/applications/only-hidden-from-menus.desktop",
         entry("Name=Daemon\nNoDisplay=true\nExec=daemon")},
        // Hidden means deleted, and hides the same id in later folders.
        {"local/applications/okular.desktop", entry("Name=Old Okular\nHidden=true\nExec=okular")},
        {"local/applications/kde-okular.desktop", entry("Name=Gone\nHidden=true\nExec=okular")},
        {"system/applications/mail.desktop", entry("Name=System Mail\nExec=mailer")},
        {"local/applications/mail.desktop", entry("Name=My Mail\nExec=mailer")},
        // Not applications, not entries, or without a name.
        {"system/applications/link.desktop",
         "[Desktop Entry]\nType=Link\nName=A link\nExec=linked\n"},
        {"system/applications/notes.txt", entry("Name=Notes\nExec=notes")},
        {"system/applications/nameless.desktop", entry("Exec=nameless")},
        {"system/applications/actions.desktop",
         "[Desktop Entry]\nType=Application\nName=Player\nExec=player\n\n"
         "[Desktop Action quit]\nName=Quit the player\nExec=player-quit\n"},
        {"system/applications/escaped.desktop", entry("Name=Two\\sWords\nExec=two-words")},
    };
    for (const auto& [path, text] : files) scratch.write(path, text);
  }

  // Lists local before system so the user folder's entries win, and passes app_name_from_path so
  // keys are made as the tracker makes them. With no locales only the unlocalised Name is read.
  EntryNames names(std::vector<std::string> locales = {}) {
    return EntryNames({local, system}, locales, app_name_from_path);
  }
};

// The window class matches whatever its case ("JetBrains-IDEA"), while program keys do not
// ("Firefox-esr"). A helper with NoDisplay does not name "editor" because a shown entry does, but
// "daemon" has only a hidden entry and is still named. Actions' Exec lines, Link entries,
// non-.desktop files and nameless entries give no names, and "\s" reads as a space.
TEST_F(DesktopEntriesTest, NamesProgramsByTheKeyTheTrackerStores) {
  const EntryNames found = names();
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"firefox-esr", "Firefox ESR"},
      {"soffice", "LibreOffice Writer"},             // the stem of soffice.bin, from a quoted path
      {"gimp-2", "GNU Image Manipulation Program"},  // past env and its assignments
      {"idea", "IntelliJ IDEA"},
      {"jetbrains-idea", "IntelliJ IDEA"},  // by the window class
      {"JetBrains-IDEA", "IntelliJ IDEA"},
      {"tryit", "Try It"},
      {"launcher", "Try It"},
      {"editor", "Editor"},
      {"daemon", "Daemon"},
      {"mailer", "My Mail"},
      {"okular", std::nullopt},  // both ids deleted by the user's folder
      {"linked", std::nullopt},
      {"notes", std::nullopt},
      {"nameless", std::nullopt},
      {"player", "Player"},
      {"player-quit", std::nullopt},
      {"two-words", "Two Words"},
      {"Firefox-esr", std::nullopt},  // program keys keep their case
      {"Other", std::nullopt},
  };
  // Streaming the key labels which case failed.
  for (const auto& [key, name] : cases) EXPECT_EQ(found.find(key), name) << key;
}

// de_AT falls back to Name[de]; pt_PT finds no pt form and gets the plain Name, as does C.UTF-8,
// which yields no forms.
TEST_F(DesktopEntriesTest, TheLocalisedNameOfTheMessageLocale) {
  const std::pair<std::string, std::string> cases[] = {
      {"de_AT.UTF-8@euro", "Firefox ESR Browser"},
      {"pt_BR.UTF-8", "Navegador"},
      {"pt_PT.UTF-8", "Firefox ESR"},
      {"C.UTF-8", "Firefox ESR"},
  };
  for (const auto& [locale, name] : cases)
    EXPECT_EQ(names(locale_forms(locale)).find("firefox-esr"), name) << locale;
}

// The codeset is dropped and the modifier kept, with forms ordered lang_COUNTRY@MOD, lang_COUNTRY,
// lang@MOD, lang; C, POSIX and empty give none.
TEST(LocaleForms, MostSpecificFirst) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"de_AT.UTF-8@euro", {"de_AT@euro", "de_AT", "de@euro", "de"}},
      {"pt_BR.UTF-8", {"pt_BR", "pt"}},
      {"sr@latin", {"sr@latin", "sr"}},
      {"fr", {"fr"}},
      {"C.UTF-8", {}},
      {"POSIX", {}},
      {"", {}},
  };
  for (const auto& [locale, forms] : cases) EXPECT_EQ(locale_forms(locale), forms) << locale;
}

// Set variables are used as given. Unset ones fall back to HOME/.local/share and /usr/local/share
// then /usr/share. Relative entries and empty list items are skipped, and a relative XDG_DATA_HOME
// with no HOME adds no user folder.
TEST(ApplicationDirs, FollowTheBaseDirectoryRules) {
  struct Case {
    std::optional<std::string> data_home;
    std::optional<std::string> home;
    std::optional<std::string> data_dirs;
    std::vector<std::filesystem::path> dirs;
  };
  const Case cases[] = {
      {"/data", "/home/u", "/a:/b/", {"/data/applications", "/a/applications", "/b/applications"}},
      {std::nullopt,
       "/home/u",
       std::nullopt,
       {"/home/u/.local/share/applications", "/usr/local/share/applications",
        "/usr/share/applications"}},
      {"relative", std::nullopt, "/a:relative::/b", {"/a/applications", "/b/applications"}},
  };
  for (const auto& c : cases) {
    // Each EnvVar restores the old value when the loop body ends, so cases do not leak into each
    // other or into later tests.
    EnvVar data_home("XDG_DATA_HOME", c.data_home);
    EnvVar home("HOME", c.home);
    EnvVar data_dirs("XDG_DATA_DIRS", c.data_dirs);
    auto dirs = application_dirs();
    // Compared in normal form so only the folders count, not how a trailing slash like "/b/" was
    // joined.
    for (auto& dir : dirs) dir = dir.lexically_normal();
    EXPECT_EQ(dirs, c.dirs);
  }
}

TEST_F(DesktopEntriesTest, TheSessionsFoldersAreReadOnceAtTheFirstLookup) {
  EnvVar data_home("XDG_DATA_HOME", (scratch.path() / "local").string());
  EnvVar data_dirs("XDG_DATA_DIRS", (scratch.path() / "system").string());
  // LC_ALL in German makes the first lookup pick Name[de] for firefox-esr.
  EnvVar lang("LC_ALL", "de_DE.UTF-8");
  DesktopEntryNames desktop(app_name_from_path);
  EXPECT_EQ(desktop.display_name("firefox-esr"), "Firefox ESR Browser");
  EXPECT_EQ(desktop.display_name("mailer"), "My Mail");

  // An entry installed later is for the next start.
  scratch.write("system/applications/later.desktop", entry("Name=Later\nExec=later"));
  // The same object still misses an entry written after its first lookup; a new one made right
  // after finds it.
  EXPECT_EQ(desktop.display_name("later"), std::nullopt);
  EXPECT_EQ(DesktopEntryNames(app_name_from_path).display_name("later"), "Later");
}

}  // namespace
}  // namespace ostrel
