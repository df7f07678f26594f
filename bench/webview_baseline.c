/* The floor that any GTK + WebKitGTK application pays: one window, one web
 * view, one empty page. The shell benchmarks run it beside Ostrel.
 *
 *   webview_baseline             the window stays hidden (memory and CPU at rest)
 *   webview_baseline --show      the window is shown at once (launch time)
 *   webview_baseline --shortcut  hidden; each release of Ctrl+Shift+Q shows or
 *                                hides it (the show path's floor)
 *
 * "loaded" on standard output means the page has finished loading.
 */
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* const title = "webview baseline";
static const char* const page = "<!doctype html><title>baseline</title>";

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  puts("loaded");
  fflush(stdout);
}

static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent* event, gpointer window) {
  (void)event;
  XEvent* x = native;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  /* While the grab is active every key comes here; only Q's release toggles. */
  if (x->type != KeyRelease || x->xkey.keycode != XKeysymToKeycode(display, XK_q))
    return GDK_FILTER_CONTINUE;
  if (gtk_widget_get_visible(window))
    gtk_widget_hide(window);
  else
    gtk_window_present(window);
  /* Nothing else may wake the loop to send the request. */
  gdk_display_flush(gdk_display_get_default());
  return GDK_FILTER_REMOVE;
}

/* Not owner_events: with our own window focused the keys would otherwise
 * reach GDK as XInput2 events, which the filter never sees. */
static void grab_shortcut(GtkWidget* window) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window root = DefaultRootWindow(display);
  XGrabKey(display, XKeysymToKeycode(display, XK_q), ControlMask | ShiftMask, root, False,
           GrabModeAsync, GrabModeAsync);
  gdk_window_add_filter(NULL, on_x_event, window);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* mode = argc > 1 ? argv[1] : "";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 440, 330);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, NULL);
  if (strcmp(mode, "--show") == 0) gtk_widget_show(window);
  if (strcmp(mode, "--shortcut") == 0) grab_shortcut(window);
  gtk_main();
  return 0;
}
