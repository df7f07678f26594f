// The Shell on GTK 3 and WebKitGTK. Every Shell method may be called from any
// thread: the work hops to the GTK main thread and the caller waits for it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/shell.h"
#include "tray.h"
#include "web_view.h"
#include "window_frame.h"

namespace ostrel {

struct WindowSpec {
  std::string label;
  std::string title;
  std::string page;
  // In the page's pixels: the window takes as many of its own as the page
  // needs at the scale it is drawn at.
  Size size;
  std::optional<Size> minimum;
  bool resizable = true;
  bool transparent = false;
  bool keep_above = false;
  bool taskbar_button = true;
  bool placed_by_app = false;  // its transparent margin may reach past the screen's edge
};

class GtkShell final : public Shell {
 public:
  GtkShell();
  ~GtkShell() override;

  // Main thread only, after gtk_init.
  void create_window(GtkApplication* app, const WindowSpec& settings,
                     decltype(PageHooks::on_command) on_command);
  void set_tray_icon(GdkPixbuf* icon);  // takes a reference
  void set_exit_handler(std::function<void(int)> on_exit) { on_exit_ = std::move(on_exit); }
  void set_close_handler(std::function<bool(std::string_view)> allow_close) {
    allow_close_ = std::move(allow_close);
  }
  void window_action(std::string_view label, std::string_view action);

  bool has_window(std::string_view label) override;
  std::optional<bool> is_visible(std::string_view label) override;
  std::optional<bool> is_minimized(std::string_view label) override;
  bool show(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool focus(std::string_view label) override;
  bool focus_web_view(std::string_view label) override;
  std::optional<Size> outer_size(std::string_view label) override;
  bool move(std::string_view label, Point top_left) override;
  bool has_focus() override { return focused_windows_ > 0; }

  std::optional<Point> cursor_position() override;
  std::optional<Monitor> monitor_at(Point p) override;
  std::optional<Monitor> primary_monitor() override;

  std::expected<void, std::string> create_tray(TraySpec settings) override;
  bool set_tray_tooltip(std::string_view id, std::string_view text) override;
  std::optional<bool> menu_item_checked(std::string_view id) override;
  bool set_tray_menu(std::string_view id, std::vector<MenuItem> menu) override;

  bool emit_all(std::string_view event, std::string_view payload_json) override;
  bool emit_to(std::string_view label, std::string_view event,
               std::string_view payload_json) override;

  std::optional<std::filesystem::path> choose_save_file(std::string_view suggested_name) override;
  std::expected<std::string, std::string> render_year_picture(
      std::string_view picture_json) override;

  void exit(int status) override;

 private:
  struct Window {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WindowSpec settings;
    guint32 last_press = GDK_CURRENT_TIME;  // for a move that a page starts
    PageHooks hooks;
    // A window the system places keeps the place the user gave it.
    bool keeps_place = false;
    std::optional<Place> place;
    guint save_timer = 0;
    // Input-only strips along the four edges, above the page, that take the
    // presses which resize the window: top, bottom, left, right.
    std::array<GdkWindow*, 4> edges{};
    // What the page draws in a see-through window, to cut the window to when
    // no compositor shows the see-through rest as such.
    std::optional<Outline> outline;
  };

  // Runs the work on the main thread and waits for its result.
  template <class Work>
  std::invoke_result_t<Work&> dispatch(Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    if (std::this_thread::get_id() == main_thread_) return work();
    // The caller waits, so the work may stay where it is.
    std::packaged_task<Result()> task([&work] { return work(); });
    std::future<Result> result = task.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer p) {
          (*static_cast<std::packaged_task<Result()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        &task);
    return result.get();
  }

  // The window's result from `act`; false or nullopt when no window has the label.
  template <class Act, class Result = std::invoke_result_t<Act&, Window&>>
  Result on_window(std::string_view label, Act act) {
    return dispatch([&]() -> Result {
      if (Window* w = find(label)) return act(*w);
      return Result{};
    });
  }

  Window* find(std::string_view label);
  static void on_active(GtkShell* shell);
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer window);
  static gboolean on_edge_press(GtkWidget*, GdkEventButton* event, gpointer window);
  static gboolean on_edge_motion(GtkWidget*, GdkEventMotion* event, gpointer window);
  static void on_allocate(GtkWidget*, GdkRectangle* size, gpointer window);
  static void make_edges(Window& w);
  static void raise_edges(Window& w);
  static std::optional<GdkWindowEdge> edge_at(Window& w, GdkWindow* strip, double x, double y);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer window);
  static void keep_place(Window& w);
  static void flush_place(Window& w);
  static void restore_place(Window& w);
  static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer window);
  static void apply_shape(Window& w);
  static void fit_to_page(Window& w);
  static void on_resolution(GtkShell* shell);
  static Monitor describe(GdkMonitor* monitor);

  std::thread::id main_thread_;
  std::atomic<int> focused_windows_{0};  // changed on the main thread only
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::function<bool(std::string_view)> allow_close_;
  std::function<void(int)> on_exit_;
  GdkPixbuf* tray_icon_ = nullptr;
  std::unique_ptr<Tray> tray_;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace ostrel
