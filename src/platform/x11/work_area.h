// The work area where the window manager publishes none (i3 and other tiling
// window managers): the monitor without the bands that docks reserve.
#pragma once

#include <optional>
#include <vector>

#include "platform/shell.h"

// Xlib's display, named without Xlib's macros, which other headers trip over.
struct _XDisplay;

namespace ostrel {

// A dock's reserved bands, as _NET_WM_STRUT_PARTIAL gives them in physical
// pixels: how far each reaches in from the screen's edge, and along which
// span of that edge (both ends included).
struct Strut {
  long left = 0, right = 0, top = 0, bottom = 0;
  long left_start_y = 0, left_end_y = 0, right_start_y = 0, right_end_y = 0;
  long top_start_x = 0, top_end_x = 0, bottom_start_x = 0, bottom_end_x = 0;
};

// The monitor's rectangle without every band that reaches into it; `screen`
// is the size of the whole screen, whose edges the bands are measured from.
Rect without_struts(Rect monitor, Size screen, const std::vector<Strut>& struts);

// The bands of the mapped dock windows when the root window has no
// _NET_WORKAREA; nothing when it has one. Windows that go away while they are
// read are skipped; the caller traps the X errors that this may raise.
std::optional<std::vector<Strut>> dock_struts(_XDisplay* display);

}  // namespace ostrel
