// The process entry: checks the session, makes sure only one Ostrel runs,
// takes the shortcut, and runs the shell with the setup step.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

#include "app/app.h"
#include "diary/backups.h"
#include "app/cli.h"
#include "app/commands.h"
#include "app/data_dir.h"
#include "app/picture.h"
#include "diary/export.h"
#include "patterns/patterns_text.h"
#include "platform/desktop.h"
#include "platform/hotkey.h"
#include "platform/picture.h"
#include "platform/shell_app.h"
#include "platform/xdg/autostart.h"
#include "platform/xdg/desktop_entries.h"
#include "platform/xdg/shortcut_trigger.h"
#include "app/share.h"
#include "app/shared_desktop.h"
#include "diary/store.h"
#include "snapshot/shot.h"
#include "tracking/tracker.h"
#include "tracking/tracker_sampler.h"
#include "app/windows.h"

namespace ostrel {
namespace {

constexpr const char* kShortcut = "ctrl+shift+q";
constexpr int kBadUsage = 2;
constexpr const char* kShortcutDescription = "Show or hide Ostrel's quick-log card";
constexpr const char* kBindHint =
    "To log from anywhere, bind the command \"ostrel --log\" to a key in your desktop's "
    "keyboard settings.";
constexpr const char* kNoSession =
    "Ostrel needs a desktop session: neither DISPLAY (X11) nor WAYLAND_DISPLAY is set.\n";

constexpr const char* kNotRunning = "Ostrel is not running.\n";

bool has_value(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

std::expected<std::filesystem::path, std::string> open_data_dir() {
  auto dir = resolve_data_dir();
  if (!dir) return std::unexpected("no data directory: " + dir.error());
  auto prepared = prepare_data_dir(*dir, data_dir_named_by_user());
  if (!prepared) return std::unexpected(prepared.error());
  if (*prepared) std::fprintf(stderr, "ostrel: %s\n", (*prepared)->c_str());
  return dir;
}

std::expected<void, std::string> setup(App& app,
                                       const std::optional<DesktopAbilities>& abilities) {
  const auto dir = open_data_dir();
  if (!dir) return std::unexpected(dir.error());
  Store loaded = Store::load(*dir);
  loaded.keep_daily_backups();
  StoreHandle store = std::make_shared<SharedStore>(std::move(loaded));
  const auto pause = std::make_shared<PauseState>(*dir, WallClock::now());
  app.register_state(store, DataDir{*dir}, pause);
  start_sharing(app, *dir);
  // A diary with nothing in it yet is a new user, who learns once in the
  // year view what this desktop lets Ostrel count.
  if (std::lock_guard guard(store->lock);
      store->store.all_days().empty() && !store->store.set_aside_as())
    app.set_session_facts(abilities);
  if (auto tray = create_tray(app); !tray) return std::unexpected("no tray icon: " + tray.error());
  start_tracker(app.shell(), *app.desktop(), store, *dir, &take_snapshot, &keep_late_snapshot, pause,
                [&app] { on_pause_over(app); });
  return {};
}

// No portal binds the shortcut: the X grab, where there is an X display,
// still hears it over X programs, and the user learns, once here and in the
// year view, how to bind the command to a key of the desktop's own.
void without_desktop_shortcut(App& app, const Shortcut& keys, const std::string& why) {
  // Without Xwayland there is no X display to grab the keys on.
  const bool grabbed = grab_global_shortcut(keys, [&app] { on_shortcut(app, true); }).has_value();
  std::fprintf(stderr, "ostrel: %s is %s: %s.\nostrel: %s\n", shortcut_display_text(keys).c_str(),
               grabbed ? "heard only over X11 programs" : "not heard", why.c_str(), kBindHint);
  tell_shortcut_hint(app, kBindHint);
}

// The portal's word at start, then each time the desktop binds the shortcut
// later (in its settings) or takes it away: the hint goes and comes with it.
// Only the portal's thread calls it, one report at a time.
class PortalOutcome {
 public:
  PortalOutcome(App& app, Shortcut keys) : app_(&app), keys_(std::move(keys)) {}

  void operator()(const std::expected<void, std::string>& bound) {
    const std::string name = shortcut_display_text(keys_);
    if (!bound && first_) {
      without_desktop_shortcut(*app_, keys_, bound.error());
    } else if (!bound) {
      std::fprintf(stderr, "ostrel: %s is no longer heard: %s.\nostrel: %s\n", name.c_str(),
                   bound.error().c_str(), kBindHint);
      tell_shortcut_hint(*app_, kBindHint);
    } else if (hinted_) {
      std::fprintf(stderr, "ostrel: %s is heard now: the desktop bound it.\n", name.c_str());
      tell_shortcut_hint(*app_, std::nullopt);
    }
    hinted_ = !bound;
    first_ = false;
  }

 private:
  App* app_;
  Shortcut keys_;
  bool hinted_ = false;
  bool first_ = true;
};

void carry_out(App& app, RemoteAction action) {
  switch (action) {
    case RemoteAction::show:
      show_main_window(app.shell());
      break;
    case RemoteAction::log:
      toggle_log_window(app);
      break;
    case RemoteAction::quit:
      on_menu(app, "quit");
      break;
  }
}

std::optional<RemoteAction> remote_action(CliAction action) {
  switch (action) {
    case CliAction::log:
      return RemoteAction::log;
    case CliAction::show:
      return RemoteAction::show;
    case CliAction::quit:
      return RemoteAction::quit;
    default:
      return std::nullopt;
  }
}

// A path named on the command line, as the running Ostrel, whose working
// folder is another, must see it.
std::string absolute_text(const std::string& file) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  return error ? file : absolute.string();
}

// The running Ostrel restores from its memory and answers; without one the
// diary on disk is restored here and Ostrel then starts with it, showing it.
std::optional<int> restore(const std::string& file, std::optional<RemoteAction>& action) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  const std::filesystem::path named = error ? std::filesystem::path(file) : absolute;
  auto answer = ShellApp::forward_restore(named.string());
  if (!answer) {
    const auto dir = open_data_dir();
    if (!dir) {
      std::fprintf(stderr, "ostrel: %s\n", dir.error().c_str());
      return EXIT_FAILURE;
    }
    answer = restore_on_disk(*dir, named);
    action = RemoteAction::show;
  }
  if (!*answer) {
    std::fprintf(stderr, "ostrel: %s\n", answer->error().c_str());
    return EXIT_FAILURE;
  }
  std::printf("%s\n", (*answer)->c_str());
  return action ? std::nullopt : std::optional<int>(EXIT_SUCCESS);
}

// The running Ostrel hands over the diary from memory; without one the
// diary on disk is read as it is. The file is written here, by the caller.
int export_to(const std::string& file) {
  const auto format = export_format(file);
  if (!format) {
    std::fprintf(stderr, "ostrel: %s\n", format.error().c_str());
    return EXIT_FAILURE;
  }
  auto text = ShellApp::forward_export(file);
  if (!text) {
    const auto dir = resolve_data_dir();
    if (!dir) {
      std::fprintf(stderr, "ostrel: %s\n", dir.error().c_str());
      return EXIT_FAILURE;
    }
    const auto days = read_diary_for_export(*dir);
    text = days ? std::expected<std::string, std::string>(
                      export_text(merged_on_disk(*dir, *days), *format))
                : std::unexpected(days.error());
  }
  if (!*text) {
    std::fprintf(stderr, "ostrel: %s\n", text->error().c_str());
    return EXIT_FAILURE;
  }
  if (const auto written = write_export(file, **text); !written) {
    std::fprintf(stderr, "ostrel: %s\n", written.error().c_str());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

// The running Ostrel changes its share and answers; without one the
// settings in the data folder are changed, for its next start.
int share(const std::string& dir) {
  auto answer = ShellApp::forward_share(dir == kShareOff ? dir : absolute_text(dir));
  if (!answer) {
    const auto data = open_data_dir();
    if (!data) {
      std::fprintf(stderr, "ostrel: %s\n", data.error().c_str());
      return EXIT_FAILURE;
    }
    answer = share_on_disk(*data, dir);
  }
  if (!*answer) {
    std::fprintf(stderr, "ostrel: %s\n", answer->error().c_str());
    return EXIT_FAILURE;
  }
  std::printf("%s\n", (*answer)->c_str());
  return EXIT_SUCCESS;
}

// The running Ostrel draws the year from its memory; without one the diary
// on disk is drawn here, which needs the desktop's display. The file is
// written here, by the caller.
int picture_to(const std::string& file, std::optional<int> asked_year) {
  const std::string today = today_key();
  const int year = asked_year.value_or(std::stoi(today.substr(0, 4)));
  auto png = ShellApp::forward_picture(year);
  if (!png) {
    const auto dir = resolve_data_dir();
    const auto days = dir ? read_diary_for_export(*dir) : std::unexpected(dir.error());
    png = days ? render_year_picture_alone(picture_json(*days, year, today))
               : std::unexpected(days.error());
  }
  const auto written = *png ? write_export(file, **png) : std::unexpected(png->error());
  if (!written) {
    std::fprintf(stderr, "ostrel: %s\n", written.error().c_str());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

// The diary the running Ostrel holds, handed over as --export hands it;
// without one, days.json as it is on disk.
std::expected<DayMap, std::string> diary_days() {
  if (auto text = ShellApp::forward_export("days.json")) {
    if (!*text) return std::unexpected(text->error());
    if (auto days = days_from_json(**text)) return std::move(*days);
    return std::unexpected(std::string("the running Ostrel's diary could not be read"));
  }
  const auto dir = resolve_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return read_diary_for_export(*dir);
}

int print_patterns(const CommandLine& asked) {
  const auto days = diary_days();
  if (!days) {
    std::fprintf(stderr, "ostrel: %s\n", days.error().c_str());
    return EXIT_FAILURE;
  }
  DesktopEntryNames names(app_name_from_path);
  const ProgramNameOf name_of = [&names](std::string_view key) { return names.display_name(key); };
  const Patterns found = find_patterns(*days, asked.year);
  const std::string text =
      asked.json ? patterns_json(found, name_of) + "\n" : patterns_report(found, name_of);
  std::fputs(text.c_str(), stdout);
  return EXIT_SUCCESS;
}

// Answers the options that need no running Ostrel and hands an action to the
// one that runs. A status when the launch ends here; nullopt when it goes on
// to start Ostrel, which then carries out `action` once it is set up.
std::optional<int> answer_command_line(std::span<const char* const> args,
                                       std::optional<RemoteAction>& action) {
  const auto asked = parse_command_line(args);
  if (!asked) {
    std::fprintf(stderr, "ostrel: %s\nTry 'ostrel --help' for the options.\n",
                 asked.error().c_str());
    return kBadUsage;
  }
  if (asked->action == CliAction::help) return std::fputs(usage_text("ostrel").c_str(), stdout), 0;
  if (asked->action == CliAction::version) return std::fputs(version_text().c_str(), stdout), 0;
  if (asked->action == CliAction::restore) return restore(asked->file, action);
  if (asked->action == CliAction::export_diary && is_picture_file(asked->file))
    return picture_to(asked->file, asked->year);
  if (asked->action == CliAction::export_diary) return export_to(asked->file);
  if (asked->action == CliAction::share) return share(asked->file);
  if (asked->action == CliAction::patterns) return print_patterns(*asked);
  action = remote_action(asked->action);
  if (!action) return std::nullopt;
  const auto forwarded = ShellApp::forward(*action);
  if (!forwarded) {
    std::fprintf(stderr, "ostrel: cannot reach the running Ostrel: %s\n",
                 forwarded.error().c_str());
    return EXIT_FAILURE;
  }
  if (*forwarded) return EXIT_SUCCESS;
  if (*action == RemoteAction::quit) return std::fputs(kNotRunning, stdout), EXIT_SUCCESS;
  return std::nullopt;
}

int run(std::span<const char* const> args) {
  std::optional<RemoteAction> action;
  if (auto ended = answer_command_line(args, action)) return *ended;

  if (!has_value("DISPLAY") && !has_value("WAYLAND_DISPLAY")) {
    std::fputs(kNoSession, stderr);
    return EXIT_FAILURE;
  }

  // These live until the process ends: threads that are never joined reach
  // them, so they are never destroyed.
  auto& shell_app = *new ShellApp;
  auto instance = shell_app.register_instance();
  if (!instance) {
    std::fprintf(stderr, "ostrel failed to start: %s\n", instance.error().c_str());
    return EXIT_FAILURE;
  }
  if (*instance == ShellApp::Instance::second) return EXIT_SUCCESS;
  auto opened = open_desktop();
  std::optional<DesktopAbilities> abilities;
  if (opened) abilities = opened->abilities();
  if (abilities) std::fprintf(stderr, "ostrel: %s\n", describe_session(*abilities).c_str());

  auto& desktop = *new SharedDesktop(std::move(opened));
  auto& login = *new AutostartEntry;
  auto& program_names = *new DesktopEntryNames(app_name_from_path);
  auto& app = *new App(shell_app.shell(), login, &desktop, &program_names);

  auto shortcut = parse_shortcut(kShortcut);
  if (!shortcut) {
    std::fprintf(stderr, "bad shortcut: %s\n", shortcut.error().c_str());
    return EXIT_FAILURE;
  }
  if (x_grab_hears_desktop()) {
    if (auto grabbed = grab_global_shortcut(*shortcut, [&app] { on_shortcut(app, true); });
        !grabbed) {
      std::fprintf(stderr, "ostrel failed to start: %s\n", grabbed.error().c_str());
      return EXIT_FAILURE;
    }
  } else {
    bind_portal_shortcut(
        *shortcut, kShortcutDescription, [&app] { on_shortcut(app, true); },
        PortalOutcome(app, *shortcut));
  }

  const int status = shell_app.run(ShellHandlers{
      .on_second_launch = [&app] { show_main_window(app.shell()); },
      .on_action = [&app](RemoteAction asked) { carry_out(app, asked); },
      .allow_close = [&app](std::string_view label) { return allow_close(app.shell(), label); },
      .on_command = [&app](std::string_view name,
                           std::string_view args) { return run_command(app, name, args); },
      .setup =
          [&app, action, abilities] {
            auto done = setup(app, abilities);
            if (done && action) carry_out(app, *action);
            return done;
          },
      .on_restore = [&app](const std::string& file) { return restore_diary(app, file); },
      .on_export = [&app](const std::string& file) { return export_diary(app, file); },
      .on_share = [&app](const std::string& dir) { return share_from_command_line(app, dir); },
      .on_picture = [&app](int year) { return year_picture(app, year); },
      .on_terminate = [&app] { on_menu(app, "quit"); },
  });
  close_desktops();
  return status;
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  int status = ostrel::run({argv + std::min(argc, 1), argv + argc});
  // The tracker and shortcut threads are never joined; ending without static
  // destructors keeps them from meeting objects being torn down.
  std::fflush(nullptr);
  std::_Exit(status);
}
