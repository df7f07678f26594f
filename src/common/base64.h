// Base64 of RFC 4648: standard alphabet, padded with '=', no line breaks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ostrel {

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace ostrel
