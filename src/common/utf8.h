// Text that must be UTF-8 (day keys, application names) made so from bytes
// of any origin.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

bool is_valid_utf8(std::string_view bytes);

// The bytes with each maximal invalid subsequence replaced by one U+FFFD.
std::string valid_utf8(std::string_view bytes);

}  // namespace ostrel
