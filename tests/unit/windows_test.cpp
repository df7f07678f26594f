/*
 * Tests App's window, tray and log-card handling against a FakeShell and a fake desktop. Each test
 * gets a scratch directory, a shell with "main" and "log" windows, a cursor and one laptop
 * monitor, and an App wired to that shell, an autostart entry inside the scratch directory and the
 * fake desktop. Every shell call and every capture goes into one recorded list, so tests can check
 * the order of steps by position. Tests that need the store, pause state or year view first call
 * register_state; until then, App only drives windows and the tray.
 */
#include "app/windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/commands.h"
#include "fake_desktop.h"
#include "fake_shell.h"
#include "platform/xdg/autostart.h"
#include "scratch_dir.h"

namespace ostrel {
namespace {

using testing::FakeDesktop;
using testing::FakeShell;
using testing::FakeWindow;
using testing::ScratchDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A 1920 × 1080 monitor at the origin with a 48-pixel taskbar at the bottom.
constexpr Rect kLaptopRect{0, 0, 1920, 1080};
// The work area is 1920 × 1032, 48 pixels shorter than kLaptopRect, and comes first. The scale
// comes second and the monitor's full rect last.
Monitor laptop(double scale = 1.0) {
  return {{0, 0, 1920, 1032}, scale, kLaptopRect};
}
// A 2560 × 1440 monitor right of it.
constexpr Rect kSideRect{1920, 0, 2560, 1440};

FakeWindow window(bool visible, bool minimized = false) {
  FakeWindow w;
  w.visible = visible;
  w.minimized = minimized;
  return w;
}

// Returns the index of the first exact match or −1. Order checks compare these indexes, so every
// call they compare must actually be present.
std::ptrdiff_t position_of(const std::vector<std::string>& calls, std::string_view call) {
  const auto it = std::ranges::find(calls, call);
  return it == calls.end() ? -1 : it - calls.begin();
}

// A screen that counts the questions a snapshot asks the display server
// first, before any capture.
class AskedDesktop : public FakeDesktop {
 public:
  // Counts calls to foreground_monitor, which tests use as the sign that a snapshot reached the
  // display. The call is still forwarded to FakeDesktop.
  int asked = 0;
  std::optional<ScreenRect> foreground_monitor() override {
    ++asked;
    return FakeDesktop::foreground_monitor();
  }
};

// Members are built in declaration order. The scratch directory must exist before the autostart
// entry that lives in it, and shell, login and desktop must exist before App takes references to
// them.
class WindowsTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  FakeShell shell;
  AutostartEntry login{scratch.path() / "autostart", "/usr/bin/ostrel"};
  std::vector<bool> log_visible_at_capture;
  AskedDesktop desktop;
  App app{shell, login, &desktop};

  void SetUp() override {
    // The picture is 64 × 48 with every byte 0x80, and its length matches width·height·4.
    desktop.monitor = ScreenRect{0, 0, 64, 48};
    desktop.picture = Capture{64, 48, std::vector<std::uint8_t>(64 * 48 * 4, 0x80)};
    // Logs whether the log card was visible when the capture ran. It also puts "capture" into the
    // shell's call list, so its place can be compared with move, show and focus.
    desktop.on_capture = [this] {
      log_visible_at_capture.push_back(shell.windows["log"].visible);
      shell.record("capture");
    };
    shell.windows["main"] = FakeWindow{};
    shell.windows["log"] = FakeWindow{};
    shell.cursor = Point{100, 100};
    shell.monitors = {{kLaptopRect, laptop()}};
    shell.primary = laptop();
  }

