// The Wayland desktop against a real compositor: a headless sway of each
// test's own, a window of another process, and key presses through wtype.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "fake_shell.h"
#include "gnome_shell.h"
#include "harness.h"
#include "jpeg_decode.h"
#include "kwin.h"
#include "mutter.h"
#include "platform/wayland/session_bus.h"
#include "platform/wayland/wayland_desktop.h"
#include "scratch_dir.h"
#include "screenshot_portals.h"
#include "snapshot/shot.h"
#include "sway.h"
#include "tracking/tracker.h"
#include "tracking/tracker_sampler.h"

namespace ostrel {
namespace {

using testing::Child;
using testing::Sway;
using wayland::Mechanisms;
using wayland::open_wayland_desktop;
using wayland::Options;

constexpr const char* kWindow = OSTREL_WAYLAND_WINDOW;
const std::string kWindowName = std::filesystem::path(kWindow).filename().string();
constexpr std::uint32_t kShortThresholdMs = 1500;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

void type_a_key() {
  EXPECT_EQ(Child({"/usr/bin/wtype", "a"}).wait(), 0);
}

// Every mechanism but the ones named.
Mechanisms all_but(std::initializer_list<bool Mechanisms::*> off) {
  Mechanisms use;
  for (auto mechanism : off) use.*mechanism = false;
  return use;
}

Options with(Mechanisms use, std::uint32_t threshold = kIdleThresholdMs) {
  Options options;
  options.use = use;
  options.idle_threshold_ms = threshold;
  return options;
}

// Two ticks of the sampler on `desktop` into a new diary in `dir`.
StoreHandle sample_twice(Desktop& desktop, const std::filesystem::path& dir,
                         const std::string& today) {
  auto store = std::make_shared<SharedStore>(Store::load(dir));
  testing::FakeShell shell;
  Sampler sampler({desktop, shell, store, dir, [&] { return today; }, &take_snapshot});
  click_counter = 0;
  sampler.tick();
  sampler.tick();
  return store;
}

bool day_has_shot(const StoreHandle& store, const std::string& day) {
  std::lock_guard hold(store->lock);
  const Day* record = store->store.get(day);
  return record && record->shot;
}

// What two ticks of the sampler leave for the test window: its two seconds
// under its program's name, and clicks marked as not counted.
void expect_two_seconds_of_the_window(const StoreHandle& store, const std::string& today) {
  std::lock_guard hold(store->lock);
  const Day* day = store->store.get(today);
  ASSERT_NE(day, nullptr);
  EXPECT_EQ(day->secs, 2u);
  EXPECT_EQ(day->apps, (std::map<std::string, std::uint64_t>{{kWindowName, 2}}));
  EXPECT_FALSE(day->clicks_counted);
}

class WaylandDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sway_.running()) << sway_.log(); }

  // A window of another process in front; its pid.
  pid_t open_window(const char* app_id) {
    window_.emplace(std::vector<std::string>{kWindow, app_id});
    auto desktop = open_wayland_desktop({});
    EXPECT_TRUE(
        eventually([&] { return desktop->foreground_pid() == std::uint32_t(window_->pid()); },
                   std::chrono::seconds(5)));
    return window_->pid();
  }

  Sway sway_;
  std::optional<Child> window_;
};

TEST_F(WaylandDesktopTest, NamesWhatEachMechanismGivesAndFallsBackInOrder) {
  testing::FakePortal portal(testing::kSwayWidth, testing::kSwayHeight);
  ASSERT_TRUE(portal.running());
  const struct {
    const char* name;
    Mechanisms use;
    const char* idle;
    const char* foreground;
    const char* snapshot;
  } cases[] = {
      // sway 1.7 offers org_kde_kwin_idle, not yet ext-idle-notify-v1
      {"everything", all_but({}), "org_kde_kwin_idle", "sway IPC", "wlr-screencopy"},
      {"no sway IPC", all_but({&Mechanisms::sway_ipc}), "org_kde_kwin_idle",
       "wlr-foreign-toplevel-management", "wlr-screencopy"},
      {"no window protocol either", all_but({&Mechanisms::sway_ipc, &Mechanisms::foreign_toplevel}),
       "org_kde_kwin_idle", "", "wlr-screencopy"},
      {"no idle notices",
       all_but({&Mechanisms::kde_idle, &Mechanisms::mutter_idle, &Mechanisms::screensaver_idle}),
       "", "sway IPC", "wlr-screencopy"},
      {"no screencopy", all_but({&Mechanisms::screencopy}), "org_kde_kwin_idle", "sway IPC",
       "Screenshot portal"},
      {"no screencopy nor portal",
       all_but({&Mechanisms::screencopy, &Mechanisms::screenshot_portal}), "org_kde_kwin_idle",
       "sway IPC", ""},
  };
  for (const auto& c : cases) {
    const auto desktop = open_wayland_desktop(with(c.use));
    ASSERT_NE(desktop, nullptr) << c.name;
    const DesktopAbilities can = desktop->abilities();
    EXPECT_EQ(can.session, "Wayland (sway)") << c.name;
    EXPECT_EQ(can.idle, c.idle) << c.name;
    EXPECT_EQ(can.foreground, c.foreground) << c.name;
    EXPECT_EQ(can.snapshot, c.snapshot) << c.name;
    EXPECT_FALSE(can.clicks) << c.name;
  }
  EXPECT_EQ(portal.requests(), 0u) << "finding the portal takes no picture";

  testing::PrivateBus without_portal;
  const auto desktop = open_wayland_desktop(with(all_but({&Mechanisms::screencopy})));
  EXPECT_EQ(desktop->abilities().snapshot, "");
  EXPECT_EQ(desktop->capture({0, 0, testing::kSwayWidth, testing::kSwayHeight}), std::nullopt);
}

