#include "web_view.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "assets.h"
#include "platform/shell.h"

namespace ostrel {
namespace {

constexpr const char* kMessagePort = "ostrel";
constexpr const char* kBridgeScript = "/com/ostrel/app/shell/bridge.js";
constexpr const char* kRefusedOrigin = "refused: the page is not one of Ostrel's";
constexpr const char* kMalformedMessage = "refused: malformed message";
// Set to any value to get the inspector and the page's console on stdout.
constexpr const char* kInspectorVariable = "OSTREL_WEB_INSPECTOR";
// The resolution at which WebKitGTK draws a page's pixel as one of the view's.
constexpr double kUnscaledDpi = 96;
// WebKit measures each web process's memory every 30 s by walking its whole
// memory map, the largest wake-up left while Ostrel sits in the tray. Two
// small local pages never grow quickly, so every five minutes is plenty.
constexpr double kMemoryCheckSeconds = 300;

constinit PageContextHook page_context_hook = nullptr;

struct BytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using Bytes = std::unique_ptr<GBytes, BytesUnref>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

Bytes lookup_resource(const std::string& path) {
  return Bytes(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
}

void refuse_request(WebKitURISchemeRequest* request, const char* uri) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page asset at %s", uri);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = assets::asset_resource(uri);
  Bytes bytes = path ? lookup_resource(*path) : nullptr;
  if (!bytes) return refuse_request(request, uri);

  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes.get());
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes.get())));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  std::string type(assets::mime_type(*path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The type above steers the engine; the header lets the page see it too.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(assets::kContentSecurityPolicy).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::string property_text(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) text = GText(jsc_value_to_string(value)).get();
  if (value) g_object_unref(value);
  return text;
}

void reply_text(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& text) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

// What the page in a view has told the shell about the events sent to every
// page: which ones it listens for, and which payload of each it has taken in
// already. Both are gone with the document that said so.
class PageEvents {
 public:
  void listen(std::string event) { listened_.insert(std::move(event)); }

  // An empty or unreadable payload takes the answer back.
  void answered(std::string event, std::string_view payload_json) {
    auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (payload_json.empty() || payload.is_discarded())
      answered_.erase(event);
    else
      answered_.insert_or_assign(std::move(event), std::move(payload));
  }

  // Whether the page would do anything with the event; a payload that goes
  // to the page is news to it until it answers again.
  bool wants(const std::string& event, std::string_view payload_json) {
    if (!listened_.contains(event)) return false;
    const auto answer = answered_.find(event);
    if (answer == answered_.end()) return true;
    if (answer->second == nlohmann::json::parse(payload_json, nullptr, false)) return false;
    answered_.erase(answer);
    return true;
  }

  void forget() {
    listened_.clear();
    answered_.clear();
  }

 private:
  std::set<std::string, std::less<>> listened_;
  std::map<std::string, nlohmann::json, std::less<>> answered_;
};

struct ViewHooks {
  WebKitWebView* view;
  PageHooks* hooks;
  PageEvents events;
};

constexpr const char* kViewHooksKey = "ostrel-view-hooks";

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* target = static_cast<ViewHooks*>(data);
  const char* uri = webkit_web_view_get_uri(target->view);
  if (!uri || !assets::is_own_origin(uri)) {
    webkit_script_message_reply_return_error_message(reply, kRefusedOrigin);
    return TRUE;
  }
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, kMalformedMessage);
    return TRUE;
  }
  std::string kind = property_text(message, "kind");
  if (kind == "invoke" && target->hooks->on_command) {
    auto answer =
        target->hooks->on_command(property_text(message, "name"), property_text(message, "args"));
    if (answer)
      reply_text(reply, message, *answer);
    else
      webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
  } else if (kind == "window") {
    target->hooks->on_window_action(property_text(message, "action"));
    reply_text(reply, message, std::string(kNullPayload));
  } else if (kind == "listen") {
    target->events.listen(property_text(message, "event"));
    reply_text(reply, message, std::string(kNullPayload));
  } else if (kind == "answered") {
    target->events.answered(property_text(message, "event"), property_text(message, "payload"));
    reply_text(reply, message, std::string(kNullPayload));
  } else {
    webkit_script_message_reply_return_error_message(reply, kMalformedMessage);
  }
  return TRUE;
}

const char* requested_uri(WebKitPolicyDecision* decision) {
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      if (assets::is_own_origin(requested_uri(decision)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// At the start of a load, before the new document can say anything; a late
// word of the old one costs no more than a delivery the page ignores.
void on_load_start(WebKitWebView*, WebKitLoadEvent event, gpointer target) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<ViewHooks*>(target)->events.forget();
}

// One script text for every event, given the event and its payload as
// arguments: the engine keeps what it compiled for each script text it has
// run, so a text per payload stayed in the web process for good, about
// 2 KiB for each "days-changed".
constexpr const char* kEmitScript =
    "window.__ostrelEmit && window.__ostrelEmit(event, JSON.parse(payload));";

void deliver(WebKitWebView* view, std::string_view event, const std::string& payload_json) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "event", "s", std::string(event).c_str());
  g_variant_dict_insert(&arguments, "payload", "s", payload_json.c_str());
  GVariant* values = g_variant_ref_sink(g_variant_dict_end(&arguments));
  webkit_web_view_call_async_javascript_function(view, kEmitScript, -1, values, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  g_variant_unref(values);
}

// An event without a payload reaches the page with null.
std::string payload_or_null(std::string_view payload_json) {
  return std::string(payload_json.empty() ? kNullPayload : payload_json);
}

gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
  return TRUE;
}

