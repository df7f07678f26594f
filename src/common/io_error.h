// An I/O failure in the words the user is shown.
#pragma once

#include <string>

namespace ostrel {

// An I/O failure as the user is told of it: the system's message followed by
// " (os error N)", e.g. "Permission denied (os error 13)".
struct IoError {
  int code = 0;
  std::string text;
};
IoError io_error(int code);

}  // namespace ostrel
