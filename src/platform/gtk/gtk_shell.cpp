#include "gtk_shell.h"

#include <gdk/gdkx.h>

#include <algorithm>

#include "layer_shell.h"
#include "platform/work_area.h"
#include "save_dialog.h"
#include "year_picture.h"

namespace ostrel {
namespace {

GdkDevice* pointer_device(GdkDisplay* display) {
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// The page takes a leave as a move to where it happened. A leave that happens
// inside the page (its window hidden or minimised under the pointer, a grab,
// a resize strip over its edge) would keep the page's pointer there: the
// button that hid the window would come back lit, with its tooltip, wherever
// the pointer is by then. Such a leave is moved just outside the page.
gboolean leave_outside(GtkWidget* view, GdkEventCrossing* leave, gpointer) {
  const double width = gtk_widget_get_allocated_width(view);
  const double height = gtk_widget_get_allocated_height(view);
  if (leave->x >= 0 && leave->x < width && leave->y >= 0 && leave->y < height) {
    leave->x = -1;
    leave->y = -1;
  }
  return GDK_EVENT_PROPAGATE;
}

Rect scaled(const GdkRectangle& r, int scale) {
  return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

bool contains(const Rect& r, Point p) {
  return p.x >= r.left && p.x - r.left < r.width && p.y >= r.top && p.y - r.top < r.height;
}

// The place is written once the user has stopped moving the window for a moment.
constexpr guint kPlaceSaveSeconds = 1;

bool maximized(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk &&
         (gdk_window_get_state(gdk) &
          (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED));
}

// The monitor where a new window opens: the primary one; X servers need not
// name a primary output (Xvfb does not), and the first monitor then stands in.
GdkMonitor* main_monitor(GdkDisplay* display) {
  if (!display) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

std::optional<Size> work_area_size(GdkDisplay* display) {
  GdkMonitor* monitor = main_monitor(display);
  if (!monitor) return std::nullopt;
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  if (work.width <= 0 || work.height <= 0) return std::nullopt;
  return Size{work.width, work.height};
}

}  // namespace

GtkShell::GtkShell() : main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
  tray_.reset();
  if (tray_icon_) g_object_unref(tray_icon_);
}

void GtkShell::set_tray_icon(GdkPixbuf* icon) {
  if (tray_icon_) g_object_unref(tray_icon_);
  tray_icon_ = GDK_PIXBUF(g_object_ref(icon));
}

void GtkShell::create_window(GtkApplication* app, const WindowSpec& settings,
                             decltype(PageHooks::on_command) on_command) {
  if (!context_) context_ = new_page_context();
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, FALSE);
  if (settings.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))))
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }
  gtk_window_set_keep_above(window, settings.keep_above);
  gtk_window_set_skip_taskbar_hint(window, !settings.taskbar_button);
  gtk_window_set_skip_pager_hint(window, !settings.taskbar_button);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // A Wayland window can neither place itself nor stay above the others; a
  // window the application places needs the layer shell for both, and
  // without it is left where the compositor puts a new window.
  if (settings.placed_by_app && layer_shell_offered(display)) make_layer_surface(window);

  auto entry = std::make_unique<Window>();
  entry->shell = this;
  entry->label = settings.label;
  entry->window = window;
  entry->settings = settings;
  entry->hooks.on_command = std::move(on_command);
  // Wayland tells no window where it is, so only an X11 window keeps its place.
  entry->keeps_place = !settings.placed_by_app && GDK_IS_X11_DISPLAY(display);
  if (entry->keeps_place) entry->place = load_place(settings.label);
  entry->hooks.on_window_action = [this, label = settings.label](std::string_view action) {
    window_action(label, action);
  };
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
  WebKitWebView* view =
      new_page_view(context_, related, settings.page, settings.transparent, &entry->hooks);
  entry->view = view;
  fit_to_page(*entry);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_application_add_window(app, window);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), entry.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), entry.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), entry.get());
  g_signal_connect_swapped(window, "unmap", G_CALLBACK(+[](Window* w) { flush_place(*w); }),
                           entry.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), entry.get());
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(leave_outside), nullptr);
  // The sampler asks on its own thread, once a second.
  g_signal_connect_swapped(window, "notify::is-active", G_CALLBACK(on_active), this);
  if (settings.transparent) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), entry.get());
    g_signal_connect_swapped(gtk_widget_get_screen(GTK_WIDGET(window)), "composited-changed",
                             G_CALLBACK(+[](gpointer p) { apply_shape(*static_cast<Window*>(p)); }),
                             entry.get());
  }
  if (windows_.empty())
    g_signal_connect_swapped(gtk_widget_get_screen(GTK_WIDGET(window)), "notify::resolution",
                             G_CALLBACK(on_resolution), this);
  // Realized now so that focus requests have a window to take a server time from.
  gtk_widget_realize(GTK_WIDGET(window));
  // Without a system frame nothing else lets the user resize it by its edges.
  if (settings.resizable) make_edges(*entry);
  windows_[settings.label] = std::move(entry);
}

