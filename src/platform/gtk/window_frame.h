// What a frameless window needs from the shell that a system frame would
// otherwise give it: resizing by its edges, and a place kept between showings
// and between runs.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "platform/shell.h"

namespace ostrel {

// Within this many pixels of an edge a press resizes the window; the corners
// take this many along each edge.
inline constexpr int kResizeBorder = 6;
inline constexpr int kResizeCorner = 16;

// The edge or corner that a point in a window of that size lies on, if any.
std::optional<GdkWindowEdge> resize_edge(double x, double y, int width, int height);
// The theme's cursor name for resizing by that edge.
const char* resize_cursor_name(GdkWindowEdge edge);

// The pixels of a rectangle with rounded corners, for shaping a window to it.
// The caller destroys the region.
cairo_region_t* rounded_region(int x, int y, int width, int height, double radius);

// A size given in the page's pixels, in the window's logical pixels when the
// page is drawn at `scale`; no larger than `room` (a work area) when given.
Size window_size(Size page, double scale, std::optional<Size> room = std::nullopt);

// A window's place in logical screen pixels, as the window manager reports
// the frame's origin and the window's size.
struct Place {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Place&) const = default;
};

// The place last kept for the window with that label, from the user's state
// folder; nothing when none was kept or the file cannot be read.
std::optional<Place> load_place(const std::string& label);
// Keeps the place for the next run; a failure is written to standard error.
void save_place(const std::string& label, const Place& place);
// Whether enough of the place lies on one of the display's monitors for the
// user to grab it again (a monitor may have gone since it was kept).
bool reachable(GdkDisplay* display, const Place& place);

}  // namespace ostrel
