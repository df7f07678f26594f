// A system-wide keyboard shortcut: its text form and its grab. The X11
// implementation lives in x11/.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel {

struct Shortcut {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // lower-case letter or digit, or "f1" .. "f24"

  bool operator==(const Shortcut&) const = default;
};

// Reads "ctrl+shift+q": modifiers and one key joined by '+', in any case and
// order. The error text says what is wrong with the text.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// Takes the shortcut for the whole display, whatever the state of Caps Lock
// and Num Lock, and then listens on a thread of its own for the life of the
// process. Holding the key down reports nothing; every release of the key
// calls on_release on a new short-lived detached thread. The error text says
// why the grab was refused (another client holds the keys, no display).
std::expected<void, std::string> grab_global_shortcut(const Shortcut& shortcut,
                                                      std::function<void()> on_release);

}  // namespace ostrel