// Counted afresh from every window, so that none destroyed while it had the
// focus leaves it counted.
void GtkShell::on_active(GtkShell* shell) {
  int focused = 0;
  for (const auto& [label, w] : shell->windows_) focused += gtk_window_is_active(w->window) ? 1 : 0;
  shell->focused_windows_ = focused;
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  bool close = !w->shell->allow_close_ || w->shell->allow_close_(w->label);
  return close ? FALSE : TRUE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  flush_place(*w);
  w->shell->windows_.erase(w->label);
}

// A window hidden, or the process quitting, right after a move must not lose
// the move to the pending timer.
void GtkShell::flush_place(Window& w) {
  if (!w.save_timer) return;
  g_source_remove(w.save_timer);
  w.save_timer = 0;
  keep_place(w);
}

gboolean GtkShell::on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  static_cast<Window*>(data)->last_press = event->time;
  return FALSE;
}

void GtkShell::make_edges(Window& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  GdkWindowAttr attributes{};
  attributes.wclass = GDK_INPUT_ONLY;
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.width = attributes.height = 1;
  attributes.event_mask = GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK;
  for (GdkWindow*& strip : w.edges) {
    strip = gdk_window_new(gtk_widget_get_window(widget), &attributes, 0);
    // Their events go to the window's widget, where the handlers below take them.
    gtk_widget_register_window(widget, strip);
  }
  g_signal_connect(widget, "size-allocate", G_CALLBACK(on_allocate), &w);
  g_signal_connect_after(
      widget, "map",
      G_CALLBACK(+[](GtkWidget*, gpointer p) { raise_edges(*static_cast<Window*>(p)); }), &w);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_edge_press), &w);
  g_signal_connect(widget, "motion-notify-event", G_CALLBACK(on_edge_motion), &w);
}

void GtkShell::on_allocate(GtkWidget*, GdkRectangle* size, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const int b = kResizeBorder;
  const std::array<GdkRectangle, 4> places{{
      {0, 0, size->width, b},
      {0, size->height - b, size->width, b},
      {0, 0, b, size->height},
      {size->width - b, 0, b, size->height},
  }};
  const bool resizable = !maximized(w->window);
  for (std::size_t i = 0; i < w->edges.size(); ++i) {
    GdkWindow* strip = w->edges[i];
    if (!resizable) {
      gdk_window_hide(strip);
      continue;
    }
    gdk_window_move_resize(strip, places[i].x, places[i].y, places[i].width, places[i].height);
    gdk_window_show(strip);
  }
  raise_edges(*w);
}

// Above the page's own window, which showing it raises.
void GtkShell::raise_edges(Window& w) {
  for (GdkWindow* strip : w.edges) gdk_window_raise(strip);
}

