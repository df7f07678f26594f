// The work area where the window manager publishes none (i3 and other tiling
// window managers): the monitor without the bands that docks reserve. The X11
// backend answers it on a connection of its own.
#pragma once

#include <optional>

#include "platform/shell.h"

namespace ostrel {

// `monitor` in physical pixels without every dock's band that reaches into
// it; nullopt when the window manager publishes a work area of its own (the
// toolkit's is then right) or there is no X display.
std::optional<Rect> work_area_without_docks(Rect monitor);

}  // namespace ostrel
