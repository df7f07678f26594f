/*
 * Checks that parse_shortcut accepts modifiers in any order and letters in either case, and that
 * each shortcut yields one trigger text, with upper-case modifiers, LOGO for super and a
 * lower-case letter, and one display text, e.g. shift+ctrl+Q as CTRL+SHIFT+q and Ctrl+Shift+Q.
 */
#include "platform/xdg/shortcut_trigger.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ShortcutText, TriggerAndDisplayForms) {
  struct Case {
    const char* shortcut;
    const char* trigger;
    const char* display;
  };
  const Case cases[] = {
      {"ctrl+shift+q", "CTRL+SHIFT+q", "Ctrl+Shift+Q"},
      {"shift+ctrl+Q", "CTRL+SHIFT+q", "Ctrl+Shift+Q"},
      {"super+alt+f12", "ALT+LOGO+F12", "Alt+Super+F12"},
      {"ctrl+7", "CTRL+7", "Ctrl+7"},
      {"f1", "F1", "F1"},
  };
  for (const Case& c : cases) {
    const auto shortcut = parse_shortcut(c.shortcut);
    ASSERT_TRUE(shortcut.has_value()) << c.shortcut;
    EXPECT_EQ(shortcut_trigger_text(*shortcut), c.trigger) << c.shortcut;
    EXPECT_EQ(shortcut_display_text(*shortcut), c.display) << c.shortcut;
  }
}

}  // namespace
}  // namespace ostrel
