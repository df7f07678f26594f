// A keyboard shortcut in its text form ("ctrl+shift+q"), as every way of
// binding one reads it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ostrel {

struct Shortcut {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // lower-case letter or digit, or "f1" .. "f24"

  bool has_function_key() const { return key.size() > 1; }

  bool operator==(const Shortcut&) const = default;
};

// Reads "ctrl+shift+q": modifiers and one key joined by '+', in any case and
// order. The error text says what is wrong with the text.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

}  // namespace ostrel