TEST_F(WaylandDesktopTest, TellsIdleAtTheThresholdAndActiveAgainAtTheNextKey) {
  const auto desktop = open_wayland_desktop(with(all_but({}), kShortThresholdMs));
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(desktop->idle_ms(), 0u);
  EXPECT_TRUE(
      eventually([&] { return desktop->idle_ms() == kShortThresholdMs; }, std::chrono::seconds(4)));
  type_a_key();
  EXPECT_TRUE(eventually([&] { return desktop->idle_ms() == 0u; }, std::chrono::seconds(1)));
}

TEST_F(WaylandDesktopTest, NamesTheForegroundProcessThroughEitherMechanism) {
  const auto through_ipc = open_wayland_desktop({});
  const auto through_toplevels = open_wayland_desktop(with(all_but({&Mechanisms::sway_ipc})));
  EXPECT_EQ(through_ipc->foreground_pid(), std::nullopt) << "an empty workspace";
  EXPECT_EQ(through_toplevels->foreground_pid(), std::nullopt) << "an empty workspace";

  const pid_t pid = open_window(kWindowName.c_str());
  EXPECT_EQ(through_ipc->foreground_pid(), std::uint32_t(pid));
  // The window protocol gives only the application id, matched here to the
  // process whose executable it names.
  EXPECT_EQ(through_toplevels->foreground_pid(), std::uint32_t(pid));
  const auto path = through_toplevels->image_path(std::uint32_t(pid));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(app_name_from_path(*path), kWindowName);
}

TEST_F(WaylandDesktopTest, AnApplicationIdNoProcessAnswersToIsTheKey) {
  open_window("org.example.Unmatched");
  const auto desktop = open_wayland_desktop(with(all_but({&Mechanisms::sway_ipc})));
  EXPECT_EQ(desktop->foreground_pid(), 0u);
  EXPECT_EQ(desktop->foreground_app_id(), "org.example.Unmatched");
}

TEST_F(WaylandDesktopTest, CapturesTheForegroundOutputPixelForPixel) {
  open_window(kWindowName.c_str());
  const auto desktop = open_wayland_desktop({});
  const auto monitor = desktop->foreground_monitor();
  ASSERT_TRUE(monitor.has_value());
  EXPECT_EQ(monitor->right - monitor->left, testing::kSwayWidth);
  EXPECT_EQ(monitor->bottom - monitor->top, testing::kSwayHeight);
  // The window paints its left half 0xd03020 and its right half 0x2050c0;
  // its first frames may still be of the size it had before sway tiled it.
  std::optional<Capture> capture;
  const auto rgb_at = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &capture->bgrx[(std::size_t{y} * capture->width + x) * 4];
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  };
  const auto last_x = std::uint32_t(testing::kSwayWidth - 1);
  const auto last_y = std::uint32_t(testing::kSwayHeight - 1);
  EXPECT_TRUE(eventually(
      [&] {
        capture = desktop->capture(*monitor);
        return capture && capture->width == last_x + 1 && capture->height == last_y + 1 &&
               rgb_at(last_x, last_y) == 0x2050c0u;
      },
      std::chrono::seconds(5)));
  ASSERT_TRUE(capture.has_value());
  ASSERT_EQ(capture->width, std::uint32_t(testing::kSwayWidth));
  ASSERT_EQ(capture->height, std::uint32_t(testing::kSwayHeight));
  for (std::uint32_t y : {0u, 299u, 599u}) {
    EXPECT_EQ(rgb_at(0, y), 0xd03020u) << y;
    EXPECT_EQ(rgb_at(399, y), 0xd03020u) << y;
    EXPECT_EQ(rgb_at(400, y), 0x2050c0u) << y;
    EXPECT_EQ(rgb_at(799, y), 0x2050c0u) << y;
  }
  const auto without = with(all_but({&Mechanisms::screencopy, &Mechanisms::screenshot_portal}));
  EXPECT_EQ(open_wayland_desktop(without)->capture(*monitor), std::nullopt);
}

// The sampler and the snapshot on this desktop: the window's seconds under
// its program's name, clicks marked as not counted, and the day's picture.
TEST_F(WaylandDesktopTest, TheSamplerCountsAWaylandProgramAndTakesTheDaysPicture) {
  open_window(kWindowName.c_str());
  const auto desktop = open_wayland_desktop({});
  testing::ScratchDir dir;
  const std::string today = "2025-03-05";
  const auto store = sample_twice(*desktop, dir.path(), today);
  take_snapshot(*desktop, store, dir.path(), today);

  expect_two_seconds_of_the_window(store, today);
  EXPECT_TRUE(day_has_shot(store, today));
  const auto picture =
      testing::decode_jpeg(testing::read_text(dir.path() / "shots" / (today + ".jpg")));
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 640u);
  EXPECT_EQ(picture->height, 480u);
}

