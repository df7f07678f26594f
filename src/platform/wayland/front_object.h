// The object through which code of Ostrel's running inside the desktop (a
// script in KWin, an extension in GNOME Shell) tells this process the focused
// window. Any peer of the session bus could call it, so it takes the word of
// one bus name only: the unique name that owns the desktop's own well-known
// name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace ostrel::wayland {

// The focused window as the desktop tells it.
struct FrontReport {
  std::uint32_t pid = 0;  // 0 when the desktop does not know the window's process
  std::string app_id;     // may be empty
};

// The unique name that owns `name` on `bus` now; nullopt when none does.
std::optional<std::string> bus_name_owner(GDBusConnection* bus, const char* name);

class FrontObject {
 public:
  FrontObject() = default;
  ~FrontObject();
  FrontObject(const FrontObject&) = delete;
  FrontObject& operator=(const FrontObject&) = delete;

  // Exports the object on `bus`, whose main context then handles its calls;
  // false when it cannot.
  bool export_on(GDBusConnection* bus);
  // Takes it off the bus again; done before the connection goes.
  void unexport();

  // The one sender whose reports are taken; none is taken while it is empty.
  void trust(std::string owner);

  // The last report of the trusted sender; nullopt when it told that no
  // window has the focus, has not told yet, or is no longer trusted.
  const std::optional<FrontReport>& front() const { return front_; }

  // One report, as the bus hands it over: taken and true from the trusted
  // sender only. `pid` is empty when no window has the focus.
  bool told(const char* sender, const char* pid, const char* app_id);

 private:
  GDBusConnection* bus_ = nullptr;
  unsigned object_ = 0;
  std::string trusted_;
  std::optional<FrontReport> front_;
};

}  // namespace ostrel::wayland
