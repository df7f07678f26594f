/*
 * Tests two platform helpers: parse_shortcut, which turns text such as "ctrl+shift+q" into a
 * Shortcut or a message naming what is wrong, and x_grab_hears_desktop, which reads only the
 * environment here because DISPLAY is unset. Each test walks a table of cases and labels every
 * failure with its input.
 */
#include "platform/hotkey.h"

#include <gtest/gtest.h>

#include "env_var.h"

namespace ostrel {
namespace {

// The cases show that modifier names ignore case, that "control" means ctrl, and that the key may
// come first. The key is stored in lower case, so "Q" becomes "q" and "F12" becomes "f12".
TEST(ParseShortcut, ReadsModifiersAndKeyInAnyCaseAndOrder) {
  struct Case {
    const char* text;
    Shortcut expected;
  };
  const Case cases[] = {
      {"ctrl+shift+q", {.ctrl = true, .shift = true, .key = "q"}},
      {"Shift+CTRL+Q", {.ctrl = true, .shift = true, .key = "q"}},
      {"q+control+shift", {.ctrl = true, .shift = true, .key = "q"}},
      {"alt+super+7", {.alt = true, .super = true, .key = "7"}},
      {"ctrl+F12", {.ctrl = true, .key = "f12"}},
      {"f", {.key = "f"}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_shortcut(c.text);
    // gtest evaluates the streamed message only when the assertion fails, so error() is read only
    // on a failed parse.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

// Each message quotes the part at fault. "ctrl+control+q" is refused as a repeat, so the alias
// counts as ctrl. Function keys outside f1 to f24, zero-padded numbers and untrimmed spaces are
// all unknown keys.
TEST(ParseShortcut, RefusesMalformedTextSayingWhy) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "empty part in \"\""},
      {"ctrl++q", "empty part in \"ctrl++q\""},
      {"ctrl+shift+", "empty part in \"ctrl+shift+\""},
      {"ctrl+shift", "no key in \"ctrl+shift\""},
      {"ctrl+ctrl+q", "\"ctrl\" given twice"},
      {"ctrl+control+q", "\"control\" given twice"},
      {"ctrl+q+w", "more than one key: \"q\" and \"w\""},
      {"ctrl+hyper+q", "unknown key \"hyper\""},
      {"ctrl+f0", "unknown key \"f0\""},
      {"ctrl+f25", "unknown key \"f25\""},
      {"ctrl+f01", "unknown key \"f01\""},
      {"ctrl+é", "unknown key \"é\""},
      {"ctrl+ q", "unknown key \" q\""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_shortcut(c.text);
    // Stopping here on a successful parse keeps the next line from reading error() on a value.
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

// Without a display to ask, the environment alone says whether the session
// is a Wayland one; the display's own answer is checked under Xwayland end to end.
TEST(XGrabHearsDesktop, NotWhereTheEnvironmentNamesAWaylandSession) {
  struct Case {
    std::optional<std::string> wayland_display;
    std::optional<std::string> session_type;
    bool hears;
  };
  // An empty WAYLAND_DISPLAY counts as unset, and either variable naming Wayland on its own is
  // enough to say no.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true}, {"", "x11", true}, {"wayland-0", std::nullopt, false},
      {std::nullopt, "wayland", false},   {"", "tty", true},
  };
  testing::EnvVar display("DISPLAY", std::nullopt);
  for (const Case& c : cases) {
    // The variables are set afresh for each case, so no case inherits the one before it.
    testing::EnvVar wayland("WAYLAND_DISPLAY", c.wayland_display);
    testing::EnvVar session("XDG_SESSION_TYPE", c.session_type);
    EXPECT_EQ(x_grab_hears_desktop(), c.hears)
        << c.wayland_display.value_or("-") << " " << c.session_type.value_or("-");
  }
}

}  // namespace
}  // namespace ostrel
