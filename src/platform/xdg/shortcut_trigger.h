// A shortcut in the text form of the freedesktop.org shortcuts rules, which
// the GlobalShortcuts portal takes as a preferred trigger: upper-case
// modifiers and the key's keysym name joined by '+', e.g. "CTRL+SHIFT+q".
#pragma once

#include <string>

#include "platform/hotkey.h"

namespace ostrel {

std::string shortcut_trigger_text(const Shortcut& shortcut);

// The same shortcut as people read it in a settings dialog: "Ctrl+Shift+Q".
std::string shortcut_display_text(const Shortcut& shortcut);

}  // namespace ostrel
