// The desktop's display, opened once for the process. Main thread only.
#pragma once

#include <expected>
#include <string>

namespace ostrel {

// Opens the display GTK draws on, X11 first, unless it is open already; the
// reason when there is none.
std::expected<void, std::string> open_display();

}  // namespace ostrel
