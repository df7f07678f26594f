#include "app/windows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "app/commands.h"
#include "snapshot/shot.h"
#include "tracking/tracker_sampler.h"

namespace ostrel {

namespace {

constexpr double kLogOffsetRight = 14;  // physical pixels at scale 1, past the work area
constexpr double kLogOffsetBottom = 11;
// Where the card that the page draws sits inside its window, at scale 1.
constexpr double kCardInsetX = 30;
constexpr double kCardInsetY = 27;

namespace menu {
constexpr std::string_view kOpen = "open";
constexpr std::string_view kLog = "log";
constexpr std::string_view kLogin = "login";
constexpr std::string_view kPause = "pause";
constexpr std::string_view kPauseHalfHour = "pause-30";
constexpr std::string_view kPauseHour = "pause-60";
constexpr std::string_view kPauseTomorrow = "pause-tomorrow";
constexpr std::string_view kResume = "resume";
constexpr std::string_view kQuit = "quit";
}  // namespace menu

// trunc toward zero of offset × scale, clamped to the int32 range first; a
// product that is not a number counts as 0.
std::int32_t scaled_offset(double offset, double scale) {
  const double product = offset * scale;
  if (std::isnan(product)) return 0;
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(std::clamp(product, kMin, kMax)));
}

// 32-bit sums that wrap rather than overflow, whatever the screen reports.
std::int32_t wrapping_sum(std::int32_t a, std::int32_t b, std::int32_t minus, std::int32_t c) {
  const std::uint32_t sum = static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b) -
                            static_cast<std::uint32_t>(minus) + static_cast<std::uint32_t>(c);
  return static_cast<std::int32_t>(sum);
}

