// A web view that shows one page of the bundle and carries the script bridge.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct PageHooks {
  // A page's command: JSON text of the answer, or the text the page shows.
  std::function<std::expected<std::string, std::string>(std::string_view name,
                                                        std::string_view args_json)>
      on_command;
  // "minimize", "hide" or "drag" for the page's own window.
  std::function<void(std::string_view action)> on_window_action;
};

// Makes the bundle's origin known to the web context. Call once, before the
// first page view.
void register_page_origin(WebKitWebContext* context);

// The web context the pages run in: their origin registered, and WebKit's
// own housekeeping set for two small local pages.
WebKitWebContext* new_page_context();

// Called with each context new_page_context makes, before any page loads in
// it. Only the memory benchmark's build sets one, to load a web process
// extension of its own; set it before the first context is made.
using PageContextHook = void (*)(WebKitWebContext*);
void set_page_context_hook(PageContextHook hook);

// A view of `page` that shares the web process of `related` when given. The
// hooks must outlive the view.
WebKitWebView* new_page_view(WebKitWebContext* context, WebKitWebView* related,
                             std::string_view page, bool transparent, PageHooks* hooks);

// How many of the view's pixels one of the page's pixels takes. WebKitGTK
// draws a page larger by the screen's font resolution over 96 dots per inch,
// so a desktop's text scale (Xft.dpi, GDK_DPI_SCALE) enlarges the whole page,
// not its text alone.
double page_scale(GdkScreen* screen);

// The box of the page's element marked `data-window-shape`, in the view's
// pixels, with the radius of its corners.
struct Outline {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double radius = 0;
};

// Asks the page for its outline; `done` gets nothing when the page marks no
// element or cannot answer. It is called on the main thread, later.
void request_outline(WebKitWebView* view, std::function<void(std::optional<Outline>)> done);

// Hands the event to the page's listeners.
void emit_event(WebKitWebView* view, std::string_view event, std::string_view payload_json);

// The same for an event that goes to every page, which the page gets only
// when it listens for it and has not answered this very payload already
// (`shell.answered`): every word with the engine wakes the page's process
// and the shell's own script engine. Returns whether the page got it.
bool offer_event(WebKitWebView* view, std::string_view event, std::string_view payload_json);

}  // namespace ostrel
