// What the tracker and the snapshot need of the operating system. The X11
// implementation lives in x11/, the Wayland one in wayland/, and session/
// picks one at run time; tests use a fake. An object of Desktop talks to the
// display server through a connection of its own, used by one thread at a
// time: threads that share one take turns through a SharedDesktop.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "snapshot/pixels.h"

namespace ostrel {

// Input older than this makes the user idle. Desktops that only notify ask
// for this very threshold.
constexpr std::uint32_t kIdleThresholdMs = 180000;

// What a desktop lets Ostrel see, each need named by the mechanism that
// serves it; an empty name means the session cannot see it at all, which the
// tracker must never turn into a zero or a wrong figure.
struct DesktopAbilities {
  std::string session;     // "X11", "Wayland (sway)", ...
  std::string idle;        // e.g. "MIT-SCREEN-SAVER", "ext-idle-notify-v1"
  std::string foreground;  // e.g. "_NET_ACTIVE_WINDOW", "sway IPC"
  std::string snapshot;    // e.g. "XGetImage", "wlr-screencopy"
  bool clicks = false;     // presses anywhere on the desktop are counted
  // What the user may still let the desktop show: the foreground program
  // (GNOME Shell, once Ostrel's extension is enabled), and whether the
  // desktop asks the user before it gives Ostrel its first picture.
  bool foreground_offered = false;
  bool snapshot_asks = false;

  bool sees_idle() const { return !idle.empty(); }
  bool sees_foreground() const { return !foreground.empty(); }
  bool sees_snapshot() const { return !snapshot.empty(); }
};

// Screen rectangle in physical pixels, right and bottom exclusive.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // What this desktop can see. It changes while Ostrel runs only where the
  // user lets the desktop show more (foreground_offered taken up).
  virtual DesktopAbilities abilities() = 0;

  // Lets the desktop name the foreground program where that waits on the
  // user's leave (abilities().foreground_offered): true when it does so from
  // now on, false when from the user's next login; the reason when it cannot.
  virtual std::expected<bool, std::string> allow_foreground() {
    return std::unexpected(std::string("This desktop has nothing to allow"));
  }

  // Milliseconds since the last keyboard or mouse input; nullopt when the
  // query fails (the caller then treats the user as active). A desktop that
  // only tells when input stops for kIdleThresholdMs answers that threshold
  // while the user is away and 0 otherwise. Meaningless when abilities() has
  // no idle mechanism.
  virtual std::optional<std::uint32_t> idle_ms() = 0;

  // Process id of the foreground window's owner: nullopt when there is no
  // foreground window, 0 when its process cannot be told.
  virtual std::optional<std::uint32_t> foreground_pid() = 0;

  // The application id of the foreground window when the desktop names the
  // window but not its process (foreground_pid() then answers 0); nullopt
  // when there is none.
  virtual std::optional<std::string> foreground_app_id() { return std::nullopt; }

  // This process's own id.
  virtual std::uint32_t own_pid() = 0;

  // The executable path of a process, read into a fixed buffer of 520 bytes;
  // nullopt when it cannot be read or does not fit.
  virtual std::optional<std::string> image_path(std::uint32_t pid) = 0;

  // The whole rectangle of the monitor holding the foreground window, or of
  // the primary monitor when there is none; nullopt when monitors cannot be
  // queried.
  virtual std::optional<ScreenRect> foreground_monitor() = 0;

  // The pixels of a screen rectangle; nullopt when the capture fails.
  virtual std::optional<Capture> capture(const ScreenRect& rect) = 0;

  // A picture of the monitor holding the foreground window that a capture()
  // asked for and gave up waiting on: the desktop asked the user, who
  // answered after. Handed over once; nullopt when none waits.
  virtual std::optional<Capture> late_capture() { return std::nullopt; }

  // True when the desktop's last answer about pictures, in time or late,
  // was the user's refusal to let Ostrel take any.
  virtual bool capture_refused() { return false; }

  // The pixels of a screen rectangle handed to `take` in bands of whole rows,
  // top to bottom, each row once, so that a caller which reduces them as they
  // come never holds the whole picture; false when the capture fails, which
  // may be after some bands were handed over. A desktop that cannot do better
  // hands over its whole capture() as one band, of the size it has.
  virtual bool capture_bands(const ScreenRect& rect,
                             const std::function<void(const CaptureBand&)>& take) {
    const std::optional<Capture> whole = capture(rect);
    if (!whole || whole->bgrx.size() != std::size_t{whole->width} * whole->height * 4) return false;
    take({0, whole->height, whole->bgrx.data(), whole->width, whole->height});
    return true;
  }
};

// A Desktop on its own display connection; nullptr when the display cannot be
// opened.
std::unique_ptr<Desktop> open_desktop();

// Takes back what desktops of this process gave the session (KWin keeps a
// script of ours while Ostrel runs); called once as Ostrel ends.
void close_desktops();

// Blocks for the life of the process on a connection of its own, calling
// on_press once for every press of mouse button 1, 2 or 3 anywhere on the
// desktop. Returns at once when button presses cannot be watched (always on
// Wayland, whose abilities() says so).
void watch_clicks(void (*on_press)());

}  // namespace ostrel
