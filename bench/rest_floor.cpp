// The floor of Ostrel at rest: what any program pays that shows Ostrel's two
// pages and samples the desktop once a second, with nothing of Ostrel's own
// (no store, no tray, no events, no single-instance bus name).
//
//   rest_floor [DAYS_JSON]
//
// Both pages are loaded as Ostrel loads them (its scheme, policy, bridge and
// web context, the card's view sharing the year view's web process) into two
// windows that stay hidden. The pages' commands are answered with the text of
// DAYS_JSON for "days" and null for every other one. A thread does what the
// sampler asks of the desktop every second of an idle user: the idle time,
// and while the user counts as present the foreground window's process and
// its executable. "loaded" on standard output means both pages have loaded.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/x11/x11_desktop.h"
#include "web_view.h"

namespace {

using ostrel::PageHooks;

struct Page {
  const char* name;
  int width;
  int height;
  bool transparent;
};
// The sizes and kinds of Ostrel's two windows.
constexpr Page kPages[] = {{"index.html", 1120, 760, false}, {"log.html", 440, 330, true}};
constexpr auto kTick = std::chrono::seconds(1);

int pages_loading = std::size(kPages);

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || --pages_loading != 0) return;
  std::puts("loaded");
  std::fflush(stdout);
}

GtkWidget* hidden_window(const Page& page, WebKitWebView* view) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_default_size(window, page.width, page.height);
  if (page.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))))
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    gtk_widget_set_size_request(GTK_WIDGET(view), page.width, page.height);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(GTK_WIDGET(window));
  return GTK_WIDGET(window);
}

// The desktop questions of an idle tick, in the sampler's order.
[[noreturn]] void sample(std::unique_ptr<ostrel::Desktop> desktop) {
  for (;;) {
    std::this_thread::sleep_for(kTick);
    const auto idle = desktop->idle_ms();
    if (idle && *idle >= ostrel::kIdleThresholdMs) continue;
    const auto pid = desktop->foreground_pid();
    if (pid && *pid != 0 && *pid != desktop->own_pid()) (void)desktop->image_path(*pid);
  }
}

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "rest_floor: no display\n");
    return 2;
  }
  static std::string days = argc > 1 ? read_text(argv[1]) : std::string();
  if (days.empty()) days = "{}";
  static PageHooks hooks;
  hooks.on_command = [](std::string_view name,
                        std::string_view) -> std::expected<std::string, std::string> {
    return name == "days" ? days : std::string("null");
  };
  hooks.on_window_action = [](std::string_view) {};

  auto desktop = ostrel::x11::open_x11_desktop(ostrel::x11::CaptureMethod::best);
  if (!desktop) {
    std::fprintf(stderr, "rest_floor: the X display cannot be opened\n");
    return 2;
  }

  WebKitWebContext* context = ostrel::new_page_context();
  WebKitWebView* first = nullptr;
  for (const Page& page : kPages) {
    WebKitWebView* view =
        ostrel::new_page_view(context, first, page.name, page.transparent, &hooks);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    hidden_window(page, view);
    if (!first) first = view;
  }
  std::thread(sample, std::move(desktop)).detach();
  gtk_main();
  return 0;
}
