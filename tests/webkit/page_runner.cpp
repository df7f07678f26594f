// One of the app's own pages in a WebKitGTK view, served through the real
// scheme, policy and bridge script, with commands answered from a fixture.
//
//   page_runner '{"page": "log.html", "width": 440, "height": 330,
//                 "transparent": true, "now": "2026-03-14T12:00:00",
//                 "answers": {"days": {"value": {}}, "set_rating": {"error": "disk full"}}}'
//
// Prints {"ready": true} once the page has loaded, then reads one request per
// line on standard input and prints one JSON line in answer to each:
//   {"run": "<body of an async function>"}  → {"value": ...} or {"error": "..."}
//   {"emit": "days-changed", "payload": ...} → {"value": null}
//   {"answer": "days", "value": ...} or {"answer": "days", "error": "..."}
//   {"calls": true} → {"value": {"commands": [{"name", "args"}...], "window": [...]}}
// A command without an answer in the fixture is refused with "no answer for NAME".
#include <gtk/gtk.h>

#include <cstdio>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "assets.h"
#include "web_view.h"

namespace {

using nlohmann::json;

constexpr const char* kTitle = "Ostrel pages";

// Runs before the bridge and the page: a fixed "today" that leaves timers
// running, and the page's uncaught errors kept for the test to read.
constexpr const char* kInstrumentScript = R"JS(
(() => {
  const now = __NOW__;
  const RealDate = Date;
  const fixed = new RealDate(now).getTime();
  function FixedDate(...args) {
    if (!new.target) return new RealDate(fixed).toString();
    return args.length ? new RealDate(...args) : new RealDate(fixed);
  }
  FixedDate.prototype = RealDate.prototype;
  FixedDate.now = () => fixed;
  FixedDate.parse = RealDate.parse;
  FixedDate.UTC = RealDate.UTC;
  if (now) window.Date = FixedDate;
  const errors = [];
  Object.defineProperty(window, '__ostrelErrors', { value: errors });
  window.addEventListener('error', (e) => errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => errors.push(String(e.reason)));
})();
)JS";

struct Runner {
  json answers;
  json commands = json::array();
  json window_actions = json::array();
  ostrel::PageHooks hooks;
  WebKitWebView* view = nullptr;
  bool committed = false;
  bool ready = false;
};

void print_line(const json& line) {
  std::string text = line.dump();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::expected<std::string, std::string> answer_command(Runner& runner, std::string_view name,
                                                       std::string_view args) {
  runner.commands.push_back({{"name", name}, {"args", json::parse(args, nullptr, false, true)}});
  auto it = runner.answers.find(name);
  if (it == runner.answers.end()) return std::unexpected("no answer for " + std::string(name));
  if (it->contains("error")) return std::unexpected((*it)["error"].get<std::string>());
  return it->value("value", json()).dump();
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    print_line({{"error", error ? error->message : "the script failed"}});
    g_clear_error(&error);
    return;
  }
  char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  print_line({{"value", text ? json::parse(text, nullptr, false) : json()}});
  g_free(text);
  g_object_unref(value);
}

void run_script(Runner& runner, const std::string& body) {
  webkit_web_view_call_async_javascript_function(runner.view, body.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_script_done, nullptr);
}

void handle_request(Runner& runner, const json& request) {
  if (request.contains("run")) return run_script(runner, request["run"].get<std::string>());
  if (request.contains("emit")) {
    std::string payload = request.value("payload", json()).dump();
    ostrel::emit_event(runner.view, request["emit"].get<std::string>(), payload);
    return print_line({{"value", nullptr}});
  }
  if (request.contains("answer")) {
    json answer = request;
    answer.erase("answer");
    runner.answers[request["answer"].get<std::string>()] = answer;
    return print_line({{"value", nullptr}});
  }
  if (request.contains("calls"))
    return print_line(
        {{"value", {{"commands", runner.commands}, {"window", runner.window_actions}}}});
  print_line({{"error", "unknown request"}});
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  gchar* line = nullptr;
  GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (line) {
    json request = json::parse(line, nullptr, false);
    if (request.is_object())
      handle_request(*static_cast<Runner*>(data), request);
    else
      print_line({{"error", "not a JSON object"}});
    g_free(line);
  }
  return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* runner = static_cast<Runner*>(data);
  // The first load is abandoned before it commits; only the second counts.
  if (event == WEBKIT_LOAD_COMMITTED) runner->committed = true;
  if (event != WEBKIT_LOAD_FINISHED || !runner->committed || runner->ready) return;
  runner->ready = true;
  print_line({{"ready", true}});
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, runner);
  g_io_channel_unref(input);
}

void on_crash(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
  print_line({{"error", "the web process ended"}});
  std::exit(1);
}

// The page loads once more after this, so that the script runs before the
// page's first module.
void add_instrument_script(WebKitWebView* view, const std::string& now) {
  std::string source = kInstrumentScript;
  source.replace(source.find("__NOW__"), 7, json(now).dump());
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

GtkWindow* new_window(const json& config) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, kTitle);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  if (config.value("transparent", false)) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))))
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "usage: page_runner CONFIG_JSON (with a display)\n");
    return 2;
  }
  json config = json::parse(argv[1], nullptr, false);
  if (!config.is_object()) {
    std::fprintf(stderr, "page_runner: the configuration is not a JSON object\n");
    return 2;
  }
  auto* runner = new Runner;  // lives until the process ends
  runner->answers = config.value("answers", json::object());
  runner->hooks.on_command = [runner](std::string_view name, std::string_view args) {
    return answer_command(*runner, name, args);
  };
  runner->hooks.on_window_action = [runner](std::string_view action) {
    runner->window_actions.push_back(action);
  };

  WebKitWebContext* context = webkit_web_context_new();
  ostrel::register_page_origin(context);
  std::string page = config.value("page", "index.html");
  runner->view = ostrel::new_page_view(context, nullptr, page, config.value("transparent", false),
                                       &runner->hooks);
  g_signal_connect(runner->view, "load-changed", G_CALLBACK(on_load_changed), runner);
  add_instrument_script(runner->view, config.value("now", ""));
  webkit_web_view_load_uri(runner->view, ostrel::assets::page_uri(page).c_str());
  g_signal_connect(runner->view, "web-process-terminated", G_CALLBACK(on_crash), nullptr);

  GtkWindow* window = new_window(config);
  gtk_widget_set_size_request(GTK_WIDGET(runner->view), config.value("width", 1120),
                              config.value("height", 760));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(runner->view));
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();
  return 0;
}
