/*
 * Encodes each whole three-byte group as four alphabet characters, then pads a one- or two-byte
 * tail to four characters with '='.
 */
#include "common/base64.h"

namespace ostrel {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // The size is rounded up to whole groups; 5 bytes reserve (7 / 3) × 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  std::uint32_t group = bytes[i] << 16;
  if (rest == 2) group |= bytes[i + 1] << 8;
  out += kAlphabet[(group >> 18) & 63];
  out += kAlphabet[(group >> 12) & 63];
  // A two-byte tail gives three characters and one '='; a one-byte tail gives two characters and
  // "==".
  out += rest == 2 ? kAlphabet[(group >> 6) & 63] : kPad;
  out += kPad;
  return out;
}

}  // namespace ostrel
