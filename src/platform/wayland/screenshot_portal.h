// The screen through xdg-desktop-portal's Screenshot portal, for Wayland
// desktops whose compositor lends its pixels to no client protocol Ostrel
// speaks. The request asks for no dialog; a desktop may still ask the user
// once whether Ostrel may take pictures.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "platform/desktop.h"

namespace ostrel::wayland {

// True when the session bus offers the portal, started on demand if it is
// not running yet.
bool screenshot_portal_offered();

// The picture the portal returns, with the file it wrote removed; nullopt
// when the portal refuses, fails or has not answered within `wait`.
//
// The wait is bounded because the caller may be the main loop. A request
// still open when the wait ends is not withdrawn: the desktop may be asking
// the user, whose consent must be able to reach the portal. Until it is
// answered no second request is made, so the user is asked once; its late
// picture waits for portal_late_screenshot().
std::optional<Capture> portal_screenshot(std::chrono::milliseconds wait);

// The picture of the last request answered after portal_screenshot() gave up
// on it, its file removed; handed over once, nullopt when there is none.
std::optional<Capture> portal_late_screenshot();

// True when the last answer, in time or late, was the user's refusal: "Deny"
// to the desktop's question, which the portal also remembers and answers
// with from then on, or a request the user cancelled.
bool portal_refused();

// The portal pictures the whole desktop. When the picture measures the
// layout of the outputs, this is the part of it that shows `monitor`; else
// the whole picture, which is then all there is to go by.
Capture monitor_part(Capture whole, const ScreenRect& monitor,
                     const std::vector<ScreenRect>& outputs);

}  // namespace ostrel::wayland
