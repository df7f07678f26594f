/*
 * Formats a Shortcut as text by walking the four modifiers in a fixed order (Ctrl, Alt, Shift,
 * Super). Each modifier that is held adds its name and a '+', and a pointer to member picks either
 * the portal's trigger name or the name shown to people.
 */
#include "platform/xdg/shortcut_trigger.h"

#include <array>
#include <cctype>

namespace ostrel {
namespace {

struct Modifier {
  bool Shortcut::*held;
  const char* trigger;
  const char* display;
};

// The order of this array fixes the order of the modifiers in both texts, whatever order the user
// pressed them in.
constexpr std::array<Modifier, 4> kModifiers{{
    {&Shortcut::ctrl, "CTRL", "Ctrl"},
    {&Shortcut::alt, "ALT", "Alt"},
    {&Shortcut::shift, "SHIFT", "Shift"},
    {&Shortcut::super, "LOGO", "Super"},
}};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string joined(const Shortcut& shortcut, const char* Modifier::*name, std::string key) {
  std::string text;
  for (const Modifier& modifier : kModifiers)
    if (shortcut.*modifier.held) text += std::string(modifier.*name) + "+";
  return text + key;
}

}  // namespace

std::string shortcut_trigger_text(const Shortcut& shortcut) {
  // Letters and digits are their own keysym names; function keys are F1 ...
  const bool function_key = shortcut.key.size() > 1;
  return joined(shortcut, &Modifier::trigger, function_key ? upper(shortcut.key) : shortcut.key);
}

std::string shortcut_display_text(const Shortcut& shortcut) {
  return joined(shortcut, &Modifier::display, upper(shortcut.key));
}

}  // namespace ostrel
