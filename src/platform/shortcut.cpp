/*
 * Parses shortcut text by splitting on '+', lower-casing each part and sorting it into a modifier
 * flag or the single key; every malformed input gives an error text.
 */
#include "platform/shortcut.h"

#include <cctype>
#include <charconv>

namespace ostrel {
namespace {

constexpr int kMaxFunctionKey = 24;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_function_key(std::string_view key) {
  // Rejects a bare "f" and leading zeros such as "f01"; from_chars must then use every remaining
  // character, so "f12" passes while "f25" and "f1x" fail.
  if (key.size() < 2 || key[0] != 'f' || key[1] == '0') return false;
  int n = 0;
  auto [end, ec] = std::from_chars(key.data() + 1, key.data() + key.size(), n);
  return ec == std::errc{} && end == key.data() + key.size() && n >= 1 && n <= kMaxFunctionKey;
}

bool is_key_name(std::string_view key) {
  if (key.size() == 1) return std::isalnum(static_cast<unsigned char>(key[0])) != 0;
  return is_function_key(key);
}

// "control" is a second spelling of ctrl; nullptr means the part is no modifier.
bool* modifier_flag(Shortcut& s, std::string_view name) {
  if (name == "ctrl" || name == "control") return &s.ctrl;
  if (name == "shift") return &s.shift;
  if (name == "alt") return &s.alt;
  if (name == "super") return &s.super;
  return nullptr;
}

}  // namespace

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  bool has_key = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    // With no further '+', substr to npos takes the rest, so "ctrl++q" or a trailing '+' gives an
    // empty part.
    std::string part =
        lower(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (part.empty()) return std::unexpected("empty part in \"" + std::string(text) + "\"");
    if (bool* flag = modifier_flag(shortcut, part)) {
      if (*flag) return std::unexpected("\"" + part + "\" given twice");
      *flag = true;
    } else if (has_key) {
      return std::unexpected("more than one key: \"" + shortcut.key + "\" and \"" + part + "\"");
    } else if (!is_key_name(part)) {
      return std::unexpected("unknown key \"" + part + "\"");
    } else {
      shortcut.key = part;
      has_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!has_key) return std::unexpected("no key in \"" + std::string(text) + "\"");
  return shortcut;
}

}  // namespace ostrel