std::optional<GdkWindowEdge> GtkShell::edge_at(Window& w, GdkWindow* strip, double x, double y) {
  if (std::find(w.edges.begin(), w.edges.end(), strip) == w.edges.end()) return std::nullopt;
  int left = 0, top = 0;
  gdk_window_get_position(strip, &left, &top);
  GtkWidget* widget = GTK_WIDGET(w.window);
  return resize_edge(left + x, top + y, gtk_widget_get_allocated_width(widget),
                     gtk_widget_get_allocated_height(widget));
}

gboolean GtkShell::on_edge_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const auto edge = edge_at(*w, event->window, event->x, event->y);
  if (!edge || event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
  gtk_window_begin_resize_drag(w->window, *edge, event->button, static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

gboolean GtkShell::on_edge_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const auto edge = edge_at(*w, event->window, event->x, event->y);
  if (!edge) return FALSE;
  // Each strip shows the cursor of the edge or corner under the pointer.
  GdkCursor* cursor =
      gdk_cursor_new_from_name(gdk_window_get_display(event->window), resize_cursor_name(*edge));
  gdk_window_set_cursor(event->window, cursor);
  if (cursor) g_object_unref(cursor);
  return TRUE;
}

gboolean GtkShell::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->keeps_place || !gtk_widget_get_mapped(GTK_WIDGET(w->window)) || maximized(w->window))
    return FALSE;
  Place now;
  gtk_window_get_position(w->window, &now.x, &now.y);
  gtk_window_get_size(w->window, &now.width, &now.height);
  if (w->place == now) return FALSE;
  w->place = now;
  if (w->save_timer) g_source_remove(w->save_timer);
  w->save_timer = g_timeout_add_seconds(
      kPlaceSaveSeconds,
      [](gpointer p) {
        auto* self = static_cast<Window*>(p);
        self->save_timer = 0;
        keep_place(*self);
        return G_SOURCE_REMOVE;
      },
      w);
  return FALSE;
}

void GtkShell::keep_place(Window& w) {
  if (w.place) save_place(w.label, *w.place);
}

// Before the window is mapped: the window manager takes a position given
// then as the user's and leaves it there.
void GtkShell::restore_place(Window& w) {
  if (!w.keeps_place || !w.place || gtk_widget_get_visible(GTK_WIDGET(w.window))) return;
  if (reachable(gtk_widget_get_display(GTK_WIDGET(w.window)), *w.place))
    gtk_window_move(w.window, w.place->x, w.place->y);
  gtk_window_resize(w.window, w.place->width, w.place->height);
}

// A user who asked the desktop for larger text gets the pages larger, and
// the windows grow with them: kept at their sizes in pixels, they would cut
// the card and the year view off, and zooming the pages back down to fit
// would take away the larger text the user asked for. Only a window larger
// than the screen's work area is kept within it, where its edges stay in reach.
void GtkShell::fit_to_page(Window& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  const WindowSpec& page = w.settings;
  const double scale = page_scale(gtk_widget_get_screen(widget));
  const auto room = page.resizable ? work_area_size(gtk_widget_get_display(widget)) : std::nullopt;
  const Size size = window_size(page.size, scale, room);
  gtk_window_set_default_size(w.window, size.width, size.height);
  GdkGeometry geometry{};
  unsigned hints = 0;
  if (page.minimum) {
    const Size minimum = window_size(*page.minimum, scale, room);
    geometry.min_width = minimum.width;
    geometry.min_height = minimum.height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  // Without the user-position mark window managers (openbox) pull a new
  // window wholly onto the screen, moving the card off its place.
  if (page.placed_by_app) hints |= GDK_HINT_USER_POS;
  if (hints)
    gtk_window_set_geometry_hints(w.window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  // A window that cannot be resized takes its child's request as its size.
  if (!page.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), size.width, size.height);
}

// The desktop's text scale changed while running: the pages are drawn anew
// at it, and the windows follow, the card's outline with them.
void GtkShell::on_resolution(GtkShell* shell) {
  for (auto& [label, w] : shell->windows_) {
    fit_to_page(*w);
    if (w->outline) on_load(w->view, WEBKIT_LOAD_FINISHED, w.get());
  }
}

void GtkShell::on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* w = static_cast<Window*>(data);
  request_outline(view, [shell = w->shell, label = w->label](std::optional<Outline> outline) {
    Window* found = shell->find(label);
    if (!found) return;
    found->outline = outline;
    apply_shape(*found);
  });
}