  // Loads a Store from the scratch directory, shares it with the given App (or the fixture's App),
  // and returns the handle so tests can lock it and read or change days.
  StoreHandle register_state(App* in = nullptr) {
    auto store = std::make_shared<SharedStore>(Store::load(scratch.path()));
    (in ? *in : app).register_state(store, DataDir{scratch.path()});
    return store;
  }
};

struct PlaceCase {
  std::string name;
  std::optional<Point> cursor;
  std::vector<std::pair<Rect, Monitor>> monitors;
  std::optional<Monitor> primary;
  // Names of shell calls that fail in this case, such as "cursor_position" or "outer_size".
  std::vector<std::string> failing;
  std::optional<Point> expected;  // nullopt: left where it was
};

TEST_F(WindowsTest, PlaceLogWindowPutsTheCardAtTheBottomRightOfTheWorkArea) {
  const Monitor side_top_taskbar{{1920, 40, 2560, 1400}, 1.0, {}};
  const Monitor side_right_taskbar{{1920, 0, 2512, 1440}, 1.0, {}};
  const Monitor second_primary{{1920, 0, 2560, 1400}, 2.0, {}};
  // For the laptop, the expected points fit x = 1480 + 14·scale and y = 702 + 11·scale, each
  // product cut toward zero and clamped to int before the sum wraps. Scale 1.25 gives 1480 + 17 =
  // 1497, −1.25 gives 1480 − 17 = 1463, NaN gives 1480, and 1e12 clamps to 2147483647, so 1480 +
  // 2147483647 wraps to −2147482169. On other monitors the same offsets apply from the work area's
  // right and bottom: 4480 − 426 = 4054.
  const PlaceCase cases[] = {
      {"scale 1", Point{5, 5}, {{kLaptopRect, laptop(1.0)}}, {}, {}, Point{1494, 713}},
      {"scale 1.25", Point{5, 5}, {{kLaptopRect, laptop(1.25)}}, {}, {}, Point{1497, 715}},
      {"scale 1.5", Point{5, 5}, {{kLaptopRect, laptop(1.5)}}, {}, {}, Point{1501, 718}},
      {"taskbar at the top of the cursor's monitor",
       Point{2000, 700},
       {{kLaptopRect, laptop()}, {kSideRect, side_top_taskbar}},
       laptop(),
       {},
       Point{4054, 1121}},
      {"taskbar on the right",
       Point{2000, 700},
       {{kLaptopRect, laptop()}, {kSideRect, side_right_taskbar}},
       laptop(),
       {},
       Point{4006, 1121}},
      {"no cursor: primary",
       std::nullopt,
       {{kLaptopRect, laptop()}},
       second_primary,
       {},
       Point{4068, 1092}},
      {"cursor unreadable: primary",
       Point{5, 5},
       {{kLaptopRect, laptop()}},
       second_primary,
       {"cursor_position"},
       Point{4068, 1092}},
      {"cursor on no monitor: primary",
       Point{-50, 5},
       {{kLaptopRect, laptop()}},
       second_primary,
       {},
       Point{4068, 1092}},
      {"monitor lookup fails: primary",
       Point{5, 5},
       {{kLaptopRect, laptop()}},
       second_primary,
       {"monitor_at"},
       Point{4068, 1092}},
      {"no monitor at all",
       Point{-50, 5},
       {{kLaptopRect, laptop()}},
       std::nullopt,
       {},
       std::nullopt},
      {"primary fails too", std::nullopt, {}, laptop(), {"primary_monitor"}, std::nullopt},
      {"size unreadable", Point{5, 5}, {{kLaptopRect, laptop()}}, {}, {"outer_size"}, std::nullopt},
      {"NaN scale counts 0", Point{5, 5}, {{kLaptopRect, laptop(kNaN)}}, {}, {}, Point{1480, 702}},
      {"huge scale clamps and wraps",
       Point{5, 5},
       {{kLaptopRect, laptop(1e12)}},
       {},
       {},
       Point{-2147482169, -2147482947}},
      {"infinite scale clamps and wraps",
       Point{5, 5},
       {{kLaptopRect, laptop(kInf)}},
       {},
       {},
       Point{-2147482169, -2147482947}},
      {"negative infinite scale: the card kept on its monitor",
       Point{5, 5},
       {{kLaptopRect, laptop(-kInf)}},
       {},
       {},
       Point{0, 0}},
      {"work area past the monitor's bottom: the card kept on it",
       Point{5, 5},
       {{kLaptopRect, Monitor{{0, 0, 1920, 1200}, 1.0, {}}}},
       {},
       {},
       Point{1494, 777}},
      {"work area past the monitor at scale 1.5",
       Point{5, 5},
       {{kLaptopRect, Monitor{{0, 0, 2000, 1080}, 1.5, {}}}},
       {},
       {},
       Point{1525, 766}},
      {"monitor smaller than the card: its top-left corner shows",
       Point{5, 5},
       {{Rect{0, 0, 300, 200}, Monitor{{0, 0, 300, 200}, 1.0, {}}}},
       {},
       {},
       Point{-30, -27}},
      {"negative scale cuts toward zero",
       Point{5, 5},
       {{kLaptopRect, laptop(-1.25)}},
       {},
       {},
       Point{1463, 689}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh log window, so no position is carried over from the case
    // before.
    shell.windows["log"] = FakeWindow{};
    shell.cursor = c.cursor;
    shell.monitors = c.monitors;
    shell.primary = c.primary;
    // The cases where the position stays unset are those with no monitor found (the cursor off
    // every monitor and no primary), a failing primary lookup, or an unreadable window size. A
    // failing cursor read or monitor lookup only falls back to the primary.
    shell.failing = {c.failing.begin(), c.failing.end()};
    place_log_window(shell, "log");
    const auto& at = shell.windows["log"].position;
    ASSERT_EQ(at.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(at->x, c.expected->x);
      EXPECT_EQ(at->y, c.expected->y);
    }
  }
}

TEST_F(WindowsTest, ShowMainWindowRestoresShowsAndFocusesDespiteFailures) {
  shell.windows["main"].minimized = true;
  show_main_window(shell);
  const FakeWindow& main = shell.windows["main"];
  // Restoring from minimised must leave the window shown, restored and focused together.
  EXPECT_TRUE(main.visible && !main.minimized && main.focused);

  shell.windows["main"] = window(false, true);
  // Unminimising and showing fail here, yet focus is still asked for.
  shell.failing = {"unminimize", "show"};
  show_main_window(shell);
  EXPECT_TRUE(shell.windows["main"].focused) << "focus is still asked for after failed steps";

  FakeShell empty;
  // A shell with no windows at all gets no call.
  show_main_window(empty);
  EXPECT_TRUE(empty.recorded().empty());
}

TEST_F(WindowsTest, TrayIconLeftReleaseBringsForwardOrHides) {
  using Kind = TrayEvent::Kind;
  constexpr TrayEvent left_release{Kind::click, MouseButton::left, true};
  struct Case {
    std::string name;
    TrayEvent event;
    FakeWindow before;
    std::vector<std::string> failing;
    bool visible_after;
    bool minimized_after;
  };
  // Only a left-button click release acts. A window that is visible and not minimised is hidden,
  // and anything else is restored and shown. An unreadable visibility counts as hidden, so the
  // window is shown. An unreadable minimised flag counts as not minimised, so the window is hidden
  // and keeps its minimised flag.
  const Case cases[] = {
      {"hidden: shown", left_release, {}, {}, true, false},
      {"on screen: hidden", left_release, window(true), {}, false, false},
      {"minimised: restored", left_release, window(true, true), {}, true, false},
      {"visibility unknown: shown", left_release, window(true), {"is_visible"}, true, false},
      {"minimised unknown: hidden",
       left_release,
       window(true, true),
       {"is_minimized"},
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell.windows["main"] = c.before;
    shell.failing = {c.failing.begin(), c.failing.end()};
    on_tray_event(shell, c.event);
    EXPECT_EQ(shell.windows["main"].visible, c.visible_after);
    EXPECT_EQ(shell.windows["main"].minimized, c.minimized_after);
    // In every case focus follows the result: a window that ends up shown is also focused.
    EXPECT_EQ(shell.windows["main"].focused, c.visible_after);
  }

  // The third field set to false (a press), any other button, or any other event kind must lead to
  // no shell call at all.
  const TrayEvent ignored[] = {
      {Kind::click, MouseButton::left, false},  {Kind::click, MouseButton::right, true},
      {Kind::click, MouseButton::middle, true}, {Kind::double_click, MouseButton::left, true},
      {Kind::enter, MouseButton::left, true},   {Kind::move, MouseButton::left, true},
      {Kind::leave, MouseButton::left, true},
  };
  shell.failing.clear();
  shell.calls.clear();
  for (const auto& event : ignored) on_tray_event(shell, event);
  EXPECT_TRUE(shell.recorded().empty());
}

TEST_F(WindowsTest, ClosingEitherWindowOnlyHidesIt) {
  // Closing main or log is refused and the window is hidden instead. A failing hide still refuses,
  // and any other label may close.
  for (const std::string label : {"main", "log"}) {
    shell.windows[label].visible = true;
    EXPECT_FALSE(allow_close(shell, label)) << label;
    EXPECT_FALSE(shell.windows[label].visible) << label;
  }
  shell.failing = {"hide"};
  EXPECT_FALSE(allow_close(shell, "main")) << "refused even when hiding fails";
  EXPECT_TRUE(allow_close(shell, "other"));
}

TEST_F(WindowsTest, CreateTrayBuildsTheMenuInOrder) {
  ASSERT_TRUE(create_tray(app).has_value());
  ASSERT_TRUE(shell.tray.has_value());
  EXPECT_EQ(shell.tray->id, "ostrel");
  EXPECT_EQ(shell.tray->tooltip, "Ostrel");
  using Kind = MenuItem::Kind;
  struct Expected {
    Kind kind;
    std::string id, text, accelerator;
  };
  // Index 3 (login) and index 4 (pause) are found by position in later tests, so this order is
  // relied on.
  const Expected expected[] = {
      {Kind::plain, "open", "Open Ostrel", ""},
      {Kind::plain, "log", "Log today", "Ctrl+Shift+Q"},
      {Kind::separator, "", "", ""},
      {Kind::check, "login", "Launch at login", ""},
      {Kind::plain, "pause", "Pause tracking", ""},
      {Kind::plain, "quit", "Quit", ""},
  };
  const auto& menu = shell.tray->menu;
  ASSERT_EQ(menu.size(), std::size(expected));
  for (std::size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu[i].kind, expected[i].kind);
    EXPECT_EQ(menu[i].id, expected[i].id);
    EXPECT_EQ(menu[i].text, expected[i].text);
    EXPECT_EQ(menu[i].accelerator, expected[i].accelerator);
  }

  // The handlers stored in the tray must reach App: a left release shows main, and "log" opens the
  // card.
  shell.tray->on_event({TrayEvent::Kind::click, MouseButton::left, true});
  EXPECT_TRUE(shell.windows["main"].visible) << "the tray-icon handler is wired";
  shell.tray->on_menu("log");
  EXPECT_TRUE(shell.windows["log"].visible) << "the menu handler is wired";
}

TEST_F(WindowsTest, TheMenuNamesTheKeysOnlyWhereTheDesktopHearsThem) {
  // Counts the "days-changed" broadcasts, each of which makes an open year view fetch the hint
  // again.
  const auto told_days = [&] {
    const auto calls = shell.recorded();
    return std::count(calls.begin(), calls.end(), "emit_all days-changed null");
  };
  ASSERT_TRUE(create_tray(app).has_value());
  ASSERT_EQ(shell.tray->menu.at(1).id, "log");
  EXPECT_EQ(shell.tray->menu.at(1).accelerator, "Ctrl+Shift+Q");
  // The user's mark lives only in the shell. A rebuilt menu must read it back rather than reset
  // it.
  shell.checked["login"] = true;

  // Told before the state is registered: no year view to tell yet.
  tell_shortcut_hint(app, R"(Bind "ostrel --log" to a key)");
  EXPECT_EQ(app.shortcut_hint(), R"(Bind "ostrel --log" to a key)");
  // Any hint clears the Ctrl+Shift+Q label, because the desktop does not deliver that key.
  EXPECT_EQ(shell.tray->menu.at(1).accelerator, "") << "the menu made anew at once";
  EXPECT_EQ(shell.tray->menu.at(0).text, "Open Ostrel") << "still first";
  EXPECT_TRUE(shell.tray->menu.at(3).checked) << "the mark kept as the menu showed it";
  EXPECT_EQ(told_days(), 0);

  // Once state is registered, each change of hint is broadcast.
  app.register_state(std::make_shared<SharedStore>(Store::load(scratch.path())),
                     DataDir{scratch.path()});
  tell_shortcut_hint(app, "Bind it");
  EXPECT_EQ(told_days(), 1) << "an open year view asks for the hint again";
  // A tray made later, as when the tray host changes, names no keys either.
  ASSERT_TRUE(create_tray(app).has_value());
  EXPECT_EQ(shell.tray->menu.at(1).accelerator, "");

  // No hint means the keys are bound, so the label returns and one more broadcast goes out.
  tell_shortcut_hint(app, std::nullopt);
  EXPECT_EQ(shell.tray->menu.at(1).accelerator, "Ctrl+Shift+Q") << "bound later: the keys are back";
  EXPECT_EQ(told_days(), 2);
}

TEST_F(WindowsTest, LaunchAtLoginStartsMarkedFromTheEntry) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool marked;
  };
  const auto entry = scratch.path() / "autostart" / "Ostrel.desktop";
  // The cases share one scratch directory and run in order. "entry" writes the file, "hidden
  // entry" overwrites it with Hidden=true, and "unreadable entry" turns it into a directory; each
  // later case depends on the one before.
  const Case cases[] = {
      {"no entry", [] {}, false},
      {"entry", [&] { ASSERT_TRUE(login.enable().has_value()); }, true},
      {"hidden entry",
       [&] { scratch.write("autostart/Ostrel.desktop", "[Desktop Entry]\nHidden=true\n"); }, false},
      {"unreadable entry",
       [&] {
         std::filesystem::remove(entry);
         std::filesystem::create_directories(entry);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ASSERT_TRUE(create_tray(app).has_value());
    EXPECT_EQ(shell.tray->menu[3].checked, c.marked);
  }
}

// The ids of the pause submenu as the tray shows it now.
std::vector<std::string> pause_choices(const FakeShell& shell) {
  std::vector<std::string> ids;
  // Index 4 is the pause item, as in the menu order checked above.
  for (const MenuItem& child : shell.tray->menu.at(4).children) ids.push_back(child.id);
  return ids;
}

// What the pages were last told of the pause: the payload of the latest
// "pause-changed", or nothing when none was sent.
std::optional<std::string> pause_told(FakeShell& shell) {
  // Scans every recorded call and keeps the last match, so a later broadcast replaces an earlier
  // one. The payload is whatever follows the prefix.
  const std::string event = "emit_all pause-changed ";
  std::optional<std::string> told;
  for (const auto& call : shell.recorded())
    if (call.starts_with(event)) told = call.substr(event.size());
  return told;
}

TEST_F(WindowsTest, PauseItemsStartAndEndThePauseInMenuTooltipAndFile) {
  const std::vector<std::string> choices{"pause-30", "pause-60", "pause-tomorrow"};
  // While a pause runs, "resume" is added after the three lengths.
  auto with_resume = choices;
  with_resume.push_back("resume");
  auto pause = std::make_shared<PauseState>(scratch.path(), WallClock::now());
  app.register_state(std::make_shared<SharedStore>(Store::load(scratch.path())),
                     DataDir{scratch.path()}, pause);
  ASSERT_TRUE(create_tray(app).has_value());
  EXPECT_EQ(pause_choices(shell), choices);
  // Marked by the user after start: the menu made anew keeps the mark.
  shell.checked["login"] = true;

  // A pause must show up in four places: the pause state, the tooltip, the broadcast payload and
  // the file read_pause reads. The rebuilt menu keeps the login mark and still ends with quit.
  on_menu(app, "pause-tomorrow");
  ASSERT_TRUE(pause->at(WallClock::now()).has_value());
  EXPECT_EQ(shell.tray_tooltips["ostrel"], "Paused until tomorrow");
  EXPECT_EQ(pause_told(shell), pause_payload(pause->at(WallClock::now())));
  EXPECT_NE(pause_told(shell)->find("Paused until tomorrow"), std::string::npos);
  EXPECT_TRUE(read_pause(scratch.path(), WallClock::now()).has_value());
  EXPECT_EQ(pause_choices(shell), with_resume);
  EXPECT_TRUE(shell.tray->menu.at(3).checked);
  EXPECT_EQ(shell.tray->menu.back().id, "quit");

  // Resuming undoes all four: the broadcast is "null" and the file is gone.
  on_menu(app, "resume");
  EXPECT_FALSE(pause->at(WallClock::now()).has_value());
  EXPECT_EQ(shell.tray_tooltips["ostrel"], "Ostrel");
  EXPECT_EQ(pause_told(shell), "null");
  EXPECT_FALSE(read_pause(scratch.path(), WallClock::now()).has_value());
  EXPECT_EQ(pause_choices(shell), choices);
  EXPECT_TRUE(shell.tray->menu.at(3).checked);
}

TEST_F(WindowsTest, APauseThatEndedByItselfLeavesTheMenuAndTooltip) {
  auto pause = std::make_shared<PauseState>(scratch.path(), WallClock::now());
  const auto store = std::make_shared<SharedStore>(Store::load(scratch.path()));
  app.register_state(store, DataDir{scratch.path()}, pause);
  {
    std::lock_guard guard(store->lock);
    // Three clicks today, so the tooltip shown after the pause can be checked against them.
    store->store.get_or_insert(today_key()).clicks = 3;
  }
  ASSERT_TRUE(pause->set(Pause::starting(PauseLength::hour, WallClock::now())).has_value());
  ASSERT_TRUE(create_tray(app).has_value());
  EXPECT_EQ(pause_choices(shell).back(), "resume") << "a pause kept from before the start";
  EXPECT_TRUE(shell.tray->tooltip.starts_with("Paused until ")) << shell.tray->tooltip;

  // The hour has passed by the time the sampler looks again.
  ASSERT_TRUE(pause->set(Pause{WallClock::now() - std::chrono::seconds(1), false}).has_value());
  EXPECT_EQ(pause_told(shell), std::nullopt);
  on_pause_over(app);
  EXPECT_EQ(pause_told(shell), "null");
  EXPECT_EQ(pause_choices(shell).back(), "pause-tomorrow");
  EXPECT_EQ(shell.tray_tooltips["ostrel"], "Today: 3 clicks, 0m on screen");
}

TEST_F(WindowsTest, CreateTrayFailureIsReturned) {
  shell.failing = {"create_tray"};
  EXPECT_FALSE(create_tray(app).has_value());
}

TEST_F(WindowsTest, MenuLoginFollowsTheMarkTheShellFlipped) {
  const auto entry = scratch.path() / "autostart" / "Ostrel.desktop";
  ASSERT_TRUE(create_tray(app).has_value());

  // The shell flips the mark before on_menu runs. on_menu reads the new value and writes or
  // removes the entry to match.
  shell.checked["login"] = true;
  on_menu(app, "login");
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(login.is_enabled(), true);

  shell.checked["login"] = false;
  on_menu(app, "login");
  EXPECT_FALSE(std::filesystem::exists(entry));

  ASSERT_TRUE(login.enable().has_value());
  // When the mark cannot be read, it counts as unchecked and the entry is removed.
  shell.failing = {"menu_item_checked"};
  on_menu(app, "login");
  EXPECT_FALSE(std::filesystem::exists(entry)) << "an unreadable mark disables";

  // A failed enable is ignored and the mark stays as the user set it.
  shell.failing.clear();
  std::filesystem::remove_all(scratch.path() / "autostart");
  // A file where the autostart directory should be makes enabling fail. The mark is left checked,
  // not turned back.
  scratch.write("autostart", "a file where the folder belongs");
  shell.checked["login"] = true;
  on_menu(app, "login");
  EXPECT_EQ(shell.checked["login"], true);
}

TEST_F(WindowsTest, MenuOpenLogAndUnknown) {
  on_menu(app, "open");
  EXPECT_TRUE(shell.windows["main"].visible);
  on_menu(app, "log");
  EXPECT_TRUE(shell.windows["log"].visible);
  // A second "log" puts the card away again.
  on_menu(app, "log");
  EXPECT_FALSE(shell.windows["log"].visible);

  shell.calls.clear();
  // Only exact ids act: an empty id, different case ("Quit") or a longer id ("openx") record
  // nothing and never exit.
  for (std::string_view id : {"", "Quit", "close", "openx"}) on_menu(app, id);
  EXPECT_TRUE(shell.recorded().empty());
  EXPECT_FALSE(shell.exit_status.has_value());
}

TEST_F(WindowsTest, QuitSavesUnderTheLockAndExitsZero) {
  const auto store = register_state();
  {
    std::lock_guard guard(store->lock);
    // Marking the store dirty is what makes quit write days.json.
    store->store.get_or_insert("2025-03-05").clicks = 3;
    store->store.mark_dirty();
  }
  on_menu(app, "quit");
  EXPECT_EQ(shell.exit_status, 0);
  EXPECT_NE(testing::read_text(scratch.path() / "days.json").find("\"2025-03-05\""),
            std::string::npos);
  // The lock must be free after quit, so another thread taking it cannot block forever. try_lock
  // proves it, and unlock gives it back.
  ASSERT_TRUE(store->lock.try_lock()) << "the store lock is released before the exit";
  store->lock.unlock();
}

TEST_F(WindowsTest, QuitExitsZeroEvenWhenTheSaveFails) {
  const auto store = register_state();
  // A directory at days.tmp keeps days.json from being written. Quit must still exit with 0.
  std::filesystem::create_directory(scratch.path() / "days.tmp");
  {
    std::lock_guard guard(store->lock);
    store->store.get_or_insert("2025-03-05").clicks = 3;
    store->store.mark_dirty();
  }
  on_menu(app, "quit");
  EXPECT_EQ(shell.exit_status, 0);
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "days.json"));
}

