/*
 * Builds the IoError for an errno, keeping the code beside its text.
 */
#include "common/io_error.h"

#include <cstring>

namespace ostrel {

IoError io_error(int code) {
  return IoError{code,
                 std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"};
}

}  // namespace ostrel
