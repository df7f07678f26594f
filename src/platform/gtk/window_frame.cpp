/*
 * Gives a frameless window what a system frame would: the edge or corner under the pointer and its
 * cursor name, a rounded region to shape the window by, a page size turned into window pixels, and
 * a place kept between runs. load_place and save_place share one key file in the application's
 * state folder, with one group per window label, so each save rereads the file and rewrites only
 * its own group. reachable checks a loaded place against the monitors' work areas before it is
 * used again.
 */
#include "window_frame.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

namespace ostrel {
namespace {

constexpr const char* kPlaceFile = "windows.ini";
// The folder and file are readable and writable by the user alone.
constexpr int kPrivateFolder = 0700;
constexpr int kPrivateFile = 0600;
// How much of a kept place must lie on a monitor to be used again: enough of
// the page's own title bar to take hold of.
constexpr int kReachableWidth = 64;
constexpr int kReachableHeight = 32;

struct KeyFileUnref {
  void operator()(GKeyFile* f) const { g_key_file_unref(f); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileUnref>;
struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

struct CursorName {
  GdkWindowEdge edge;
  const char* name;
};
constexpr std::array<CursorName, 8> kCursorNames{{
    {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH, "n-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"},
    {GDK_WINDOW_EDGE_WEST, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, "e-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH, "s-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"},
}};

// The folder is the application's own, named by its id, under the user's
// state folder: the place is the desktop's business, not the diary's.
std::string place_folder() {
  GApplication* app = g_application_get_default();
  const char* id = app ? g_application_get_application_id(app) : nullptr;
  // Without a default application or its id there is no folder, and load_place and save_place then
  // do nothing.
  if (!id) return {};
  return GText(g_build_filename(g_get_user_state_dir(), id, nullptr)).get();
}

std::string place_path(const std::string& folder) {
  return GText(g_build_filename(folder.c_str(), kPlaceFile, nullptr)).get();
}

// -1, 0 or 1: before the band's start, inside the band, past its end.
int band(double at, int length, int reach) {
  // With length 100 and reach 6: 5.9 gives -1, 94 gives 1 because 94 is not below 100 - 6, and 50
  // gives 0.
  if (at < reach) return -1;
  if (at >= length - reach) return 1;
  return 0;
}

}  // namespace

std::optional<GdkWindowEdge> resize_edge(double x, double y, int width, int height) {
  const int column = band(x, width, kResizeBorder);
  const int row = band(y, height, kResizeBorder);
  if (column == 0 && row == 0) return std::nullopt;
  // Near a corner along either edge, the corner is meant.
  const int corner_column = column != 0 ? column : band(x, width, kResizeCorner);
  const int corner_row = row != 0 ? row : band(y, height, kResizeCorner);
  static constexpr GdkWindowEdge kEdges[3][3] = {
      {GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_NORTH, GDK_WINDOW_EDGE_NORTH_EAST},
      {GDK_WINDOW_EDGE_WEST, GDK_WINDOW_EDGE_WEST, GDK_WINDOW_EDGE_EAST},
      {GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_SOUTH, GDK_WINDOW_EDGE_SOUTH_EAST},
  };
  if (corner_column != 0 && corner_row != 0) return kEdges[corner_row + 1][corner_column + 1];
  return kEdges[row + 1][column + 1];
}

const char* resize_cursor_name(GdkWindowEdge edge) {
  for (const CursorName& entry : kCursorNames)
    if (entry.edge == edge) return entry.name;
  return "default";
}

cairo_region_t* rounded_region(int x, int y, int width, int height, double radius) {
  // Capping the rows at half the shorter side keeps the top and bottom rows from crossing each
  // other. It also keeps the middle rectangle's height from going negative.
  const int rows = std::clamp(static_cast<int>(std::ceil(radius)), 0, std::min(width, height) / 2);
  cairo_region_t* region = cairo_region_create();
  const cairo_rectangle_int_t middle{x, y + rows, width, height - 2 * rows};
  cairo_region_union_rectangle(region, &middle);
  for (int i = 0; i < rows; ++i) {
    // How far the corner's arc lies inside the box at the middle of this row.
    const double dy = radius - (i + 0.5);
    // For radius 4, row 0 is inset 2, row 1 is inset 1, and rows 2 and 3 are inset 0. Each row is
    // shortened by that inset on both sides.
    const int inset =
        static_cast<int>(std::lround(radius - std::sqrt(std::max(0.0, radius * radius - dy * dy))));
    const cairo_rectangle_int_t top{x + inset, y + i, width - 2 * inset, 1};
    const cairo_rectangle_int_t bottom{x + inset, y + height - 1 - i, width - 2 * inset, 1};
    cairo_region_union_rectangle(region, &top);
    cairo_region_union_rectangle(region, &bottom);
  }
  return region;
}

Size window_size(Size page, double scale, std::optional<Size> room) {
  // A 400 by 300 page at scale 1.25 becomes 500 by 375. With room 480 by 1000 it becomes 480 by
  // 375.
  Size size{static_cast<std::int32_t>(std::lround(page.width * scale)),
            static_cast<std::int32_t>(std::lround(page.height * scale))};
  if (room) {
    size.width = std::min(size.width, room->width);
    size.height = std::min(size.height, room->height);
  }
  return size;
}

std::optional<Place> load_place(const std::string& label) {
  const std::string folder = place_folder();
  if (folder.empty()) return std::nullopt;
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), place_path(folder).c_str(), G_KEY_FILE_NONE, nullptr))
    return std::nullopt;
  Place place;
  GError* error = nullptr;
  // Each key is paired with the field it fills. A missing key or a value that is not an integer
  // ends the load with nothing, and the file is not partly used.
  for (auto [key, value] : {std::pair{"x", &place.x}, std::pair{"y", &place.y},
                            std::pair{"width", &place.width}, std::pair{"height", &place.height}}) {
    *value = g_key_file_get_integer(file.get(), label.c_str(), key, &error);
    if (error) {
      g_error_free(error);
      return std::nullopt;
    }
  }
  // A kept size of zero or less is treated as no place at all.
  if (place.width <= 0 || place.height <= 0) return std::nullopt;
  return place;
}

void save_place(const std::string& label, const Place& place) {
  const std::string folder = place_folder();
  if (folder.empty()) return;
  const std::string path = place_path(folder);
  KeyFile file(g_key_file_new());
  // Other windows' places stay as they were.
  g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  g_key_file_set_integer(file.get(), label.c_str(), "x", place.x);
  g_key_file_set_integer(file.get(), label.c_str(), "y", place.y);
  g_key_file_set_integer(file.get(), label.c_str(), "width", place.width);
  g_key_file_set_integer(file.get(), label.c_str(), "height", place.height);
  gsize length = 0;
  GText text(g_key_file_to_data(file.get(), &length, nullptr));
  GError* error = nullptr;
  // The folder is made first, with its parents. The consistent mode means a reader finds either
  // the old file or the new one. When the folder cannot be made there is no GError, so errno gives
  // the reason.
  if (g_mkdir_with_parents(folder.c_str(), kPrivateFolder) != 0 ||
      !g_file_set_contents_full(path.c_str(), text.get(), static_cast<gssize>(length),
                                G_FILE_SET_CONTENTS_CONSISTENT, kPrivateFile, &error)) {
    std::fprintf(stderr, "ostrel: could not keep the window's place in %s: %s\n", path.c_str(),
                 error ? error->message : g_strerror(errno));
    g_clear_error(&error);
  }
}

bool reachable(GdkDisplay* display, const Place& place) {
  // With no display, no monitor is checked and the place is never reachable.
  const int count = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < count; ++i) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    // The overlap is negative when the place misses the work area. A place at x 1900 and 400 wide
    // on a work area from 0 to 1920 overlaps it by 20 pixels, too little to count.
    const int width =
        std::min(place.x + place.width, area.x + area.width) - std::max(place.x, area.x);
    const int height =
        std::min(place.y + place.height, area.y + area.height) - std::max(place.y, area.y);
    if (width >= kReachableWidth && height >= kReachableHeight) return true;
  }
  return false;
}

}  // namespace ostrel