TEST_F(WindowsTest, ToggleLogWindowCapturesBeforeShowingAndWritesAfter) {
  const auto store = register_state();
  const auto picture = scratch.path() / "shots" / (today_key() + ".jpg");
  std::optional<bool> written_when_shown;
  // Records whether the shot file already existed when the card was shown.
  shell.on_call = [&](const std::string& call) {
    if (call == "show log") written_when_shown = std::filesystem::exists(picture);
  };
  toggle_log_window(app);

  // The snapshot is taken once, while the card is still hidden, so the card itself is not in it.
  // The picture is written only after the card is shown, but before toggle_log_window returns.
  // Today's entry in the store then has shot set.
  ASSERT_EQ(log_visible_at_capture, std::vector<bool>{false}) << "captured once, while hidden";
  EXPECT_EQ(written_when_shown, false) << "the card waits for no encoding or disk";
  EXPECT_TRUE(std::filesystem::exists(picture));
  {
    std::lock_guard guard(store->lock);
    EXPECT_TRUE(store->store.get(today_key())->shot);
  }
  const auto calls = shell.recorded();
  const auto capture = position_of(calls, "capture");
  const auto move = position_of(calls, "move log");
  const auto show = position_of(calls, "show log");
  const auto focus = position_of(calls, "focus log");
  const auto web_view = position_of(calls, "focus_web_view log");
  EXPECT_TRUE(capture < move && move < show && show < focus && focus < web_view)
      << ::testing::PrintToString(calls);
  EXPECT_EQ(calls.back(), "emit_to log log-open null");
  const FakeWindow& log = shell.windows["log"];
  EXPECT_TRUE(log.visible && log.focused && log.web_view_focused);
  // 1494 is the scale-1 laptop position from the placement test.
  EXPECT_EQ(log.position->x, 1494);

  shell.calls.clear();
  toggle_log_window(app);
  EXPECT_FALSE(shell.windows["log"].visible) << "a visible card is put away";
  EXPECT_EQ(position_of(shell.recorded(), "capture"), -1);
  EXPECT_EQ(position_of(shell.recorded(), "emit_to log log-open null"), -1);

  // Showing the card again asks the display nothing, because today already has its picture; the
  // count stays at 1.
  toggle_log_window(app);
  EXPECT_TRUE(shell.windows["log"].visible);
  EXPECT_EQ(desktop.asked, 1) << "the day has its picture: the display is not asked";
}

