#include "platform/wayland/screenshot_portal.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/portal/request.h"
#include "platform/wayland/session_bus.h"

namespace ostrel::wayland {
namespace {

using Clock = std::chrono::steady_clock;
using portal::kPortalName;
using portal::kPortalPath;
using portal::kRequestInterface;

constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";
// Where xdg-desktop-portal keeps the user's answer to its question whether
// programs may take pictures: "no" under the program's id, which is empty for
// a program outside any sandbox and Ostrel's own where the desktop started it.
constexpr const char* kStoreName = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* kStorePath = "/org/freedesktop/impl/portal/PermissionStore";
constexpr const char* kScreenshotTable = "screenshot";
constexpr const char* kOwnAppId = "com.ostrel.app";
constexpr guint32 kResponseCancelled = 1;
// Asking whether the portal is there may start it, which takes a moment.
constexpr int kProbeTimeoutMs = 5000;
// An open request nobody answers in this time is withdrawn, so that a
// portal that lost it does not stop the pictures for good.
constexpr auto kWithdrawAfter = std::chrono::minutes(10);

// What the portal answered to one request. The signal subscription holds it
// too, since GLib may hand over a queued signal after unsubscribing.
struct Answer {
  bool arrived = false;
  guint32 code = 2;  // "ended in another way" until the portal says
  std::string uri;
};

struct OpenRequest {
  std::string path;
  guint subscription = 0;
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();
  Clock::time_point made = Clock::now();
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* parameters, gpointer data) {
  Answer& answer = **static_cast<std::shared_ptr<Answer>*>(data);
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer.code, &results);
  const char* uri = nullptr;
  if (g_variant_lookup(results, "uri", "&s", &uri)) answer.uri = uri;
  g_variant_unref(results);
  answer.arrived = true;
}

// The local file an answer names; empty for anything else.
std::string local_file(const Answer& answer) {
  gchar* path = g_filename_from_uri(answer.uri.c_str(), nullptr, nullptr);
  std::string file = path ? path : "";
  g_free(path);
  return file;
}

std::optional<Capture> read_picture(const std::string& file) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!pixbuf) return std::nullopt;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  std::optional<Capture> out;
  if (gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && channels >= 3 && width > 0 && height > 0) {
    out.emplace(Capture{std::uint32_t(width), std::uint32_t(height), {}});
    out->bgrx.resize(std::size_t(width) * std::size_t(height) * 4);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const std::size_t stride = std::size_t(gdk_pixbuf_get_rowstride(pixbuf));
    std::uint8_t* dst = out->bgrx.data();
    for (int y = 0; y < height; ++y) {
      const guint8* src = pixels + std::size_t(y) * stride;
      for (int x = 0; x < width; ++x, src += channels, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 0xff;
      }
    }
  }
  g_object_unref(pixbuf);
  return out;
}

