/*
 * Builds the list of data folders afresh from the environment at each call: the user's data home
 * first, then each absolute item of the colon-separated XDG_DATA_DIRS.
 */
#include "platform/xdg/data_dirs.h"

#include <cstdlib>
#include <string_view>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultDataDirs = "/usr/local/share/:/usr/share/";

}  // namespace

std::vector<fs::path> data_dirs() {
  std::vector<fs::path> dirs;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home && data_home[0] == '/')
    dirs.emplace_back(data_home);
  else if (home && home[0] == '/')
    dirs.push_back(fs::path(home) / ".local/share");
  const char* system = std::getenv("XDG_DATA_DIRS");
  // An unset or empty XDG_DATA_DIRS falls back to the defaults; empty items, as in "/a::/b", fail
  // the starts_with check and are dropped.
  std::string_view list = system && *system ? system : kDefaultDataDirs;
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::string_view dir = list.substr(0, colon);
    // The last item has no colon after it, so the list becomes empty and the loop ends.
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    if (dir.starts_with('/')) dirs.emplace_back(dir);
  }
  return dirs;
}

}  // namespace ostrel