TEST_F(WindowsTest, DuringAPauseTheCardShowsWithoutASnapshot) {
  auto pause = std::make_shared<PauseState>(scratch.path(), WallClock::now());
  // An hour's pause is set before state is registered.
  ASSERT_TRUE(pause->set(Pause::starting(PauseLength::hour, WallClock::now())));
  app.register_state(std::make_shared<SharedStore>(Store::load(scratch.path())),
                     DataDir{scratch.path()}, pause);
  toggle_log_window(app);
  EXPECT_EQ(desktop.asked, 0) << "paused: the display is not asked";
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "shots"));
  EXPECT_TRUE(shell.windows["log"].visible) << "the rating still works";
}

TEST_F(WindowsTest, ACardForAPastDayTakesNoSnapshotAndTheShortcutTurnsItToToday) {
  register_state();
  // A past day takes no snapshot but is placed and shown like today's card. The date is sent as a
  // JSON string instead of null.
  open_log_window_for(app, "2026-01-05");
  EXPECT_EQ(desktop.asked, 0) << "no picture of the screen now for a past day";
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "shots"));
  const auto calls = shell.recorded();
  EXPECT_NE(position_of(calls, "move log"), -1) << "placed like today's card";
  EXPECT_EQ(calls.back(), R"(emit_to log log-open "2026-01-05")");
  const FakeWindow& log = shell.windows["log"];
  EXPECT_TRUE(log.visible && log.focused && log.web_view_focused);

  shell.calls.clear();
  // With the card showing a past day, the shortcut switches it to today (null) in place: no move
  // and no snapshot. A second shortcut hides it.
  on_shortcut(app, true);
  EXPECT_TRUE(shell.windows["log"].visible) << "the shortcut asks for today's card";
  EXPECT_EQ(shell.recorded().back(), "emit_to log log-open null");
  EXPECT_EQ(position_of(shell.recorded(), "move log"), -1) << "a shown card stays where it is";
  EXPECT_EQ(desktop.asked, 0) << "the card is on screen: no snapshot";
  on_shortcut(app, true);
  EXPECT_FALSE(shell.windows["log"].visible) << "today's card is put away";
}

