// The X11 side of the desktop seam against real servers: Xvfb started per
// test, xdotool for input, and a helper process for windows of another
// program.
// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "harness.h"
#include "jpeg_decode.h"
#include "platform/desktop.h"
#include "platform/proc/image_path.h"
#include "platform/x11/x11_desktop.h"
#include "scratch_dir.h"
#include "snapshot/shot.h"
#include "snapshot/jpeg.h"
#include "snapshot/reduce.h"
#include "diary/store.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::HelperWindow;
using testing::run_shell;
using testing::ScratchDir;
using testing::Xvfb;
using x11::CaptureMethod;

constexpr auto kPatience = 5s;

template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A running copy of sleep(1) at the given path.
std::unique_ptr<Child> run_copy_of_sleep(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file("/bin/sleep", path);
  return std::make_unique<Child>(std::vector<std::string>{path.string(), "30"});
}

// A path below `base` of exactly `length` bytes, in components the file
// system accepts.
fs::path path_of_length(const fs::path& base, std::size_t length) {
  std::string path = base.string();
  while (length - path.size() > 250) path += "/" + std::string(200, 'd');
  path += "/" + std::string(length - path.size() - 1, 'f');
  return path;
}

TEST(ImagePath, NamesTheExecutableOfARunningProcessAsText) {
  const struct {
    const char* name;
    std::string file;
    std::string read;
  } cases[] = {
      {"plain", "editor.bin", "editor.bin"},
      {"valid UTF-8 kept", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"stray byte",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"cut sequence is one replacement", "x\xE2\x82", "x\xEF\xBF\xBD"},
      {"encoded surrogate", "s\xED\xA0\x80", "s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong slash", "o\xC0\xAF", "o\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  ScratchDir scratch;
  const fs::path dir = fs::canonical(scratch.path());
  for (const auto& c : cases) {
    const auto process = run_copy_of_sleep(dir / c.file);
    EXPECT_EQ(read_image_path(process->pid()), (dir / c.read).string()) << c.name;
  }
}

TEST(ImagePath, TakesPathsUpTo519Bytes) {
  const struct {
    std::size_t length;
    bool fits;
  } cases[] = {{519, true}, {520, false}, {700, false}};
  ScratchDir scratch;
  const fs::path dir = fs::canonical(scratch.path());
  for (const auto& c : cases) {
    const fs::path path = path_of_length(dir / std::to_string(c.length), c.length);
    ASSERT_EQ(path.string().size(), c.length);
    const auto process = run_copy_of_sleep(path);
    const auto read = read_image_path(process->pid());
    EXPECT_EQ(read.has_value(), c.fits) << c.length;
    if (c.fits) {
      EXPECT_EQ(*read, path.string());
    }
  }
}

TEST(ImagePath, DropsTheMarkOfADeletedExecutable) {
  ScratchDir scratch;
  const fs::path dir = fs::canonical(scratch.path());
  const fs::path path = dir / "replaced";
  const auto process = run_copy_of_sleep(path);
  fs::remove(path);
  EXPECT_EQ(read_image_path(process->pid()), path.string());
}

TEST(ImagePath, FailsForAProcessThatIsGone) {
  pid_t gone = 0;
  {
    Child child({"/bin/true"});
    gone = child.pid();
    child.wait();
  }
  EXPECT_EQ(read_image_path(static_cast<std::uint32_t>(gone)), std::nullopt);
}

// ---- on a server ----

class OnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.running());
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override { close_own_connection(); }

  void close_own_connection() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
  }

  Window root() const { return DefaultRootWindow(display_); }

  void set_active_window(unsigned long window) {
    const Atom net_active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    long id = static_cast<long>(window);
    XChangeProperty(display_, root(), net_active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&id), 1);
    XSync(display_, False);
  }

  // A window of this process filled with one colour, mapped before it returns.
  Window paint(const ScreenRect& r, unsigned long rgb) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = rgb;
    const Window window =
        XCreateWindow(display_, root(), r.left, r.top, static_cast<unsigned>(r.right - r.left),
                      static_cast<unsigned>(r.bottom - r.top), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window);
    XSync(display_, False);
    return window;
  }

  Xvfb xvfb_;
  Display* display_ = nullptr;  // the test's own connection, for windows and properties
};

