// The names the desktop gives programs, by the key the tracker stores for
// them (the stem of the executable's file name). The freedesktop.org
// implementation, from installed desktop entries, lives in xdg/.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

class ProgramNames {
 public:
  virtual ~ProgramNames() = default;
  // The display name of the program stored under `key`; nullopt when the
  // desktop knows none. May be called from any thread.
  virtual std::optional<std::string> display_name(std::string_view key) = 0;
};

}  // namespace ostrel