// The test window's colours where the picture shows them.
constexpr std::uint32_t kWindowLeft = 0xd03020;
constexpr std::uint32_t kWindowRight = 0x2050c0;

std::uint32_t rgb_at(const Capture& capture, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &capture.bgrx[(std::size_t{y} * capture.width + x) * 4];
  return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// The whole output, its left half the window's left colour and its right
// half the right one.
bool shows_the_window(const std::optional<Capture>& capture) {
  if (!capture || capture->width != std::uint32_t(testing::kSwayWidth) ||
      capture->height != std::uint32_t(testing::kSwayHeight))
    return false;
  for (std::uint32_t y : {0u, 299u, 599u})
    if (rgb_at(*capture, 0, y) != kWindowLeft || rgb_at(*capture, 399, y) != kWindowLeft ||
        rgb_at(*capture, 400, y) != kWindowRight || rgb_at(*capture, 799, y) != kWindowRight)
      return false;
  return true;
}

// Each channel of a JPEG's pixel within a JPEG's error of a colour.
bool near(const RgbImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
  const std::uint8_t* p = &image.rgb[(std::size_t{y} * image.width + x) * 3];
  for (int channel = 0; channel < 3; ++channel) {
    const int want = int(rgb >> (16 - 8 * channel) & 0xff);
    if (std::abs(int(p[channel]) - want) > 8) return false;
  }
  return true;
}

// The day's snapshot taken on `desktop` into a new diary, as written;
// nullopt when the day got none.
std::optional<RgbImage> days_picture(Desktop& desktop) {
  testing::ScratchDir dir;
  auto store = std::make_shared<SharedStore>(Store::load(dir.path()));
  take_snapshot(desktop, store, dir.path(), "2025-03-05");
  if (!day_has_shot(store, "2025-03-05")) return std::nullopt;
  return testing::decode_jpeg(testing::read_text(dir.path() / "shots" / "2025-03-05.jpg"));
}

Options through_the_portal(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  Options options = with(all_but({&Mechanisms::screencopy}));
  options.portal_wait = wait;
  return options;
}

// Where screencopy is missing, xdg-desktop-portal with its wlroots backend
// and PipeWire, as sway's users run them, takes the day's picture.
TEST_F(WaylandDesktopTest, TakesTheDaysPictureThroughTheRealScreenshotPortal) {
  open_window(kWindowName.c_str());
  testing::RealPortal portal;
  ASSERT_TRUE(portal.running());
  const auto desktop = open_wayland_desktop(through_the_portal());
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(desktop->abilities().snapshot, "Screenshot portal");
  const auto monitor = desktop->foreground_monitor();
  ASSERT_TRUE(monitor.has_value());
  // The window's first frames may be of its size before sway tiled it.
  EXPECT_TRUE(eventually([&] { return shows_the_window(desktop->capture(*monitor)); },
                         std::chrono::seconds(15)));
  // Where that backend's grim writes; the picture must not stay there.
  EXPECT_FALSE(std::filesystem::exists("/tmp/out.png"));

  const auto picture = days_picture(*desktop);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 640u);
  ASSERT_EQ(picture->height, 480u);
  EXPECT_TRUE(near(*picture, 100, 240, kWindowLeft));
  EXPECT_TRUE(near(*picture, 540, 240, kWindowRight));
}

// Each of two outputs is captured at its place in the layout: screencopy
// copies that output, and grim, behind the portal, pictures the whole layout
// in one image that the monitor is cut out of.
TEST_F(WaylandDesktopTest, EachOfTwoMonitorsIsCapturedAtItsPlaceThroughEitherMechanism) {
  open_window(kWindowName.c_str());
  ASSERT_EQ(Child({"/usr/bin/swaymsg", "-q", "create_output"}).wait(), 0);
  ASSERT_EQ(Child({"/usr/bin/swaymsg", "-q", "output HEADLESS-2 resolution 640x480 position 800 0"})
                .wait(),
            0);
  const auto copied = open_wayland_desktop({})->capture({800, 0, 1440, 480});
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->width, 640u);
  EXPECT_EQ(copied->height, 480u);

  testing::RealPortal portal;
  ASSERT_TRUE(portal.running());
  const auto desktop = open_wayland_desktop(through_the_portal());
  ASSERT_NE(desktop, nullptr);
  EXPECT_TRUE(eventually(
      [&] {
        return shows_the_window(desktop->capture({0, 0, 800, 600}));
      },
      std::chrono::seconds(15)));
  const auto second = desktop->capture({800, 0, 1440, 480});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->width, 640u);
  EXPECT_EQ(second->height, 480u);
  for (const auto& [x, y] : {std::pair{0u, 0u}, {639u, 479u}})
    EXPECT_NE(rgb_at(*second, x, y), kWindowRight) << "the window is not on this output";
}

