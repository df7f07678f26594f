#include "platform/x11/work_area.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <set>

#include "platform/work_area.h"
#include "platform/x11/display.h"

namespace ostrel {
namespace {

constexpr long kPartialFields = 12;
constexpr long kPlainFields = 4;

// The CARDINAL or ATOM values of a property, at most `most` of them.
std::vector<long> longs(Display* d, Window w, const char* name, Atom type, long most) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, most, False, type, &actual, &format,
                         &count, &after, &data) == Success &&
      data && actual == type && format == 32) {
    const auto* items = reinterpret_cast<const long*>(data);
    values.assign(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

bool is_dock(Display* d, Window w) {
  const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  const auto types = longs(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM, 16);
  return std::find(types.begin(), types.end(), static_cast<long>(dock)) != types.end();
}

bool viewable(Display* d, Window w) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
}

std::optional<Strut> strut_of(Display* d, Window w, Size screen) {
  auto v = longs(d, w, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL, kPartialFields);
  if (v.size() == static_cast<std::size_t>(kPartialFields))
    return Strut{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
  // The older form reserves each band along the whole edge.
  v = longs(d, w, "_NET_WM_STRUT", XA_CARDINAL, kPlainFields);
  if (v.size() != static_cast<std::size_t>(kPlainFields)) return std::nullopt;
  const long tall = screen.height - 1;
  const long wide = screen.width - 1;
  return Strut{v[0], v[1], v[2], v[3], 0, tall, 0, tall, 0, wide, 0, wide};
}

// Top-level windows: the root's children, and the clients a reparenting
// window manager keeps inside its frames.
std::set<Window> top_levels(Display* d, Window root) {
  std::set<Window> found;
  Window parent = None, returned_root = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, root, &returned_root, &parent, &children, &count) && children) {
    found.insert(children, children + count);
    XFree(children);
  }
  for (long client : longs(d, root, "_NET_CLIENT_LIST", XA_WINDOW, 4096))
    found.insert(static_cast<Window>(client));
  return found;
}

bool overlaps(long start, long end, std::int32_t from, std::int32_t length) {
  return start < from + static_cast<long>(length) && end >= from;
}

}  // namespace

Rect without_struts(Rect monitor, Size screen, const std::vector<Strut>& struts) {
  long left = monitor.left, top = monitor.top;
  long right = left + monitor.width, bottom = top + monitor.height;
  // A band along the monitor's span of its edge moves that side of the monitor in.
  for (const Strut& s : struts) {
    if (s.left > 0 && overlaps(s.left_start_y, s.left_end_y, monitor.top, monitor.height))
      left = std::max(left, s.left);
    if (s.right > 0 && overlaps(s.right_start_y, s.right_end_y, monitor.top, monitor.height))
      right = std::min(right, screen.width - s.right);
    if (s.top > 0 && overlaps(s.top_start_x, s.top_end_x, monitor.left, monitor.width))
      top = std::max(top, s.top);
    if (s.bottom > 0 && overlaps(s.bottom_start_x, s.bottom_end_x, monitor.left, monitor.width))
      bottom = std::min(bottom, screen.height - s.bottom);
  }
  // Bands wider than the monitor leave it empty rather than inside out.
  right = std::max(right, left);
  bottom = std::max(bottom, top);
  return Rect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
              static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)};
}

std::optional<std::vector<Strut>> dock_struts(Display* d) {
  if (!d) return std::nullopt;
  const Window root = DefaultRootWindow(d);
  if (longs(d, root, "_NET_WORKAREA", XA_CARDINAL, 4).size() == 4) return std::nullopt;
  const Size screen{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  std::vector<Strut> struts;
  for (Window w : top_levels(d, root)) {
    if (!is_dock(d, w) || !viewable(d, w)) continue;
    if (auto strut = strut_of(d, w, screen)) struts.push_back(*strut);
  }
  return struts;
}

std::optional<Rect> work_area_without_docks(Rect monitor) {
  // Asked on the toolkit's thread only, each time a window is placed: one
  // connection serves them all, made again should the server drop it.
  static x11::DisplayPtr display;
  if (!display || x11::connection_lost(display.get())) display = x11::open_display();
  if (!display) return std::nullopt;
  Display* d = display.get();
  // Windows may go while they are read; their errors are no failure.
  x11::ErrorTrap trap(d);
  const auto struts = dock_struts(d);
  if (!struts) return std::nullopt;
  const Size screen{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  return without_struts(monitor, screen, *struts);
}

}  // namespace ostrel
