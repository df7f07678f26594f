// The executable of a process, as Linux's /proc tells it. Both desktop
// backends name programs by it, whatever display server they talk to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

// The executable of a process as /proc names it, decoded as UTF-8 with every
// invalid sequence replaced by U+FFFD, without the " (deleted)" that the
// kernel appends to a replaced file; nullopt when the link cannot be read or
// does not fit 520 bytes.
std::optional<std::string> read_image_path(std::uint32_t pid);

}  // namespace ostrel