// A failed picture is taken at the next attempt; a refused one only once the
// user asks for it again.
TEST_F(WaylandDesktopTest, APictureThePortalRefusesOrFailsIsTakenAtTheNextAttempt) {
  testing::FakePortal portal(testing::kSwayWidth, testing::kSwayHeight);
  ASSERT_TRUE(portal.running());
  const auto desktop = open_wayland_desktop(through_the_portal());
  ASSERT_EQ(desktop->abilities().snapshot, "Screenshot portal");

  const auto picture = desktop->capture({0, 0, testing::kSwayWidth, testing::kSwayHeight});
  EXPECT_TRUE(shows_the_window(picture));
  EXPECT_FALSE(portal.asked_interactively());
  EXPECT_EQ(portal.files_left(), 0u) << "the portal's file is removed once read";

  for (const char* mode : {"refuse", "fail"}) {
    testing::ScratchDir dir;
    auto store = std::make_shared<SharedStore>(Store::load(dir.path()));
    portal.set_mode(mode);
    take_snapshot(*desktop, store, dir.path(), "2025-03-05");
    EXPECT_FALSE(day_has_shot(store, "2025-03-05")) << mode;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "shots" / "2025-03-05.jpg")) << mode;
    portal.set_mode("picture");
    take_snapshot(*desktop, store, dir.path(), "2025-03-05");
    if (std::string_view(mode) == "refuse") {
      EXPECT_FALSE(day_has_shot(store, "2025-03-05")) << "not asked again";
      ask_for_snapshot(*desktop, store, dir.path(), "2025-03-05");
    }
    EXPECT_TRUE(day_has_shot(store, "2025-03-05")) << mode;
  }
  EXPECT_EQ(portal.files_left(), 0u);
}

// A request the desktop keeps open (it may be asking the user) ends the
// wait, not the request: no second question while it is open, and once
// answered, its late picture is handed over once, and a new one taken.
TEST_F(WaylandDesktopTest, AnOpenPortalRequestIsNotRepeatedAndItsLateAnswerIsKept) {
  testing::FakePortal portal(testing::kSwayWidth, testing::kSwayHeight);
  ASSERT_TRUE(portal.running());
  const auto desktop = open_wayland_desktop(through_the_portal(std::chrono::milliseconds(300)));
  const ScreenRect monitor{0, 0, testing::kSwayWidth, testing::kSwayHeight};

  portal.set_mode("hold");
  EXPECT_EQ(desktop->capture(monitor), std::nullopt);
  EXPECT_EQ(desktop->capture(monitor), std::nullopt);
  EXPECT_EQ(open_wayland_desktop(through_the_portal())->capture(monitor), std::nullopt)
      << "another Desktop of the process";
  EXPECT_EQ(portal.requests(), 1u);

  portal.set_mode("picture");
  portal.answer_held();
  std::optional<Capture> late;
  EXPECT_TRUE(eventually([&] { return shows_the_window(late = desktop->late_capture()); },
                         std::chrono::seconds(5)));
  EXPECT_EQ(late->width, std::uint32_t(testing::kSwayWidth));
  EXPECT_EQ(desktop->late_capture(), std::nullopt) << "handed over once";
  EXPECT_FALSE(desktop->capture_refused());
  EXPECT_EQ(portal.files_left(), 0u) << "the late picture's file is removed once read";
  EXPECT_TRUE(shows_the_window(desktop->capture(monitor)));
  EXPECT_EQ(portal.requests(), 2u);
}

// The user's "Deny", given late: the portal answers it as a failure and
// keeps it in its permission store, which tells it from any other failure.
TEST_F(WaylandDesktopTest, TellsTheUsersRefusalFromAFailure) {
  testing::FakePortal portal(testing::kSwayWidth, testing::kSwayHeight);
  ASSERT_TRUE(portal.running());
  const auto desktop = open_wayland_desktop(through_the_portal(std::chrono::milliseconds(300)));
  ASSERT_TRUE(desktop->abilities().snapshot_asks);
  const ScreenRect monitor{0, 0, testing::kSwayWidth, testing::kSwayHeight};
  const struct {
    const char* mode;
    bool refused;
  } cases[] = {{"fail", false}, {"refuse", true}, {"deny", true}, {"picture", false}};
  for (const auto& c : cases) {
    portal.set_mode("hold");
    EXPECT_EQ(desktop->capture(monitor), std::nullopt) << c.mode;
    portal.set_mode(c.mode);
    portal.answer_held();
    EXPECT_TRUE(eventually([&] { return desktop->capture_refused() == c.refused; },
                           std::chrono::seconds(5)))
        << c.mode;
    EXPECT_EQ(desktop->late_capture().has_value(), std::string(c.mode) == "picture") << c.mode;
  }
}

