#include "year_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "display.h"
#include "platform/picture.h"
#include "platform/shell.h"
#include "web_view.h"

namespace ostrel {
namespace {

constexpr std::string_view kPage = "picture.html";
// Device pixels per pixel of the page, so the picture stays sharp on screens
// that show two pixels for one.
constexpr double kPictureScale = 2.0;
// The view's width in the page's pixels: narrower than the picture, which
// lays itself out at its own width whatever the view's, and wider than the
// year view's narrow layout, which the picture never takes.
constexpr int kViewWidth = 1000;
constexpr int kViewHeight = 600;
// A page that has not said it is drawn by then never will.
constexpr guint kPatienceMs = 20000;
constexpr const char* kTimedOut = "the picture was not drawn in time";
constexpr const char* kNoSnapshot = "the web engine gave no picture: ";
constexpr const char* kNoPng = "the picture could not be encoded as PNG";
constexpr const char* kPngCompression = "1";

using Result = std::expected<std::string, std::string>;

// The page's box in pixels of the picture; the snapshot holds the whole
// document, which may reach past it.
struct PixelSize {
  int width = 0;
  int height = 0;
};

// What one drawing waits for; the page's hooks keep it alive as long as the
// view may still call them.
struct Drawing {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::string data;
  WebKitWebView* view = nullptr;  // none once the drawing is over
  guint timer = 0;
  PixelSize box;
  std::optional<Result> result;

  ~Drawing() { g_main_loop_unref(loop); }

  void finish(Result answer) {
    if (result) return;
    result = std::move(answer);
    g_main_loop_quit(loop);
  }
};

// The picture has no see-through parts, so it is written as RGB, with the
// fastest compression zlib has: encoding took most of a picture's time at
// cairo's default, and a year, mostly flat ground, still packs to a few
// hundred KB (about a quarter more than at the default).
Result png_of(cairo_surface_t* shot, PixelSize box) {
  double x_scale = 1;
  double y_scale = 1;
  cairo_surface_get_device_scale(shot, &x_scale, &y_scale);
  if (cairo_surface_get_type(shot) == CAIRO_SURFACE_TYPE_IMAGE) {
    box.width = std::min(box.width, cairo_image_surface_get_width(shot));
    box.height = std::min(box.height, cairo_image_surface_get_height(shot));
  }
  if (box.width <= 0 || box.height <= 0) return std::unexpected(kNoPng);
  cairo_surface_t* opaque = cairo_image_surface_create(CAIRO_FORMAT_RGB24, box.width, box.height);
  cairo_surface_set_device_scale(opaque, x_scale, y_scale);
  cairo_t* cr = cairo_create(opaque);
  cairo_set_source_surface(cr, shot, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  GdkPixbuf* pixels = gdk_pixbuf_get_from_surface(opaque, 0, 0, box.width, box.height);
  cairo_surface_destroy(opaque);
  if (!pixels) return std::unexpected(kNoPng);
  gchar* buffer = nullptr;
  gsize size = 0;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixels, &buffer, &size, "png", nullptr,
                                                   "compression", kPngCompression, nullptr);
  g_object_unref(pixels);
  if (!saved) return std::unexpected(kNoPng);
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// The whole document, not the view's window onto it: the page is taller than
// any view would be.
void take_snapshot(WebKitWebView* view, std::shared_ptr<Drawing> drawing) {
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Drawing>> owner(static_cast<std::shared_ptr<Drawing>*>(data));
        Drawing& drawing = **owner;
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          drawing.finish(std::unexpected(std::string(kNoSnapshot) +
                                         (error ? error->message : "no reason given")));
          g_clear_error(&error);
          return;
        }
        drawing.finish(png_of(surface, drawing.box));
        cairo_surface_destroy(surface);
      },
      new std::shared_ptr<Drawing>(std::move(drawing)));
}

