// Display connections and X error handling shared by the X11 side of the
// seam. Every connection is used by one thread at a time, which sends its
// requests and reads their replies and errors; nothing here is shared between
// threads except the process-wide error handler.
#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace ostrel::x11 {

struct DisplayCloser {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A connection of its own to $DISPLAY; nullptr when there is
// none. A lost connection makes its requests fail instead of ending the
// process, and connection_lost() then answers true.
DisplayPtr open_display();
bool connection_lost(Display* display);

// Collects the errors that requests on one display raise on the calling thread
// while the trap lives, instead of letting Xlib's default handler end the
// process. Traps nest.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far; true when
  // none of them raised an error since the trap was set.
  bool sync_ok();
  bool failed() const { return error_code_ != 0; }

  // The process-wide handler that open_display() installs.
  static int on_error(Display* display, XErrorEvent* event);

 private:
  Display* display_;
  ErrorTrap* outer_;
  unsigned char error_code_ = 0;
};

// Frees memory that Xlib handed out.
struct XFreeDeleter {
  void operator()(void* data) const {
    if (data) XFree(data);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

}  // namespace ostrel::x11
