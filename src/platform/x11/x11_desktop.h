// The X11 Desktop with the choices that tests and benchmarks make explicit.
// No X11 header is needed to use it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop.h"

namespace ostrel::x11 {

enum class CaptureMethod {
  best,           // shared memory where the server offers it, else a copy through the socket
  shared_memory,  // XShmGetImage only: a capture fails without MIT-SHM
  get_image,      // XGetImage only
};

// nullptr when the display cannot be opened.
std::unique_ptr<Desktop> open_x11_desktop(CaptureMethod method);

// watch_clicks() through XInput2 on $DISPLAY.
void watch_clicks(void (*on_press)());

}  // namespace ostrel::x11