// GNOME sends no idle notices to clients; its compositor tells the idle time
// over the session bus, and shows no window or picture to other programs.
TEST(WaylandDesktopOnMutter, AsksTheIdleMonitorOverTheSessionBus) {
  testing::Mutter mutter;
  ASSERT_TRUE(mutter.running()) << mutter.log();
  const auto desktop = open_wayland_desktop(with(all_but({}), kShortThresholdMs));
  ASSERT_NE(desktop, nullptr) << mutter.log();
  const DesktopAbilities can = desktop->abilities();
  EXPECT_EQ(can.idle, "Mutter IdleMonitor");
  EXPECT_EQ(can.foreground, "");
  EXPECT_EQ(can.snapshot, "");
  EXPECT_FALSE(can.clicks);

  const auto first = desktop->idle_ms();
  ASSERT_TRUE(first.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto later = desktop->idle_ms();
  ASSERT_TRUE(later.has_value());
  EXPECT_GE(*later, *first + 500) << "nobody touches this desktop";

  const auto without = open_wayland_desktop(with(all_but({&Mechanisms::mutter_idle})));
  EXPECT_EQ(without->abilities().idle, "") << "no ScreenSaver service here";
}

// A desktop that shows windows to no client protocol, where code of Ostrel's
// inside it tells the focus over the session bus; the test is one more peer
// of that bus, connected once the desktop's compositor runs.
class DesktopOverTheBus : public ::testing::Test {
 protected:
  void connect() { bus_ = wayland::connect_session_bus(); }
  void TearDown() override {
    wayland::close_wayland_desktops();
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }

  // A call on the test's own bus connection; the error's D-Bus name when it
  // fails, empty when it succeeds.
  std::string call(const char* name, const char* path, const char* interface, const char* method,
                   GVariant* args, GVariant** reply = nullptr) {
    GError* error = nullptr;
    GVariant* answer =
        g_dbus_connection_call_sync(bus_, name, path, interface, method, args, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!answer) {
      gchar* remote = g_dbus_error_get_remote_error(error);
      std::string text = remote ? remote : error->message;
      g_free(remote);
      g_error_free(error);
      return text;
    }
    if (reply)
      *reply = answer;
    else
      g_variant_unref(answer);
    return "";
  }

  // Every peer on the bus, told by a stranger that process 1 has the focus:
  // the error each one answers, by its unique name. Ostrel's connection in
  // this process answers only while its desktop is asked, which `ask` does.
  std::map<std::string, std::string> forge_focus(const std::function<void()>& ask) {
    GVariant* names = nullptr;
    EXPECT_EQ(call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "ListNames", nullptr, &names),
              "");
    struct Pending {
      std::string error;
      bool done = false;
    };
    std::map<std::string, Pending> answers;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name))
      if (name[0] == ':' && name != std::string(g_dbus_connection_get_unique_name(bus_)))
        answers[name];
    g_variant_iter_free(iter);
    g_variant_unref(names);
    for (auto& [peer, pending] : answers) {
      g_dbus_connection_call(
          bus_, peer.c_str(), "/com/ostrel/Foreground", "com.ostrel.Foreground", "Front",
          g_variant_new("(ss)", "1", "forged"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) g_variant_unref(reply);
            if (error) {
              gchar* remote = g_dbus_error_get_remote_error(error);
              pending->error = remote ? remote : error->message;
              g_free(remote);
              g_error_free(error);
            }
            pending->done = true;
          },
          &pending);
    }
    EXPECT_TRUE(eventually(
        [&] {
          ask();
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
          return std::ranges::all_of(answers, [](const auto& a) { return a.second.done; });
        },
        std::chrono::seconds(8)));
    std::map<std::string, std::string> errors;
    for (const auto& [peer, pending] : answers) errors[peer] = pending.error;
    return errors;
  }

  GDBusConnection* bus_ = nullptr;
};

// KDE Plasma shows windows to no client protocol; a script loaded into KWin
// over the session bus tells the focused window.
class WaylandDesktopOnKwin : public DesktopOverTheBus {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kwin_.running()) << kwin_.log();
    connect();
  }

  bool script_loaded(const std::string& plugin) {
    GVariant* reply = nullptr;
    if (!call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded",
              g_variant_new("(s)", plugin.c_str()), &reply)
             .empty())
      return false;
    gboolean loaded = FALSE;
    g_variant_get(reply, "(b)", &loaded);
    g_variant_unref(reply);
    return loaded;
  }

  testing::Kwin kwin_;
};

TEST_F(WaylandDesktopOnKwin, NamesTheFocusedWindowThroughAScriptInKwin) {
  const auto desktop = open_wayland_desktop({});
  ASSERT_NE(desktop, nullptr) << kwin_.log();
  const DesktopAbilities can = desktop->abilities();
  EXPECT_EQ(can.foreground, "KWin scripting") << kwin_.log();
  EXPECT_EQ(can.snapshot, "");
  EXPECT_FALSE(can.clicks);
  EXPECT_EQ(open_wayland_desktop(with(all_but({&Mechanisms::kwin_script})))->abilities().foreground,
            "")
      << "KWin offers neither sway's IPC nor the wlr window protocol";
  EXPECT_EQ(desktop->foreground_pid(), std::nullopt) << "an empty desktop";

  Child first({kWindow, kWindowName});
  EXPECT_TRUE(eventually([&] { return desktop->foreground_pid() == std::uint32_t(first.pid()); },
                         std::chrono::seconds(10)))
      << kwin_.log();
  EXPECT_EQ(desktop->foreground_app_id(), kWindowName);
  // Every desktop of the process shares the one script.
  EXPECT_EQ(open_wayland_desktop({})->foreground_pid(), std::uint32_t(first.pid()));

  {
    Child second({kWindow, "org.example.Second"});
    EXPECT_TRUE(eventually([&] { return desktop->foreground_pid() == std::uint32_t(second.pid()); },
                           std::chrono::seconds(10)));
    EXPECT_EQ(desktop->foreground_app_id(), "org.example.Second");
  }
  // The second window gone, KWin gives the focus back to the first.
  EXPECT_TRUE(eventually([&] { return desktop->foreground_pid() == std::uint32_t(first.pid()); },
                         std::chrono::seconds(10)));
}

