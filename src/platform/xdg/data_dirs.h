// The freedesktop.org base directories for data, which desktop entries,
// icons and Shell extensions are found under.
#pragma once

#include <filesystem>
#include <vector>

namespace ostrel {

// In the order of precedence: $XDG_DATA_HOME (else ~/.local/share), then each
// of $XDG_DATA_DIRS (else /usr/local/share and /usr/share). Read from the
// environment at each call; relative folders, invalid under the rules, are
// left out.
std::vector<std::filesystem::path> data_dirs();

}  // namespace ostrel
