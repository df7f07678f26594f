// The two windows, the tray and the shortcut, as the shell's handlers see them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace ostrel {

void show_main_window(Shell& shell);
// Hides the quick-log window when visible (a card showing another day turns
// to today instead); otherwise takes today's snapshot,
// places, shows and focuses it and emits "log-open" to it.
void toggle_log_window(App& app);
// Shows the card for a past day, or turns a shown card to it. It never hides
// the card and takes no snapshot: the screen now is not what that day looked like.
void open_log_window_for(App& app, const std::string& day);
void hide_log_window(Shell& shell);
void place_log_window(Shell& shell, std::string_view label);
std::expected<void, std::string> create_tray(App& app);
// Where the desktop does not hear the shortcut, nothing names its keys: the
// year view shows the hint in their place and the tray menu leaves them out.
// nullopt: the desktop hears them (again), and both name them.
void tell_shortcut_hint(App& app, std::optional<std::string> hint);

// Handlers the shell calls.
bool allow_close(Shell& shell, std::string_view label);  // false: hidden instead
void on_tray_event(Shell& shell, const TrayEvent& event);
void on_menu(App& app, std::string_view id);
void on_shortcut(App& app, bool released);  // runs on a short-lived thread of its own

// The one way the pause changes: starts one, or ends it with nothing. The
// pause is kept for the next start, and the tray's menu (with "Resume
// tracking" while one holds) and tooltip follow at once.
void set_pause(App& app, std::optional<Pause> pause);
// The tray follows a pause that ended by itself at its time.
void on_pause_over(App& app);

}  // namespace ostrel