TEST_F(WaylandDesktopOnKwin, OnlyKwinMayTellTheFocusAndTheScriptGoesWithOstrel) {
  const auto desktop = open_wayland_desktop({});
  ASSERT_EQ(desktop->abilities().foreground, "KWin scripting") << kwin_.log();
  Child window({kWindow, kWindowName});
  ASSERT_TRUE(eventually([&] { return desktop->foreground_pid() == std::uint32_t(window.pid()); },
                         std::chrono::seconds(10)));

  std::vector<std::string> refused;
  for (const auto& [name, error] : forge_focus([&] { desktop->foreground_pid(); }))
    if (error == "org.freedesktop.DBus.Error.AccessDenied") refused.push_back(name);
  ASSERT_EQ(refused.size(), 1u) << "only Ostrel's connection has the object";
  EXPECT_EQ(desktop->foreground_pid(), std::uint32_t(window.pid()));
  EXPECT_EQ(desktop->foreground_app_id(), kWindowName);

  std::string plugin = "ostrel-" + refused.front().substr(1);
  std::replace(plugin.begin(), plugin.end(), '.', '-');
  EXPECT_TRUE(script_loaded(plugin));
  wayland::close_wayland_desktops();
  EXPECT_FALSE(script_loaded(plugin));
  EXPECT_EQ(desktop->foreground_pid(), std::nullopt);
  // KWin was given the script as a file, which is gone once KWin has it.
  std::vector<std::string> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(kwin_.dir()))
    if (entry.path().extension() == ".js") scripts.push_back(entry.path().string());
  EXPECT_EQ(scripts, std::vector<std::string>{});
}

// The sampler on this desktop: the focused window's seconds under its
// program's name.
TEST_F(WaylandDesktopOnKwin, TheSamplerCountsTheFocusedProgramUnderItsName) {
  const auto desktop = open_wayland_desktop({});
  Child window({kWindow, kWindowName});
  ASSERT_TRUE(eventually([&] { return desktop->foreground_pid() == std::uint32_t(window.pid()); },
                         std::chrono::seconds(10)))
      << kwin_.log();
  testing::ScratchDir dir;
  const std::string today = "2025-03-05";
  const auto store = sample_twice(*desktop, dir.path(), today);
  expect_two_seconds_of_the_window(store, today);
}

TEST_F(WaylandDesktopOnKwin, TellsIdleAtTheThreshold) {
  const auto desktop = open_wayland_desktop(with(all_but({}), kShortThresholdMs));
  ASSERT_NE(desktop, nullptr);
  // KWin 5.27 offers both notices; the newer one is taken.
  EXPECT_EQ(desktop->abilities().idle, "ext-idle-notify-v1");
  EXPECT_TRUE(
      eventually([&] { return desktop->idle_ms() == kShortThresholdMs; }, std::chrono::seconds(4)));
}

constexpr const char* kUuid = "focus@com.ostrel.app";

// GNOME Shell shows windows to no client either; Ostrel's extension, once
// the user enables it, tells the focused window.
class WaylandDesktopOnGnomeShell : public DesktopOverTheBus {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell_.running()) << shell_.log();
    connect();
    // The shell lists its extensions once it has started.
    ASSERT_TRUE(eventually([&] { return !extension_info().empty(); }, std::chrono::seconds(30)))
        << shell_.log();
    // GNOME starts in its overview, shown once the start is over, where a
    // new window waits to be chosen; the user's first program takes the focus
    // as the overview goes.
    ASSERT_TRUE(eventually([&] { return overview_shown(); }, std::chrono::seconds(30)))
        << shell_.log();
    GVariant* reply = nullptr;
    ASSERT_EQ(call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
                   g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive",
                                 g_variant_new_boolean(FALSE)),
                   &reply),
              "");
    g_variant_unref(reply);
    ASSERT_TRUE(eventually([&] { return !overview_shown(); }, std::chrono::seconds(10)));
  }

  // True until the overview has gone, its animation included.
  bool overview_shown() {
    GVariant* reply = nullptr;
    if (!call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
              g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"), &reply)
             .empty())
      return true;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool shown = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return shown;
  }

  // The shell's description of the extension; empty when it knows none.
  std::map<std::string, std::string> extension_info() {
    GVariant* reply = nullptr;
    if (!call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
              "GetExtensionInfo", g_variant_new("(s)", kUuid), &reply)
             .empty())
      return {};
    std::map<std::string, std::string> info;
    GVariantIter* iter = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(a{sv})", &iter);
    while (g_variant_iter_next(iter, "{&sv}", &key, &value)) {
      gchar* text = g_variant_print(value, FALSE);
      info[key] = text;
      g_free(text);
      g_variant_unref(value);
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return info;
  }

  void set_enabled(bool enabled) {
    GVariant* reply = nullptr;
    ASSERT_EQ(
        call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
             enabled ? "EnableExtension" : "DisableExtension", g_variant_new("(s)", kUuid), &reply),
        "");
    g_variant_unref(reply);
  }

  testing::GnomeShell shell_{OSTREL_EXTENSION_DATA_DIR};
};