// Without a compositor the see-through margin would cover what lies behind
// it with black; cut to the page's outline, the window shows only that, and
// clicks on the margin reach the windows below.
void GtkShell::apply_shape(Window& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  cairo_region_t* region = nullptr;
  if (w.outline && !gdk_screen_is_composited(gtk_widget_get_screen(widget)))
    region = rounded_region(w.outline->x, w.outline->y, w.outline->width, w.outline->height,
                            w.outline->radius);
  gtk_widget_shape_combine_region(widget, region);
  gtk_widget_input_shape_combine_region(widget, region);
  if (region) cairo_region_destroy(region);
}

void GtkShell::window_action(std::string_view label, std::string_view action) {
  Window* w = find(label);
  if (!w) return;
  if (action == "minimize") {
    gtk_window_iconify(w->window);
  } else if (action == "hide") {
    gtk_widget_hide(GTK_WIDGET(w->window));
  } else if (action == "drag") {
    GdkDevice* pointer = pointer_device(gtk_widget_get_display(GTK_WIDGET(w->window)));
    if (!pointer) return;
    GdkModifierType state{};
    gdk_device_get_state(pointer, gtk_widget_get_window(GTK_WIDGET(w->window)), nullptr, &state);
    // The message comes after the press; a button already let go would leave
    // the window stuck to the pointer until the next click.
    if (!(state & GDK_BUTTON1_MASK)) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w->window, GDK_BUTTON_PRIMARY, x, y, w->last_press);
  }
}

GtkShell::Window* GtkShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool GtkShell::has_window(std::string_view label) {
  return on_window(label, [](Window&) { return true; });
}

std::optional<bool> GtkShell::is_visible(std::string_view label) {
  return on_window(label, [](Window& w) {
    return std::optional<bool>(gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE);
  });
}

std::optional<bool> GtkShell::is_minimized(std::string_view label) {
  return on_window(label, [](Window& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    return std::optional<bool>(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED));
  });
}

bool GtkShell::show(std::string_view label) {
  return on_window(label, [](Window& w) {
    restore_place(w);
    gtk_widget_show(GTK_WIDGET(w.window));
    return true;
  });
}

bool GtkShell::hide(std::string_view label) {
  return on_window(label, [](Window& w) {
    gtk_widget_hide(GTK_WIDGET(w.window));
    return true;
  });
}

bool GtkShell::unminimize(std::string_view label) {
  return on_window(label, [](Window& w) {
    gtk_window_deiconify(w.window);
    return true;
  });
}

bool GtkShell::focus(std::string_view label) {
  return on_window(label, [](Window& w) {
    // A request without a time stamp loses to the window manager's
    // focus-stealing prevention when the shortcut, not a click, asks.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    guint32 now = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(w.window, now);
    return true;
  });
}

bool GtkShell::focus_web_view(std::string_view label) {
  return on_window(label, [](Window& w) {
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return true;
  });
}

std::optional<Size> GtkShell::outer_size(std::string_view label) {
  return on_window(label, [](Window& w) {
    gint width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    return std::optional<Size>(Size{width * scale, height * scale});
  });
}

bool GtkShell::move(std::string_view label, Point top_left) {
  return on_window(label, [top_left](Window& w) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    if (is_layer_surface(w.window))
      place_layer_surface(w.window, top_left.x / scale, top_left.y / scale);
    else
      gtk_window_move(w.window, top_left.x / scale, top_left.y / scale);
    return true;
  });
}

