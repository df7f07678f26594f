#include "common/utf8.h"

namespace ostrel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes of a UTF-8 sequence after its lead byte, and the range its first
// continuation byte must lie in (which rules out overlong forms, surrogates
// and code points above U+10FFFF); 0 bytes for a byte that cannot lead.
struct Utf8Lead {
  int continuation = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

Utf8Lead utf8_lead(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {1};
  if (byte == 0xE0) return {2, 0xA0, 0xBF};
  if (byte == 0xED) return {2, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {2};
  if (byte == 0xF0) return {3, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {3};
  if (byte == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

struct Sequence {
  std::size_t length;
  bool valid;
};

// The sequence starting at `at`, or the maximal invalid subsequence there.
Sequence sequence_at(std::string_view bytes, std::size_t at) {
  const auto byte = static_cast<unsigned char>(bytes[at]);
  if (byte < 0x80) return {1, true};
  const Utf8Lead lead = utf8_lead(byte);
  std::size_t length = 1;
  for (int k = 1; k <= lead.continuation; ++k) {
    if (at + k >= bytes.size()) return {length, false};
    const auto next = static_cast<unsigned char>(bytes[at + k]);
    const unsigned char low = k == 1 ? lead.low : 0x80;
    const unsigned char high = k == 1 ? lead.high : 0xBF;
    if (next < low || next > high) return {length, false};
    ++length;
  }
  return {length, lead.continuation > 0};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  const Sequence sequence = sequence_at(bytes, at);
  return sequence.valid ? sequence.length : 0;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Sequence sequence = sequence_at(bytes, i);
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

std::string valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Sequence sequence = sequence_at(bytes, i);
    text += sequence.valid ? bytes.substr(i, sequence.length) : kReplacement;
    i += sequence.length;
  }
  return text;
}

}  // namespace ostrel