bool inspector_wanted() {
  return std::getenv(kInspectorVariable) != nullptr;
}

// The view is made after its manager, so the caller fills in target->view.
WebKitUserContentManager* new_content_manager(ViewHooks* target) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  Bytes source = lookup_resource(kBridgeScript);
  g_assert(source);  // the build puts it in the bundle
  std::string text(static_cast<const char*>(g_bytes_get_data(source.get(), nullptr)),
                   g_bytes_get_size(source.get()));
  WebKitUserScript* script =
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessagePort,
                                                                         nullptr);
  g_signal_connect_data(
      manager, "script-message-with-reply-received::ostrel", G_CALLBACK(on_message), target,
      [](gpointer p, GClosure*) { delete static_cast<ViewHooks*>(p); }, GConnectFlags{});
  return manager;
}

WebKitSettings* new_settings() {
  bool inspect = inspector_wanted();
  return webkit_settings_new_with_settings(
      "enable-developer-extras", inspect, "enable-write-console-messages-to-stdout", inspect,
      "enable-back-forward-navigation-gestures", FALSE, nullptr);
}

}  // namespace

void register_page_origin(WebKitWebContext* context) {
  std::string scheme(assets::kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WebKitWebContext* new_page_context() {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_origin(context);
  if (page_context_hook) page_context_hook(context);
  return context;
}

void set_page_context_hook(PageContextHook hook) {
  page_context_hook = hook;
}

WebKitWebView* new_page_view(WebKitWebContext* context, WebKitWebView* related,
                             std::string_view page, bool transparent, PageHooks* hooks) {
  auto* target = new ViewHooks{nullptr, hooks, {}};
  WebKitUserContentManager* manager = new_content_manager(target);
  WebKitSettings* settings = new_settings();
  // A related view shares the first one's web process, which halves the
  // memory both pages cost.
  gpointer object =
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                             manager, "settings", settings, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                             manager, "settings", settings, nullptr);
  auto* view = WEBKIT_WEB_VIEW(object);
  target->view = view;
  g_object_unref(manager);
  g_object_unref(settings);

  // The hooks live as long as the view's content manager, which the view keeps.
  g_object_set_data(G_OBJECT(view), kViewHooksKey, target);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_start), target);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (!inspector_wanted())
    g_signal_connect(view, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);
  if (transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  webkit_web_view_load_uri(view, assets::page_uri(page).c_str());
  return view;
}

namespace {

// Layout boxes, not the drawn ones, so that an arrival animation's movement
// does not shift the outline.
constexpr const char* kOutlineScript = R"(
  (() => {
    const e = document.querySelector('[data-window-shape]');
    if (!e) return '';
    let x = 0, y = 0;
    for (let at = e; at; at = at.offsetParent) { x += at.offsetLeft; y += at.offsetTop; }
    const radius = parseFloat(getComputedStyle(e).borderTopLeftRadius) || 0;
    return JSON.stringify([x, y, e.offsetWidth, e.offsetHeight, radius]);
  })()
)";

// The page measures in its own pixels; the view's, at `scale`, are rounded
// outwards so that no edge of the box is cut.
std::optional<Outline> parse_outline(const std::string& text, double scale) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_array() || value.size() != 5) return std::nullopt;
  for (const auto& item : value)
    if (!item.is_number()) return std::nullopt;
  const double x = value[0].get<double>() * scale;
  const double y = value[1].get<double>() * scale;
  const int left = static_cast<int>(std::floor(x));
  const int top = static_cast<int>(std::floor(y));
  const int right = static_cast<int>(std::ceil(x + value[2].get<double>() * scale));
  const int bottom = static_cast<int>(std::ceil(y + value[3].get<double>() * scale));
  return Outline{left, top, right - left, bottom - top, value[4].get<double>() * scale};
}

}  // namespace

double page_scale(GdkScreen* screen) {
  // GDK answers -1 while no resolution is set, and WebKit then draws at 96.
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
  return dpi > 0 ? dpi / kUnscaledDpi : 1.0;
}

void request_outline(WebKitWebView* view, std::function<void(std::optional<Outline>)> done) {
  using Done = std::function<void(std::optional<Outline>)>;
  webkit_web_view_evaluate_javascript(
      view, kOutlineScript, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        std::optional<Outline> outline;
        if (value && jsc_value_is_string(value))
          outline = parse_outline(GText(jsc_value_to_string(value)).get(),
                                  page_scale(gtk_widget_get_screen(GTK_WIDGET(source))));
        if (value) g_object_unref(value);
        (*callback)(outline);
      },
      new Done(std::move(done)));
}

void emit_event(WebKitWebView* view, std::string_view event, std::string_view payload_json) {
  deliver(view, event, payload_or_null(payload_json));
}

bool offer_event(WebKitWebView* view, std::string_view event, std::string_view payload_json) {
  auto* target = static_cast<ViewHooks*>(g_object_get_data(G_OBJECT(view), kViewHooksKey));
  const std::string payload = payload_or_null(payload_json);
  if (target && !target->events.wants(std::string(event), payload)) return false;
  deliver(view, event, payload);
  return true;
}

}  // namespace ostrel
