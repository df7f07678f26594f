// Naming the process behind a window that the compositor names only by its
// application id.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::wayland {

// True when an application id names the program whose executable has this
// file stem: the whole id ("foot" for foot) or one of its dot-separated
// parts ("org.mozilla.firefox" for firefox), letter case aside.
bool app_id_names(std::string_view app_id, std::string_view stem);

// A running process whose executable the id names; `own_pid` first, so that
// Ostrel's own window is known as its own. nullopt when none matches.
std::optional<std::uint32_t> process_of_app_id(std::string_view app_id, std::uint32_t own_pid);

}  // namespace ostrel::wayland