TEST_F(WindowsTest, ToggleLogWindowShowsWhateverTheSnapshotMeets) {
  struct Case {
    std::string name;
    bool registered;
    bool desktop;
    std::vector<std::string> failing;
    bool visible_before;
  };
  // The cases run in order on one shell. Registering again is harmless, and "visibility unknown"
  // treats a visible card as hidden, so it is shown.
  const Case cases[] = {
      {"state not registered yet", false, true, {}, false},
      {"no display connection", true, false, {}, false},
      {"visibility unknown counts as hidden", true, true, {"is_visible"}, true},
      {"every step fails",
       true,
       true,
       {"show", "focus", "focus_web_view", "emit_to", "move"},
       false},
  };
  // An App with no desktop, for the case with no display connection.
  App without_display{shell, login, nullptr};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App& subject = c.desktop ? app : without_display;
    if (c.registered) register_state(&subject);
    shell.windows["log"] = window(c.visible_before);
    shell.failing = {c.failing.begin(), c.failing.end()};
    shell.calls.clear();
    toggle_log_window(subject);
    const auto calls = shell.recorded();
    // Failing calls still appear in the recorded list, so every step must have been tried even
    // when all of them fail.
    EXPECT_NE(position_of(calls, "show log"), -1);
    EXPECT_NE(position_of(calls, "focus_web_view log"), -1);
    EXPECT_EQ(calls.back(), "emit_to log log-open null");
  }
  // Of the four cases, the unregistered one and the one without a display ask nothing, leaving 2.
  EXPECT_EQ(desktop.asked, 2) << "the display is asked only once state is registered";
}

TEST_F(WindowsTest, WithoutTheLogWindowNothingHappens) {
  // With no "log" window, toggling, hiding and the shortcut must record no call and ask the
  // display nothing.
  shell.windows.erase("log");
  register_state();
  toggle_log_window(app);
  hide_log_window(shell);
  on_shortcut(app, true);
  EXPECT_TRUE(shell.recorded().empty());
  EXPECT_EQ(desktop.asked, 0);
}

TEST_F(WindowsTest, HideLogWindowAndTheShortcutRelease) {
  shell.windows["log"].visible = true;
  hide_log_window(shell);
  EXPECT_FALSE(shell.windows["log"].visible);
  hide_log_window(shell);
  EXPECT_FALSE(shell.windows["log"].visible) << "hiding a hidden card changes nothing";

  shell.calls.clear();
  // Only a call with true acts. false leaves the card and the call list untouched, and each true
  // toggles the card.
  on_shortcut(app, false);
  EXPECT_TRUE(shell.recorded().empty()) << "the press is ignored";
  on_shortcut(app, true);
  EXPECT_TRUE(shell.windows["log"].visible);
  on_shortcut(app, true);
  EXPECT_FALSE(shell.windows["log"].visible);
}

}  // namespace
}  // namespace ostrel