std::optional<Point> GtkShell::cursor_position() {
  return dispatch([]() -> std::optional<Point> {
    GdkDevice* pointer = pointer_device(gdk_display_get_default());
    if (!pointer) return std::nullopt;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    return Point{x * scale, y * scale};
  });
}

Monitor GtkShell::describe(GdkMonitor* monitor) {
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  GdkRectangle bounds{};
  gdk_monitor_get_geometry(monitor, &bounds);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // The card is drawn at the text scale too, so its place is reckoned with it.
  const double drawn = page_scale(gdk_display_get_default_screen(gdk_monitor_get_display(monitor)));
  Monitor described{scaled(work, scale), scale * drawn, scaled(bounds, scale)};
  // Where the window manager publishes no work area GDK reports the whole
  // monitor, panels and all.
  if (GDK_IS_X11_DISPLAY(gdk_monitor_get_display(monitor))) {
    if (auto work = work_area_without_docks(described.bounds)) described.work_area = *work;
  }
  return described;
}

std::optional<Monitor> GtkShell::monitor_at(Point p) {
  return dispatch([p]() -> std::optional<Monitor> {
    GdkDisplay* display = gdk_display_get_default();
    int count = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle geometry{};
      gdk_monitor_get_geometry(monitor, &geometry);
      if (contains(scaled(geometry, gdk_monitor_get_scale_factor(monitor)), p))
        return describe(monitor);
    }
    return std::nullopt;
  });
}

std::optional<Monitor> GtkShell::primary_monitor() {
  return dispatch([]() -> std::optional<Monitor> {
    GdkMonitor* monitor = main_monitor(gdk_display_get_default());
    return monitor ? std::optional(describe(monitor)) : std::nullopt;
  });
}

std::expected<void, std::string> GtkShell::create_tray(TraySpec settings) {
  return dispatch([&]() -> std::expected<void, std::string> {
    if (tray_) return std::unexpected("the tray icon exists already");
    auto tray = Tray::create(std::move(settings), tray_icon_);
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
  });
}

bool GtkShell::set_tray_tooltip(std::string_view id, std::string_view text) {
  return dispatch([&] {
    if (!tray_ || tray_->id() != id) return false;
    tray_->set_tooltip(text);
    return true;
  });
}

std::optional<bool> GtkShell::menu_item_checked(std::string_view id) {
  return dispatch([&] { return tray_ ? tray_->checked(id) : std::nullopt; });
}

bool GtkShell::set_tray_menu(std::string_view id, std::vector<MenuItem> menu) {
  return dispatch([&] {
    if (!tray_ || tray_->id() != id) return false;
    tray_->set_menu(std::move(menu));
    return true;
  });
}

bool GtkShell::emit_all(std::string_view event, std::string_view payload_json) {
  return dispatch([&] {
    for (auto& [label, w] : windows_) offer_event(w->view, event, payload_json);
    return !windows_.empty();
  });
}

bool GtkShell::emit_to(std::string_view label, std::string_view event,
                       std::string_view payload_json) {
  return on_window(label, [&](Window& w) {
    emit_event(w.view, event, payload_json);
    return true;
  });
}

std::optional<std::filesystem::path> GtkShell::choose_save_file(std::string_view suggested_name) {
  return dispatch([&] {
    Window* main = find(kMainWindow);
    GtkWindow* parent =
        main && gtk_widget_get_visible(GTK_WIDGET(main->window)) ? main->window : nullptr;
    return run_save_dialog(parent, suggested_name);
  });
}

// In the year view's web process, when there is one: a process of its own
// would take longer to start than the picture takes to draw.
std::expected<std::string, std::string> GtkShell::render_year_picture(
    std::string_view picture_json) {
  return dispatch([&] {
    if (!context_) context_ = new_page_context();
    Window* main = find(kMainWindow);
    return draw_year_picture(context_, main ? main->view : nullptr, picture_json);
  });
}

void GtkShell::exit(int status) {
  dispatch([&] {
    if (on_exit_) on_exit_(status);
  });
}

}  // namespace ostrel