TEST_F(OnXvfb, IdleTimeGrowsWithoutInputAndDropsAfterSome) {
  const auto desktop = open_desktop();
  ASSERT_NE(desktop, nullptr);
  ASSERT_TRUE(run_shell("xdotool mousemove 10 10"));
  const auto fresh = desktop->idle_ms();
  ASSERT_TRUE(fresh.has_value());
  std::this_thread::sleep_for(600ms);
  const auto waited = desktop->idle_ms();
  ASSERT_TRUE(waited.has_value());
  EXPECT_GE(*waited, *fresh + 500);

  ASSERT_TRUE(run_shell("xdotool mousemove 20 20"));
  const auto moved = desktop->idle_ms();
  ASSERT_TRUE(moved.has_value());
  EXPECT_LT(*moved, *waited);
  EXPECT_LT(*moved, 500u);
}

TEST_F(OnXvfb, ForegroundProcessComesFromTheActiveWindowsConnection) {
  const auto desktop = open_desktop();
  ASSERT_NE(desktop, nullptr);
  const auto own = static_cast<std::uint32_t>(getpid());

  EXPECT_EQ(desktop->foreground_pid(), std::nullopt) << "no _NET_ACTIVE_WINDOW yet";
  set_active_window(None);
  EXPECT_EQ(desktop->foreground_pid(), std::nullopt) << "active window 0";

  set_active_window(paint({0, 0, 10, 10}, 0));
  EXPECT_EQ(desktop->foreground_pid(), own) << "a window of this very process";

  {
    HelperWindow other({"--active"});
    ASSERT_NE(other.window, 0u);
    const auto pid = desktop->foreground_pid();
    EXPECT_EQ(pid, static_cast<std::uint32_t>(other.child.pid())) << "another process";
    ASSERT_TRUE(pid.has_value());
    EXPECT_EQ(desktop->image_path(*pid), fs::canonical(OSTREL_TEST_WINDOW).string());
  }
  {
    HelperWindow claiming({"--active", "--wm-pid", std::to_string(own)});
    ASSERT_NE(claiming.window, 0u);
    EXPECT_EQ(desktop->foreground_pid(), static_cast<std::uint32_t>(claiming.child.pid()))
        << "the server's word beats the window's _NET_WM_PID";
  }
}

TEST(ForegroundProcess, FallsBackOnTheWindowsClaimWhereTheServerKnowsNoProcess) {
  // Over TCP the server cannot tell the client's process; only the window's
  // _NET_WM_PID is left.
  Xvfb xvfb(Xvfb::Tcp::on);
  ASSERT_TRUE(xvfb.running());
  HelperWindow remote({"--display", xvfb.tcp_display(), "--active", "--wm-pid", "4321"});
  ASSERT_NE(remote.window, 0u);
  const auto desktop = open_desktop();
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(desktop->foreground_pid(), 4321u);
}

TEST_F(OnXvfb, ForegroundMonitorIsTheScreenOfXvfb) {
  const auto desktop = open_desktop();
  ASSERT_NE(desktop, nullptr);
  const auto expect_screen = [&](const char* what) {
    const auto monitor = desktop->foreground_monitor();
    ASSERT_TRUE(monitor.has_value()) << what;
    EXPECT_EQ(monitor->left, 0) << what;
    EXPECT_EQ(monitor->top, 0) << what;
    EXPECT_EQ(monitor->right, 1920) << what;
    EXPECT_EQ(monitor->bottom, 1080) << what;
  };
  expect_screen("no foreground window: the primary");
  HelperWindow other({"--active", "--at", "1000,500,300,200"});
  expect_screen("the monitor holding the window");
}

struct Quadrant {
  ScreenRect rect;
  unsigned long rgb;
};

