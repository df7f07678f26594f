// The foreground window on GNOME Shell, which shows windows to no client: an
// extension of Ostrel's, installed with it and enabled by the user, tells
// this process each window that gets the focus.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/wayland/front_object.h"

namespace ostrel::wayland {

inline constexpr const char* kGnomeExtensionUuid = "focus@com.ostrel.app";

enum class ExtensionState {
  running,  // enabled in the shell that answers now
  offered,  // installed, not running: the user may enable it
  missing,  // not installed, or it cannot run in this shell
};

class GnomeExtension {
 public:
  // The one connection of this process, made on first use and shared by
  // every desktop; nullptr when GNOME Shell is not on the session bus or the
  // name the extension tells is not ours to take.
  static std::shared_ptr<GnomeExtension> shared();

  // The focused window as the extension last told it; nullopt when none has
  // the focus, it has not told yet, or it does not run.
  std::optional<FrontReport> front();
  ExtensionState state();

  // Enables the extension for the user: true when it runs from now on,
  // false when from the next login (a shell started before it was installed
  // does not know it); the reason when it cannot be enabled.
  std::expected<bool, std::string> enable();

  ~GnomeExtension();
  GnomeExtension(const GnomeExtension&) = delete;
  GnomeExtension& operator=(const GnomeExtension&) = delete;

  struct Connection;

 private:
  explicit GnomeExtension(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace ostrel::wayland