// Within one axis: the window's start moved just enough for the card inside
// it to lie wholly on the monitor, its start edge first when it cannot fit.
std::int32_t keep_card_on(std::int32_t at, std::int32_t start, std::int32_t length,
                          std::int32_t outer, double inset, double scale) {
  const std::int64_t card_inset = std::max(0, scaled_offset(inset, scale));
  const std::int64_t lowest = std::int64_t{start} - card_inset;
  const std::int64_t highest = std::int64_t{start} + length - outer + card_inset;
  const std::int64_t kept = std::max(lowest, std::min<std::int64_t>(at, highest));
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      kept, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

Point log_window_position(const Monitor& monitor, Size outer) {
  const Rect& work = monitor.work_area;
  Point at{wrapping_sum(work.left, work.width, outer.width,
                        scaled_offset(kLogOffsetRight, monitor.scale)),
           wrapping_sum(work.top, work.height, outer.height,
                        scaled_offset(kLogOffsetBottom, monitor.scale))};
  // A work area that reaches past its monitor (a window manager's bad answer)
  // must not take the card off the screen.
  const Rect& bounds = monitor.bounds;
  if (bounds.width <= 0 || bounds.height <= 0) return at;
  return {keep_card_on(at.x, bounds.left, bounds.width, outer.width, kCardInsetX, monitor.scale),
          keep_card_on(at.y, bounds.top, bounds.height, outer.height, kCardInsetY, monitor.scale)};
}

std::optional<Monitor> monitor_under_cursor(Shell& shell) {
  if (auto cursor = shell.cursor_position())
    if (auto monitor = shell.monitor_at(*cursor)) return monitor;
  return shell.primary_monitor();
}

// Captured before the card shows, so the picture is of the screen as the
// user left it, and written after, so that the card waits for neither the
// encoding nor the disk. Before the setup step has registered the state there
// is nothing to store it in, and the card comes up without it.
std::optional<HeldShot> snapshot_today(App& app) {
  const auto state = app.registered();
  if (!state) return std::nullopt;
  if (state->pause && state->pause->at(WallClock::now())) return std::nullopt;
  Desktop* desktop = app.desktop();
  if (!desktop) return std::nullopt;
  return capture_snapshot(*desktop, state->store, state->data_dir.path, today_key());
}

void switch_login(App& app) {
  // The shell has flipped the mark already; the entry follows it.
  if (app.shell().menu_item_checked(menu::kLogin).value_or(false))
    (void)app.login().enable();
  else
    (void)app.login().disable();
}

std::optional<PauseLength> pause_length(std::string_view id) {
  if (id == menu::kPauseHalfHour) return PauseLength::half_hour;
  if (id == menu::kPauseHour) return PauseLength::hour;
  if (id == menu::kPauseTomorrow) return PauseLength::until_tomorrow;
  return std::nullopt;
}

// "Resume tracking" is offered only while a pause holds.
MenuItem pause_menu(bool paused) {
  using Kind = MenuItem::Kind;
  MenuItem pause{Kind::plain, std::string(menu::kPause), "Pause tracking", "", false, {}};
  pause.children = {
      {Kind::plain, std::string(menu::kPauseHalfHour), "For 30 minutes", "", false, {}},
      {Kind::plain, std::string(menu::kPauseHour), "For an hour", "", false, {}},
      {Kind::plain, std::string(menu::kPauseTomorrow), "Until tomorrow", "", false, {}}};
  if (paused)
    pause.children.push_back(
        {Kind::plain, std::string(menu::kResume), "Resume tracking", "", false, {}});
  return pause;
}

// "Open Ostrel" stays first: a host that opens the menu on a left click
// (GNOME's AppIndicator extension) puts it under the pointer. The keys are
// named beside "Log today" only where the desktop hears them.
std::vector<MenuItem> tray_menu(const App& app, bool login_enabled, bool paused) {
  using Kind = MenuItem::Kind;
  const std::string keys = app.shortcut_hint() ? "" : "Ctrl+Shift+Q";
  return {{Kind::plain, std::string(menu::kOpen), "Open Ostrel", "", false, {}},
          {Kind::plain, std::string(menu::kLog), "Log today", keys, false, {}},
          {Kind::separator, "", "", "", false, {}},
          {Kind::check, std::string(menu::kLogin), "Launch at login", "", login_enabled, {}},
          pause_menu(paused),
          {Kind::plain, std::string(menu::kQuit), "Quit", "", false, {}}};
}

std::optional<Pause> pause_now(const App& app) {
  const auto state = app.registered();
  return state && state->pause ? state->pause->at(WallClock::now()) : std::nullopt;
}

// The tray menu made anew for what holds now. The login mark is kept as the
// menu shows it, whatever the entry on disk says; no tray yet, nothing to do.
void remake_tray_menu(App& app, bool paused) {
  Shell& shell = app.shell();
  if (const auto login_marked = shell.menu_item_checked(menu::kLogin))
    (void)shell.set_tray_menu(kTrayId, tray_menu(app, *login_marked, paused));
}

// The tray as it is to show for the pause now: its tooltip says until when
// one holds, else gives today's summary at once rather than at the sampler's
// next periodic work. The year view's footer hears of it too.
void announce_pause(App& app) {
  const auto state = app.registered();
  if (!state || !state->pause) return;
  const auto pause = state->pause->at(WallClock::now());
  std::string tooltip;
  if (pause) {
    tooltip = pause->describe();
  } else {
    std::lock_guard guard(state->store->lock);
    tooltip = tray_summary(state->store->store.get(today_key()));
  }
  remake_tray_menu(app, pause.has_value());
  (void)app.shell().set_tray_tooltip(kTrayId, tooltip);
  emit_pause_changed(app);
}

void quit(App& app) {
  if (const auto state = app.registered()) {
    std::lock_guard guard(state->store->lock);
    state->store->store.save_quietly();
  }
  app.shell().exit(0);
}

// The page learns the day from the event: null for today, else the day's key.
void present_log_window(App& app, const std::string& day) {
  Shell& shell = app.shell();
  app.set_log_day(day);
  shell.show(kLogWindow);
  shell.focus(kLogWindow);
  shell.focus_web_view(kLogWindow);
  shell.emit_to(kLogWindow, kLogOpen, day.empty() ? std::string(kNullPayload) : '"' + day + '"');
}

}  // namespace

void show_main_window(Shell& shell) {
  if (!shell.has_window(kMainWindow)) return;
  shell.unminimize(kMainWindow);
  shell.show(kMainWindow);
  shell.focus(kMainWindow);
}

void toggle_log_window(App& app) {
  Shell& shell = app.shell();
  if (!shell.has_window(kLogWindow)) return;
  if (shell.is_visible(kLogWindow).value_or(false)) {
    // A card showing another day turns to today rather than going away: the
    // user asked for today's card.
    if (app.log_day().empty())
      shell.hide(kLogWindow);
    else
      present_log_window(app, "");
    return;
  }
  std::optional<HeldShot> shot = snapshot_today(app);
  place_log_window(shell, kLogWindow);
  present_log_window(app, "");
  if (shot) std::move(*shot).keep();
}

void open_log_window_for(App& app, const std::string& day) {
  Shell& shell = app.shell();
  if (!shell.has_window(kLogWindow)) return;
  if (!shell.is_visible(kLogWindow).value_or(false)) place_log_window(shell, kLogWindow);
  present_log_window(app, day);
}

void hide_log_window(Shell& shell) {
  if (shell.has_window(kLogWindow)) shell.hide(kLogWindow);
}

void place_log_window(Shell& shell, std::string_view label) {
  const auto monitor = monitor_under_cursor(shell);
  const auto outer = shell.outer_size(label);
  if (monitor && outer) shell.move(label, log_window_position(*monitor, *outer));
}

std::expected<void, std::string> create_tray(App& app) {
  const bool login_enabled = app.login().is_enabled().value_or(false);
  const auto pause = pause_now(app);
  TraySpec settings{
      .id = std::string(kTrayId),
      // A pause kept from before the start is said at once.
      .tooltip = pause ? pause->describe() : std::string(kProductName),
      .menu = tray_menu(app, login_enabled, pause.has_value()),
      .on_event = [&shell = app.shell()](const TrayEvent& event) { on_tray_event(shell, event); },
      .on_menu = [&app](std::string_view id) { on_menu(app, id); },
  };
  return app.shell().create_tray(std::move(settings));
}

void tell_shortcut_hint(App& app, std::optional<std::string> hint) {
  app.set_shortcut_hint(std::move(hint));
  remake_tray_menu(app, pause_now(app).has_value());
  // A year view already open takes the hint at its next refresh.
  if (app.registered()) app.shell().emit_all(kDaysChanged, kNullPayload);
}

bool allow_close(Shell& shell, std::string_view label) {
  if (label != kMainWindow && label != kLogWindow) return true;
  shell.hide(label);
  return false;
}

void on_tray_event(Shell& shell, const TrayEvent& event) {
  const bool left_release =
      event.kind == TrayEvent::Kind::click && event.button == MouseButton::left && event.released;
  if (!left_release || !shell.has_window(kMainWindow)) return;
  if (!shell.is_visible(kMainWindow).value_or(false) ||
      shell.is_minimized(kMainWindow).value_or(false))
    show_main_window(shell);
  else
    shell.hide(kMainWindow);
}

void on_menu(App& app, std::string_view id) {
  if (id == menu::kOpen)
    show_main_window(app.shell());
  else if (id == menu::kLog)
    toggle_log_window(app);
  else if (id == menu::kLogin)
    switch_login(app);
  else if (const auto length = pause_length(id))
    set_pause(app, Pause::starting(*length, WallClock::now()));
  else if (id == menu::kResume)
    set_pause(app, std::nullopt);
  else if (id == menu::kQuit)
    quit(app);
}

void set_pause(App& app, std::optional<Pause> pause) {
  const auto state = app.registered();
  if (!state || !state->pause) return;
  if (auto kept = state->pause->set(pause); !kept)
    std::fprintf(stderr, "ostrel: the pause is not kept for the next start: %s\n",
                 std::strerror(kept.error()));
  announce_pause(app);
}

void on_pause_over(App& app) {
  announce_pause(app);
}

void on_shortcut(App& app, bool released) {
  if (released) toggle_log_window(app);
}

}  // namespace ostrel