// The portal tells a refusal it remembers, and a "Deny" just given, as it
// tells any failure; its store tells them apart.
bool refusal_stored(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kStoreName, kStorePath, kStoreName, "Lookup",
      g_variant_new("(ss)", kScreenshotTable, kScreenshotTable), G_VARIANT_TYPE("(a{sas}v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kProbeTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  GVariant* permissions = g_variant_get_child_value(reply, 0);
  bool refused = false;
  for (const char* app_id : {"", kOwnAppId}) {
    const gchar** answers = nullptr;
    if (!g_variant_lookup(permissions, app_id, "^a&s", &answers)) continue;
    refused = refused || (answers[0] && std::string_view(answers[0]) == "no");
    g_free(answers);
  }
  g_variant_unref(permissions);
  g_variant_unref(reply);
  return refused;
}

bool is_refusal(GDBusConnection* bus, const Answer& answer) {
  if (answer.code == kResponseCancelled) return true;
  return answer.code != portal::kResponseSuccess && refusal_stored(bus);
}

// The picture an answer brings. The file is the portal's copy made for this
// request alone (often in a folder others can read); Ostrel keeps only its
// own reduced picture, so the file goes whatever it holds.
std::optional<Capture> take_picture(const Answer& answer) {
  if (answer.code != portal::kResponseSuccess) return std::nullopt;
  const std::string file = local_file(answer);
  if (file.empty()) return std::nullopt;
  auto picture = read_picture(file);
  g_unlink(file.c_str());
  return picture;
}

// One per process, since a request may outlive the Desktop that made it.
class Portal {
 public:
  std::mutex lock;

  // A portal once found is taken to stay for the life of the bus; one not
  // found is looked for again, since it may not have been started yet.
  bool offered() {
    if (!connected()) return false;
    if (offered_) return true;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kScreenshotInterface, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    offered_ = true;
    return true;
  }

  std::optional<Capture> take(std::chrono::milliseconds wait) {
    if (!connected()) return std::nullopt;
    settle_open_request();
    if (open_) return std::nullopt;  // still before the user
    ask();
    wait_for_answer(Clock::now() + wait);
    if (!open_->answer->arrived) return std::nullopt;
    const Answer answer = *open_->answer;
    close_request();
    refused_ = is_refusal(bus_, answer);
    return take_picture(answer);
  }

  std::optional<Capture> take_late() {
    if (connected()) settle_open_request();
    return std::exchange(late_, std::nullopt);
  }

  bool refused() {
    if (connected()) settle_open_request();
    return refused_;
  }

 private:
  GMainContext* context_ = g_main_context_new();  // where answers queue
  GDBusConnection* bus_ = nullptr;
  std::string address_;   // of bus_
  bool offered_ = false;  // the portal answered on bus_
  std::optional<OpenRequest> open_;
  std::optional<Capture> late_;  // the picture of an answer that came late
  bool refused_ = false;         // what the last answer said

  bool connected() {
    std::string address = session_bus_address();
    if (bus_ && (g_dbus_connection_is_closed(bus_) || address != address_)) {
      // The bus went, and with it any request made on it.
      close_request();
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    if (!bus_) {
      bus_ = connect_bus(address);
      address_ = std::move(address);
      offered_ = false;
    }
    return bus_ != nullptr;
  }

  // Handles what arrived meanwhile without waiting.
  void drain() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  guint subscribe(const std::string& path, const std::shared_ptr<Answer>& answer) {
    g_main_context_push_thread_default(context_);
    const guint id = g_dbus_connection_signal_subscribe(
        bus_, kPortalName, kRequestInterface, "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, new std::shared_ptr<Answer>(answer),
        [](gpointer data) { delete static_cast<std::shared_ptr<Answer>*>(data); });
    g_main_context_pop_thread_default(context_);
    return id;
  }

  void close_request() {
    if (!open_) return;
    if (bus_) g_dbus_connection_signal_unsubscribe(bus_, open_->subscription);
    open_.reset();
    drain();
  }

  // A late answer is often the user's, who took the time to allow it: its
  // picture is kept for take_late(). A request open too long is withdrawn.
  void settle_open_request() {
    if (!open_) return;
    drain();
    if (open_->answer->arrived) {
      const Answer answer = *open_->answer;
      close_request();
      refused_ = is_refusal(bus_, answer);
      late_ = take_picture(answer);
    } else if (Clock::now() - open_->made > kWithdrawAfter) {
      g_dbus_connection_call(bus_, kPortalName, open_->path.c_str(), kRequestInterface, "Close",
                             nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                             nullptr);
      close_request();
    }
  }

  // Listens on the request's object, which the portal names after the
  // token, then asks without waiting for the reply: the request is open from
  // here on, even if the portal is slow to confirm it.
  void ask() {
    const std::string token = portal::new_token();
    open_.emplace();
    open_->path = portal::request_path(bus_, token);
    open_->subscription = subscribe(open_->path, open_->answer);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    g_main_context_push_thread_default(context_);
    g_dbus_connection_call(bus_, kPortalName, kPortalPath, kScreenshotInterface, "Screenshot",
                           g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_asked,
                           new std::shared_ptr<Answer>(open_->answer));
    g_main_context_pop_thread_default(context_);
  }

  // A request the portal turns down at once gets no Response: that is its
  // answer.
  static void on_asked(GObject* bus, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::shared_ptr<Answer>> answer(
        static_cast<std::shared_ptr<Answer>*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (reply)
      g_variant_unref(reply);
    else
      (*answer)->arrived = true;
  }

  void wait_for_answer(Clock::time_point deadline) {
    while (!open_->answer->arrived) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      GSource* timer = g_timeout_source_new(guint(left));
      g_source_set_callback(
          timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(timer, context_);
      g_main_context_iteration(context_, TRUE);
      g_source_destroy(timer);
      g_source_unref(timer);
    }
  }
};

// Never destroyed: a thread may still be using it while the process exits.
Portal& the_portal() {
  static Portal* portal = new Portal;
  return *portal;
}

std::int64_t width_of(const ScreenRect& r) {
  return std::int64_t{r.right} - r.left;
}
std::int64_t height_of(const ScreenRect& r) {
  return std::int64_t{r.bottom} - r.top;
}

}  // namespace

bool screenshot_portal_offered() {
  Portal& portal = the_portal();
  std::lock_guard guard(portal.lock);
  return portal.offered();
}

std::optional<Capture> portal_screenshot(std::chrono::milliseconds wait) {
  Portal& portal = the_portal();
  std::lock_guard guard(portal.lock);
  return portal.take(wait);
}

std::optional<Capture> portal_late_screenshot() {
  Portal& portal = the_portal();
  std::lock_guard guard(portal.lock);
  return portal.take_late();
}

bool portal_refused() {
  Portal& portal = the_portal();
  std::lock_guard guard(portal.lock);
  return portal.refused();
}

Capture monitor_part(Capture whole, const ScreenRect& monitor,
                     const std::vector<ScreenRect>& outputs) {
  ScreenRect layout = monitor;
  for (const auto& o : outputs) {
    layout.left = std::min(layout.left, o.left);
    layout.top = std::min(layout.top, o.top);
    layout.right = std::max(layout.right, o.right);
    layout.bottom = std::max(layout.bottom, o.bottom);
  }
  const bool measures_layout = whole.width == width_of(layout) && whole.height == height_of(layout);
  if (!measures_layout || (whole.width == width_of(monitor) && whole.height == height_of(monitor)))
    return whole;
  const auto width = std::size_t(width_of(monitor));
  const auto height = std::size_t(height_of(monitor));
  const auto x = std::size_t(monitor.left - layout.left);
  const auto y = std::size_t(monitor.top - layout.top);
  Capture part{std::uint32_t(width), std::uint32_t(height), {}};
  part.bgrx.resize(width * height * 4);
  for (std::size_t row = 0; row < height; ++row)
    std::memcpy(part.bgrx.data() + row * width * 4,
                whole.bgrx.data() + ((y + row) * whole.width + x) * 4, width * 4);
  return part;
}

}  // namespace ostrel::wayland
