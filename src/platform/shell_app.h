// The process side of the window shell: the single-instance application, its
// event loop, the two windows it creates once the loop is ready, and the
// handlers it calls. The GTK implementation lives in gtk/.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace ostrel {

// What a later launch can ask of the running instance (ostrel --log, ...).
enum class RemoteAction { show, log, quit };

struct ShellHandlers {
  // A later launch of the program asked this one to come forward.
  std::function<void()> on_second_launch;
  // A later launch asked for one of the actions; runs on the main thread.
  std::function<void(RemoteAction)> on_action;
  // False: the window is hidden instead of closed.
  std::function<bool(std::string_view label)> allow_close;
  // A page's command: the answer as JSON text, or the text the page shows.
  std::function<std::expected<std::string, std::string>(std::string_view name,
                                                        std::string_view args_json)>
      on_command;
  // Runs once on the main thread after both windows exist; an error ends the
  // process with status 1.
  std::function<std::expected<void, std::string>()> setup;
  // A later launch asked to restore the diary from a file (an absolute
  // path); runs on the main thread. The text for the user, or the reason.
  std::function<std::expected<std::string, std::string>(const std::string& file)> on_restore;
  // A later launch asked for the diary's text in the form `file`'s name asks
  // for (ostrel --export FILE); runs on the main thread. The text, or the
  // reason there is none.
  std::function<std::expected<std::string, std::string>(const std::string& file)> on_export;
  // A later launch asked to share the diary through a folder (an absolute
  // path), or "off" to stop (ostrel --share); runs on the main thread. The
  // text for the user, or the reason.
  std::function<std::expected<std::string, std::string>(const std::string& dir)> on_share;

  // A later launch asked for the picture of a year (ostrel --export
  // FILE.png); runs on the main thread. The PNG's bytes, or the reason.
  std::function<std::expected<std::string, std::string>(int year)> on_picture;
  // The session or the user asked the process to end (SIGTERM, SIGHUP, SIGINT).
  std::function<void()> on_terminate;
};

class ShellApp {
 public:
  enum class Instance { first, second };

  ShellApp();
  ~ShellApp();
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  Shell& shell();

  // Opens the display and claims the application's name on the session bus.
  // For a second instance the first one has been asked to show its main
  // window by the time this returns.
  std::expected<Instance, std::string> register_instance();

  // Asks the running instance, if any, to carry out the action, without
  // opening a display. False when none runs; an error text when one runs but
  // could not be asked.
  static std::expected<bool, std::string> forward(RemoteAction action);

  // Asks the running instance, if any, to restore the diary from `file` (an
  // absolute path) and waits for its answer: nullopt when none runs, else
  // its text when done, or its reason (or why it could not be asked).
  static std::optional<std::expected<std::string, std::string>> forward_restore(
      const std::string& file);

  // Asks the running instance, if any, for the diary's text in the form
  // `file`'s name asks for: nullopt when none runs, else the text, or its
  // reason (or why it could not be asked).
  static std::optional<std::expected<std::string, std::string>> forward_export(
      const std::string& file);

  // Asks the running instance, if any, to share the diary through `dir` (an
  // absolute path, or "off"): nullopt when none runs, else its text, or its
  // reason (or why it could not be asked).
  static std::optional<std::expected<std::string, std::string>> forward_share(
      const std::string& dir);

  // Asks the running instance, if any, for the picture of `year`: nullopt
  // when none runs, else the PNG's bytes, or its reason (or why it could
  // not be asked).
  static std::optional<std::expected<std::string, std::string>> forward_picture(int year);


  // Runs the event loop until exit; returns the exit status.
  int run(ShellHandlers handlers);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel
