// What the handlers of the shell reach: the shell itself, the start-at-login
// facility, the Desktop the process shares between its threads, and the state
// that the setup step registers once (the shared store and the data directory).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tracking/pause.h"
#include "platform/desktop.h"
#include "platform/program_names.h"
#include "platform/shell.h"
#include "diary/store.h"

namespace ostrel {

struct DataDir {
  std::filesystem::path path;
};

class Sharing;
class FolderWatch;

// The answer to a page's command that needs what App::register_state brings,
// asked before it came.
inline constexpr std::string_view kNotReady = "Ostrel is still starting up. Try again in a moment.";

struct Registered {
  StoreHandle store;
  DataDir data_dir;
  std::shared_ptr<PauseState> pause;  // none: never paused
  // None until sharing is started; reached with the store lock held.
  std::shared_ptr<Sharing> sharing;
  std::shared_ptr<FolderWatch> share_watch;
};

class App {
 public:
  // `desktop` may be called from any thread (a SharedDesktop) and outlives
  // the App; null where there is none.
  App(Shell& shell, LoginItem& login, Desktop* desktop, ProgramNames* program_names = nullptr)
      : shell_(shell), login_(login), desktop_(desktop), program_names_(program_names) {}

  Shell& shell() { return shell_; }
  LoginItem& login() { return login_; }
  ProgramNames* program_names() { return program_names_; }
  Desktop* desktop() { return desktop_; }

  // Called once by the setup step; handlers on other threads may ask before.
  void register_state(StoreHandle store, DataDir data_dir,
                      std::shared_ptr<PauseState> pause = nullptr) {
    std::lock_guard guard(mutex_);
    registered_ = Registered{std::move(store), std::move(data_dir), std::move(pause), {}, {}};
  }
  // Called once, after register_state, by the start of the share.
  void register_sharing(std::shared_ptr<Sharing> sharing, std::shared_ptr<FolderWatch> watch) {
    std::lock_guard guard(mutex_);
    if (!registered_) return;
    registered_->sharing = std::move(sharing);
    registered_->share_watch = std::move(watch);
  }
  std::optional<Registered> registered() const {
    std::lock_guard guard(mutex_);
    return registered_;
  }

  // How to reach the quick-log card where the desktop cannot hear the
  // shortcut; the year view shows it in place of the keys. nullopt once the
  // desktop hears it.
  void set_shortcut_hint(std::optional<std::string> hint) {
    std::lock_guard guard(mutex_);
    shortcut_hint_ = std::move(hint);
  }
  std::optional<std::string> shortcut_hint() const {
    std::lock_guard guard(mutex_);
    return shortcut_hint_;
  }

  // What this desktop lets Ostrel count, while the year view is to tell it
  // (a new diary's first run, until dismissed); nullopt otherwise.
  void set_session_facts(std::optional<DesktopAbilities> facts) {
    std::lock_guard guard(mutex_);
    session_facts_ = std::move(facts);
  }
  std::optional<DesktopAbilities> session_facts() const {
    std::lock_guard guard(mutex_);
    return session_facts_;
  }

  // The user has asked the desktop, from the year view, to allow the daily
  // snapshot; the year view does not offer it again in this run.
  void set_snapshot_asked() {
    std::lock_guard guard(mutex_);
    snapshot_asked_ = true;
  }
  bool snapshot_asked() const {
    std::lock_guard guard(mutex_);
    return snapshot_asked_;
  }

  // The day the quick-log card was last opened for; empty for today.
  void set_log_day(std::string day) {
    std::lock_guard guard(mutex_);
    log_day_ = std::move(day);
  }
  std::string log_day() const {
    std::lock_guard guard(mutex_);
    return log_day_;
  }

 private:
  Shell& shell_;
  LoginItem& login_;
  Desktop* desktop_;
  ProgramNames* program_names_;
  mutable std::mutex mutex_;  // guards the five below, never held across a call out
  std::optional<Registered> registered_;
  std::optional<std::string> shortcut_hint_;
  std::optional<DesktopAbilities> session_facts_;
  bool snapshot_asked_ = false;
  std::string log_day_;
};

}  // namespace ostrel