TEST_F(WaylandDesktopOnGnomeShell, OffersTheExtensionUntilEnabledThenNamesTheFocusedWindow) {
  EXPECT_EQ(extension_info()["state"], "6.0") << "installed, not enabled: " << shell_.log();
  const auto desktop = open_wayland_desktop({});
  ASSERT_NE(desktop, nullptr) << shell_.log();
  DesktopAbilities can = desktop->abilities();
  EXPECT_EQ(can.idle, "Mutter IdleMonitor");
  EXPECT_EQ(can.foreground, "") << "programs are not counted while it is off";
  EXPECT_TRUE(can.foreground_offered);
  EXPECT_NE(describe_session(can).find(": idle; programs"), std::string::npos)
      << describe_session(can);
  std::optional<Child> window(std::in_place, std::vector<std::string>{kWindow, kWindowName});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(desktop->foreground_pid(), std::nullopt);

  // What the year view's "Count time per program" does.
  EXPECT_EQ(desktop->allow_foreground(), true) << shell_.log();
  EXPECT_TRUE(eventually([&] { return desktop->abilities().foreground == "GNOME Shell extension"; },
                         std::chrono::seconds(10)))
      << shell_.log();
  EXPECT_EQ(extension_info()["state"], "1.0");
  EXPECT_FALSE(desktop->abilities().foreground_offered);
  // The window had the focus before the extension ran: it tells at once.
  EXPECT_TRUE(eventually([&] { return desktop->foreground_pid() == std::uint32_t(window->pid()); },
                         std::chrono::seconds(10)))
      << shell_.log();
  EXPECT_EQ(desktop->foreground_app_id(), std::nullopt) << "no launcher entry names it";

  // Mutter gives a window the focus over another only when the user asks, so
  // the focus changes here by the window going and another coming.
  window.reset();
  EXPECT_TRUE(eventually([&] { return !desktop->foreground_pid(); }, std::chrono::seconds(10)))
      << "no window has the focus";
  window.emplace(std::vector<std::string>{kWindow, kWindowName});
  EXPECT_TRUE(eventually([&] { return desktop->foreground_pid() == std::uint32_t(window->pid()); },
                         std::chrono::seconds(10)))
      << shell_.log();

  // The sampler counts the native Wayland window's seconds under its program.
  testing::ScratchDir dir;
  const std::string today = "2025-03-05";
  expect_two_seconds_of_the_window(sample_twice(*desktop, dir.path(), today), today);

  // Disabled again (from GNOME's own Extensions app, say): programs are no
  // longer counted, and it is offered again.
  set_enabled(false);
  EXPECT_TRUE(eventually([&] { return desktop->abilities().foreground.empty(); },
                         std::chrono::seconds(10)));
  EXPECT_TRUE(desktop->abilities().foreground_offered);
  EXPECT_EQ(desktop->foreground_pid(), std::nullopt);
}

TEST_F(WaylandDesktopOnGnomeShell, OnlyTheShellMayTellTheFocus) {
  const auto desktop = open_wayland_desktop({});
  ASSERT_NE(desktop, nullptr) << shell_.log();
  set_enabled(true);
  Child window({kWindow, kWindowName});
  ASSERT_TRUE(eventually([&] { return desktop->foreground_pid() == std::uint32_t(window.pid()); },
                         std::chrono::seconds(10)))
      << shell_.log();

  std::vector<std::string> refused;
  for (const auto& [name, error] : forge_focus([&] { desktop->foreground_pid(); }))
    if (error == "org.freedesktop.DBus.Error.AccessDenied") refused.push_back(name);
  ASSERT_EQ(refused.size(), 1u) << "only Ostrel's connection has the object";
  EXPECT_EQ(desktop->foreground_pid(), std::uint32_t(window.pid()));

  // The name the extension tells is Ostrel's, on the connection that refused.
  GVariant* reply = nullptr;
  ASSERT_EQ(call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetNameOwner", g_variant_new("(s)", "com.ostrel.app.Foreground"), &reply),
            "");
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  EXPECT_EQ(owner, refused.front());
  g_variant_unref(reply);
}

