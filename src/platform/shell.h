// The window shell as the application's own code sees it: windows by label,
// screen queries, the tray icon, events to the pages, and exit. The GTK
// implementation lives in gtk/; tests use a fake.
//
// Every method may be called from any thread. The GTK shell carries the work
// out on its main thread and waits for it, so a caller must not hold the
// store lock while calling in. A method that can fail says so in its result:
// false or nullopt, never an exception.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kLogWindow = "log";
inline constexpr std::string_view kTrayId = "ostrel";
// The main window's title, the tray's first tooltip, the start-at-login entry's name.
inline constexpr std::string_view kProductName = "Ostrel";
inline constexpr std::string_view kDaysChanged = "days-changed";
inline constexpr std::string_view kLogOpen = "log-open";
// An event without a payload, and a command's answer of nothing.
inline constexpr std::string_view kNullPayload = "null";

// Physical pixels.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};
struct Monitor {
  Rect work_area;      // without panels and other reserved bands
  double scale = 1.0;  // physical pixels per pixel of the pages: its DPI over 96
  Rect bounds;         // the whole monitor; empty when not known
};

enum class MouseButton { left, middle, right };
struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave } kind = Kind::click;
  MouseButton button = MouseButton::left;
  bool released = false;  // for clicks: the button went up
};

struct MenuItem {
  enum class Kind { plain, check, separator } kind = Kind::plain;
  std::string id;
  std::string text;
  std::string accelerator;  // shown beside the text, e.g. "Ctrl+Shift+Q"
  bool checked = false;
  std::vector<MenuItem> children;  // a submenu opens from an item that has some

  bool operator==(const MenuItem&) const = default;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;
  std::function<void(const TrayEvent&)> on_event;    // not called for the menu's right click
  std::function<void(std::string_view id)> on_menu;  // a check item is flipped before this runs
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Windows by label. A label that names no window makes every call fail.
  virtual bool has_window(std::string_view label) = 0;
  virtual std::optional<bool> is_visible(std::string_view label) = 0;
  virtual std::optional<bool> is_minimized(std::string_view label) = 0;
  virtual bool show(std::string_view label) = 0;
  virtual bool hide(std::string_view label) = 0;
  virtual bool unminimize(std::string_view label) = 0;
  virtual bool focus(std::string_view label) = 0;           // the window
  virtual bool focus_web_view(std::string_view label) = 0;  // keyboard focus to its page
  virtual std::optional<Size> outer_size(std::string_view label) = 0;
  virtual bool move(std::string_view label, Point top_left) = 0;
  // True while one of the windows has the focus, as the desktop last told
  // it; answered at once, on any thread, without waiting on the main loop.
  virtual bool has_focus() = 0;

  // Screen.
  virtual std::optional<Point> cursor_position() = 0;
  virtual std::optional<Monitor> monitor_at(Point p) = 0;  // no nearest-monitor fallback
  virtual std::optional<Monitor> primary_monitor() = 0;

  // The tray icon, made once; an error text when it cannot be made.
  virtual std::expected<void, std::string> create_tray(TraySpec settings) = 0;
  // False when no tray icon has that id or the tooltip cannot be set.
  virtual bool set_tray_tooltip(std::string_view id, std::string_view text) = 0;
  // The present mark of a check item of the tray menu.
  virtual std::optional<bool> menu_item_checked(std::string_view id) = 0;
  // These items in place of the tray menu's, from its next showing on; a
  // menu open at the time stays as it is. False when no tray icon has that id.
  virtual bool set_tray_menu(std::string_view id, std::vector<MenuItem> menu) = 0;

  // Events to the pages; the payload is JSON text.
  virtual bool emit_all(std::string_view event, std::string_view payload_json) = 0;
  virtual bool emit_to(std::string_view label, std::string_view event,
                       std::string_view payload_json) = 0;

  // The desktop's dialog for saving a file, over the main window, offering
  // `suggested_name` and asking before it replaces a file: the path chosen,
  // or nullopt when the user cancels or no dialog can be shown.
  virtual std::optional<std::filesystem::path> choose_save_file(
      std::string_view suggested_name) = 0;

  // The year as a picture: the pages' picture.html drawn off screen by the
  // web engine from `picture_json` (what the page asks for: the year, today's
  // key and the days to draw), at twice the page's pixels. The PNG's bytes,
  // or why there are none. Waits for the page while serving the main loop.
  virtual std::expected<std::string, std::string> render_year_picture(
      std::string_view picture_json) = 0;

  // Ends the event loop; the process exits with the status.
  virtual void exit(int status) = 0;
};

// The start-at-login facility.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual std::expected<bool, std::string> is_enabled() = 0;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
};

}  // namespace ostrel