// The page's size in its own pixels, as the picture's; nullopt when the
// page gave none.
std::optional<PixelSize> picture_size(std::string_view args_json) {
  const auto args = nlohmann::json::parse(args_json, nullptr, false);
  if (!args.is_object()) return std::nullopt;
  const auto width = args.find("width");
  const auto height = args.find("height");
  if (width == args.end() || height == args.end() || !width->is_number() || !height->is_number())
    return std::nullopt;
  return PixelSize{static_cast<int>(std::ceil(width->get<double>() * kPictureScale)),
                   static_cast<int>(std::ceil(height->get<double>() * kPictureScale))};
}

std::string failure_text(std::string_view args_json) {
  const auto args = nlohmann::json::parse(args_json, nullptr, false);
  if (args.is_object() && args.contains("error") && args["error"].is_string())
    return "the picture could not be drawn: " + args["error"].get<std::string>();
  return "the picture could not be drawn";
}

// The page may ask for its data, say it is drawn, or say why it cannot be;
// nothing else of the diary is within its reach.
PageHooks* new_hooks(std::shared_ptr<Drawing> drawing) {
  auto* hooks = new PageHooks;
  hooks->on_command = [drawing](std::string_view name, std::string_view args_json) -> Result {
    if (name == "picture") return drawing->data;
    if (name == "picture_drawn") {
      const auto size = picture_size(args_json);
      if (!size) return std::unexpected(std::string("The picture's size is missing."));
      drawing->box = *size;
      if (drawing->view) take_snapshot(drawing->view, drawing);
      return std::string(kNullPayload);
    }
    if (name == "picture_failed") {
      drawing->finish(std::unexpected(failure_text(args_json)));
      return std::string(kNullPayload);
    }
    return std::unexpected("The picture has no command called \"" + std::string(name) + "\".");
  };
  hooks->on_window_action = [](std::string_view) {};
  return hooks;
}

// WebKitGTK draws a page's pixel as page_scale view pixels, and GDK a view
// pixel as the window's scale factor in device pixels; the zoom makes up
// the rest of the picture's scale.
double zoom_for(GtkWidget* window) {
  const double device = gtk_widget_get_scale_factor(window);
  return kPictureScale / (page_scale(gtk_widget_get_screen(window)) * device);
}

}  // namespace

Result draw_year_picture(WebKitWebContext* context, WebKitWebView* related,
                         std::string_view picture_json) {
  auto drawing = std::make_shared<Drawing>();
  drawing->data = std::string(picture_json);
  PageHooks* hooks = new_hooks(drawing);

  GtkWidget* window = gtk_offscreen_window_new();
  const double zoom = zoom_for(window);
  WebKitWebView* view = new_page_view(context, related, kPage, false, hooks);
  drawing->view = view;
  // The hooks go with the view, which may outlive the window for a while.
  g_object_weak_ref(
      G_OBJECT(view), [](gpointer data, GObject*) { delete static_cast<PageHooks*>(data); }, hooks);
  webkit_web_view_set_zoom_level(view, zoom);
  const double view_pixels = zoom * page_scale(gtk_widget_get_screen(window));
  gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(kViewWidth * view_pixels),
                              static_cast<int>(kViewHeight * view_pixels));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  drawing->timer = g_timeout_add(
      kPatienceMs,
      [](gpointer data) {
        auto* waiting = static_cast<Drawing*>(data);
        waiting->timer = 0;
        waiting->finish(std::unexpected(kTimedOut));
        return G_SOURCE_REMOVE;
      },
      drawing.get());
  g_main_loop_run(drawing->loop);
  if (drawing->timer) g_source_remove(drawing->timer);
  drawing->view = nullptr;
  gtk_widget_destroy(window);
  return std::move(*drawing->result);
}

Result render_year_picture_alone(std::string_view picture_json) {
  if (auto opened = open_display(); !opened) return std::unexpected(opened.error());
  // One context for the process: a second picture reuses its web process.
  static WebKitWebContext* const context = new_page_context();
  return draw_year_picture(context, nullptr, picture_json);
}

}  // namespace ostrel