// A shell started before Ostrel was installed does not know the extension:
// enabling it is written where the shell reads it at its next start.
TEST(WaylandDesktopOnGnomeShellBeforeTheInstall, EnablesTheExtensionForTheNextLogin) {
  testing::ScratchDir empty;
  testing::GnomeShell shell(empty.path().string());
  ASSERT_TRUE(shell.running()) << shell.log();
  const testing::ScopedEnv env{"XDG_DATA_DIRS", "XDG_DATA_HOME", "GSETTINGS_BACKEND",
                               "GSETTINGS_SCHEMA_DIR"};
  // The user's settings stay untouched: these live in this process alone,
  // their schemas found where the data folders no longer lead.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas", 1);
  setenv("XDG_DATA_HOME", empty.path().c_str(), 1);
  setenv("XDG_DATA_DIRS", empty.path().c_str(), 1);
  const auto desktop = open_wayland_desktop({});
  ASSERT_NE(desktop, nullptr) << shell.log();
  EXPECT_FALSE(desktop->abilities().foreground_offered) << "not installed anywhere";
  EXPECT_FALSE(desktop->allow_foreground().has_value());

  // Installed now, after the shell started.
  setenv("XDG_DATA_DIRS", OSTREL_EXTENSION_DATA_DIR, 1);
  EXPECT_TRUE(desktop->abilities().foreground_offered);
  EXPECT_EQ(desktop->allow_foreground(), false) << "from the next login";
  GSettings* settings = g_settings_new("org.gnome.shell");
  gchar** enabled = g_settings_get_strv(settings, "enabled-extensions");
  EXPECT_TRUE(g_strv_contains(enabled, kUuid));
  g_strfreev(enabled);
  g_object_unref(settings);
  EXPECT_EQ(desktop->abilities().foreground, "");
}

// The test window's two halves somewhere on a picture of KWin's 800x600
// output, where KWin placed it at the size it asked for.
bool shows_the_window_placed(const std::optional<Capture>& capture) {
  if (!capture || capture->width != 800 || capture->height != 600) return false;
  struct Box {
    std::uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0, count = 0;
  } boxes[2];
  for (std::uint32_t y = 0; y < capture->height; ++y)
    for (std::uint32_t x = 0; x < capture->width; ++x) {
      const std::uint32_t rgb = rgb_at(*capture, x, y);
      if (rgb != kWindowLeft && rgb != kWindowRight) continue;
      Box& box = boxes[rgb == kWindowRight];
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
             std::max(box.bottom, y + 1), box.count + 1};
    }
  const Box& left = boxes[0];
  const Box& right = boxes[1];
  // Each half a solid 200x300 block, side by side.
  return left.count == 200 * 300 && left.right - left.left == 200 &&
         left.bottom - left.top == 300 && right.count == 200 * 300 && right.left == left.right &&
         right.right - right.left == 200 && right.top == left.top && right.bottom == left.bottom;
}

std::string own_executable() {
  return std::filesystem::canonical("/proc/self/exe").string();
}

// On KDE the picture comes from KWin's own interface, which KWin opens to a
// program whose installed desktop entry lists it; the portal is not asked.
TEST(WaylandDesktopOnKwinScreenShot, TakesTheDaysPictureWhereAnInstalledEntryGrantsIt) {
  testing::Kwin kwin(own_executable());
  ASSERT_TRUE(kwin.running()) << kwin.log();
  Child window({kWindow, kWindowName});
  const auto desktop = open_wayland_desktop(with(all_but({&Mechanisms::screenshot_portal})));
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(desktop->abilities().snapshot, "KWin ScreenShot2") << kwin.log();
  const auto monitor = desktop->foreground_monitor();
  ASSERT_TRUE(monitor.has_value());
  EXPECT_TRUE(eventually([&] { return shows_the_window_placed(desktop->capture(*monitor)); },
                         std::chrono::seconds(15)))
      << kwin.log();
  // Where no output of the layout starts at the place asked, KWin's active one.
  EXPECT_TRUE(shows_the_window_placed(desktop->capture({5, 5, 10, 10})));

  const auto picture = days_picture(*desktop);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 640u);
  ASSERT_EQ(picture->height, 480u);
  std::size_t left = 0, right = 0;
  for (std::uint32_t y = 0; y < 480; y += 10)
    for (std::uint32_t x = 0; x < 640; x += 10) {
      left += near(*picture, x, y, kWindowLeft);
      right += near(*picture, x, y, kWindowRight);
    }
  // A half, 160x240 in the reduced picture, is 384 points of this grid; a
  // JPEG blurs its edges.
  EXPECT_GT(left, 300u);
  EXPECT_GT(right, 300u);
  wayland::close_wayland_desktops();
}

TEST(WaylandDesktopOnKwinScreenShot, KwinRefusesAProgramNoInstalledEntryGrants) {
  testing::Kwin kwin("/usr/bin/true");
  ASSERT_TRUE(kwin.running()) << kwin.log();
  Child window({kWindow, kWindowName});
  const auto desktop = open_wayland_desktop(with(all_but({&Mechanisms::screenshot_portal})));
  ASSERT_NE(desktop, nullptr);
  // Nothing else takes pictures here, so none is promised.
  EXPECT_EQ(desktop->abilities().snapshot, "");
  const auto monitor = desktop->foreground_monitor();
  ASSERT_TRUE(monitor.has_value());
  EXPECT_EQ(desktop->capture(*monitor), std::nullopt);
  wayland::close_wayland_desktops();
}

}  // namespace
}  // namespace ostrel
