#include "platform/hotkey.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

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
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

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
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace ostrel
