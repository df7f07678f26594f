// The year as a picture for a process that runs no shell: the command line
// when no Ostrel is running. Shell::render_year_picture is the same for the
// running Ostrel.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ostrel {

// Opens the desktop's display when it is not open yet, then draws as
// Shell::render_year_picture does: the PNG's bytes, or why there are none.
// Main thread only.
std::expected<std::string, std::string> render_year_picture_alone(std::string_view picture_json);

}  // namespace ostrel
