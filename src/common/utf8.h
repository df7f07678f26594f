// Text that must be UTF-8 (day keys, application names) made so from bytes
// of any origin.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

bool is_valid_utf8(std::string_view bytes);

// The length of the valid UTF-8 sequence at `at` (1 for ASCII); 0 when the
// bytes there are not one.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// The bytes with each maximal invalid subsequence replaced by one U+FFFD.
std::string valid_utf8(std::string_view bytes);

}  // namespace ostrel