// Every pixel of the capture inside `area` (screen coordinates) has colour rgb.
::testing::AssertionResult filled(const Capture& capture, const ScreenRect& origin,
                                  const ScreenRect& area, unsigned long rgb) {
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const std::size_t at =
          (std::size_t(y - origin.top) * capture.width + std::size_t(x - origin.left)) * 4;
      const unsigned long seen =
          capture.bgrx[at + 2] << 16 | capture.bgrx[at + 1] << 8 | capture.bgrx[at];
      if (seen != rgb) {
        return ::testing::AssertionFailure()
               << "pixel " << x << "," << y << " is " << std::hex << seen << ", not " << rgb;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

namespace x11 {
void PrintTo(CaptureMethod method, std::ostream* out) {
  *out << (method == CaptureMethod::shared_memory ? "shared memory" : "XGetImage");
}
}  // namespace x11

namespace {

class Capturing : public OnXvfb, public ::testing::WithParamInterface<CaptureMethod> {};

TEST_P(Capturing, GivesTheScreensColoursAsBgrxRowsTopToBottom) {
  const auto desktop = x11::open_x11_desktop(GetParam());
  ASSERT_NE(desktop, nullptr);
  const Quadrant picture[] = {
      {{200, 100, 264, 148}, 0xFF0000},
      {{264, 100, 330, 148}, 0x00FF00},
      {{200, 148, 264, 201}, 0x0000FF},
      {{264, 148, 330, 201}, 0x102030},
  };
  for (const auto& q : picture) paint(q.rect, q.rgb);

  const ScreenRect around{190, 90, 340, 211};
  const auto capture = desktop->capture(around);
  ASSERT_TRUE(capture.has_value());
  EXPECT_EQ(capture->width, 150u);
  EXPECT_EQ(capture->height, 121u);
  ASSERT_EQ(capture->bgrx.size(), 150u * 121u * 4u);
  for (const auto& q : picture) EXPECT_TRUE(filled(*capture, around, q.rect, q.rgb));
  EXPECT_TRUE(filled(*capture, around, {190, 90, 340, 100}, 0x000000)) << "root above";
  EXPECT_TRUE(filled(*capture, around, {330, 100, 340, 201}, 0x000000)) << "root right";
}

TEST_P(Capturing, ReadsBlackBeyondTheScreensEdge) {
  const auto desktop = x11::open_x11_desktop(GetParam());
  ASSERT_NE(desktop, nullptr);
  paint({1900, 1060, 1920, 1080}, 0xFFFFFF);
  const ScreenRect across{1900, 1060, 1940, 1100};
  const auto capture = desktop->capture(across);
  ASSERT_TRUE(capture.has_value());
  EXPECT_EQ(capture->width, 40u);
  EXPECT_EQ(capture->height, 40u);
  EXPECT_TRUE(filled(*capture, across, {1900, 1060, 1920, 1080}, 0xFFFFFF));
  EXPECT_TRUE(filled(*capture, across, {1920, 1060, 1940, 1100}, 0x000000));
  EXPECT_TRUE(filled(*capture, across, {1900, 1080, 1920, 1100}, 0x000000));
}

TEST_P(Capturing, RefusesAnEmptyRectangle) {
  const auto desktop = x11::open_x11_desktop(GetParam());
  ASSERT_NE(desktop, nullptr);
  for (const ScreenRect empty : {ScreenRect{10, 10, 10, 20}, ScreenRect{10, 10, 20, 5}})
    EXPECT_EQ(desktop->capture(empty), std::nullopt);
}

TEST_P(Capturing, BandsReducedAsTheyComeGiveTheSnapshotOfTheWholeCapture) {
  const auto desktop = x11::open_x11_desktop(GetParam());
  ASSERT_NE(desktop, nullptr);
  // Windows of many colours and sizes, so that edges fall at every place of a
  // band and of the filter's windows.
  std::uint32_t seed = 12345;
  const auto next = [&](std::uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (int i = 0; i < 60; ++i) {
    const auto left = static_cast<std::int32_t>(next(1900));
    const auto top = static_cast<std::int32_t>(next(1060));
    paint({left, top, left + 3 + static_cast<std::int32_t>(next(400)),
           top + 1 + static_cast<std::int32_t>(next(300))},
          next(0x1000000));
  }
  // The whole screen, a narrower part, across the screen's corner, and the
  // whole screen again on the same connection.
  const ScreenRect rects[] = {
      {0, 0, 1920, 1080}, {333, 17, 1301, 1011}, {1000, 500, 2280, 1220}, {0, 0, 1920, 1080}};
  for (const auto& rect : rects) {
    SCOPED_TRACE(std::to_string(rect.left) + "," + std::to_string(rect.top) + " to " +
                 std::to_string(rect.right) + "," + std::to_string(rect.bottom));
    const auto width = static_cast<std::uint32_t>(rect.right - rect.left);
    const auto height = static_cast<std::uint32_t>(rect.bottom - rect.top);
    const auto whole = desktop->capture(rect);
    ASSERT_TRUE(whole.has_value());
    const auto expected = encode_jpeg(*reduce_to_width(*whole, 640));
    ASSERT_TRUE(expected.has_value());

    Reduction reduction(width, height, 640);
    std::uint32_t next_row = 0;
    std::size_t largest_band = 0;
    ASSERT_TRUE(desktop->capture_bands(rect, [&](const CaptureBand& band) {
      EXPECT_EQ(band.first_row, next_row);
      next_row += band.rows;
      largest_band = std::max(largest_band, std::size_t{band.rows} * width * 4);
      EXPECT_TRUE(reduction.take(band));
    }));
    EXPECT_EQ(next_row, height);
    EXPECT_LE(largest_band, std::size_t{1} << 20);
    const auto reduced = std::move(reduction).finish();
    ASSERT_TRUE(reduced.has_value());
    EXPECT_TRUE(encode_jpeg(*reduced) == expected) << "the JPEG differs from the whole capture's";
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, Capturing,
                         ::testing::Values(CaptureMethod::shared_memory, CaptureMethod::get_image),
                         [](const auto& info) {
                           return info.param == CaptureMethod::shared_memory ? "SharedMemory"
                                                                             : "GetImage";
                         });

// The colour at a pixel as 0xRRGGBB.
unsigned long rgb_at(const RgbImage& picture, unsigned x, unsigned y) {
  const std::size_t i = (std::size_t{y} * picture.width + x) * 3;
  return picture.rgb[i] << 16 | picture.rgb[i + 1] << 8 | picture.rgb[i + 2];
}

bool near(unsigned long seen, unsigned long rgb, int tolerance) {
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>(seen >> shift & 0xFF);
    const int b = static_cast<int>(rgb >> shift & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

TEST_F(OnXvfb, TheDailySnapshotKeepsTheColoursOfTheScreen) {
  const Quadrant screen[] = {
      {{0, 0, 960, 540}, 0xE03020},
      {{960, 0, 1920, 540}, 0x20C040},
      {{0, 540, 960, 1080}, 0x2040E0},
      {{960, 540, 1920, 1080}, 0xF0F0F0},
  };
  for (const auto& q : screen) paint(q.rect, q.rgb);
  const auto desktop = open_desktop();
  ASSERT_NE(desktop, nullptr);
  ScratchDir dir;
  auto store = std::make_shared<SharedStore>(Store::load(dir.path()));

  take_snapshot(*desktop, store, dir.path(), "2025-03-05");

  const auto picture =
      testing::decode_jpeg(testing::read_text(dir.path() / "shots" / "2025-03-05.jpg"));
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 640u);
  EXPECT_EQ(picture->height, 360u);
  // Each quadrant's middle, well away from the edges the filter blends.
  const unsigned middles[][2] = {{160, 90}, {480, 90}, {160, 270}, {480, 270}};
  for (std::size_t i = 0; i < std::size(screen); ++i) {
    const unsigned long seen = rgb_at(*picture, middles[i][0], middles[i][1]);
    EXPECT_TRUE(near(seen, screen[i].rgb, 6)) << std::hex << seen << " for " << screen[i].rgb;
  }
  std::lock_guard hold(store->lock);
  const Day* day = store->store.get("2025-03-05");
  ASSERT_NE(day, nullptr);
  EXPECT_TRUE(day->shot);
}

std::atomic<int> presses{0};
void count_press() {
  presses.fetch_add(1);
}

TEST_F(OnXvfb, CountsPressesOfTheFirstThreeButtonsOnly) {
  presses = 0;
  auto watcher = std::async(std::launch::async, [] { watch_clicks(&count_press); });
  // The watcher selects its events on a thread of its own; press until it hears.
  ASSERT_TRUE(eventually([] { return run_shell("xdotool click 1") && presses > 0; }));

  const struct {
    const char* name;
    const char* input;
    int counted;
  } cases[] = {
      {"left", "click 1", 1},
      {"middle", "click 2", 1},
      {"right", "click 3", 1},
      {"wheel up", "click 4", 0},
      {"wheel down", "click 5", 0},
      {"back", "click 8", 0},
      {"forward", "click 9", 0},
      {"double click", "click --repeat 2 --delay 20 1", 2},
      {"held, then released", "mousedown 3 sleep 0.1 mouseup 3", 1},
      {"pointer moved", "mousemove 300 300 mousemove 310 320", 0},
  };
  for (const auto& c : cases) {
    std::this_thread::sleep_for(100ms);
    presses = 0;
    // A left click after each case marks the end of its events: the server
    // delivers them in order.
    ASSERT_TRUE(run_shell(std::string("xdotool ") + c.input + " click 1")) << c.name;
    const int expected = c.counted + 1;
    EXPECT_TRUE(eventually([&] { return presses >= expected; })) << c.name;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(presses.load(), expected) << c.name;
  }

  close_own_connection();
  xvfb_.stop();
  EXPECT_EQ(watcher.wait_for(kPatience), std::future_status::ready)
      << "the watcher ends with its connection";
}

TEST(WatchClicks, ReturnsAtOnceWithoutADisplay) {
  Xvfb gone;
  ASSERT_TRUE(gone.running());
  gone.stop();
  EXPECT_EQ(open_desktop(), nullptr);
  auto watcher = std::async(std::launch::async, [] { watch_clicks(&count_press); });
  EXPECT_EQ(watcher.wait_for(kPatience), std::future_status::ready);
}

}  // namespace
}  // namespace ostrel
