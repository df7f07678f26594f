/*
 * Checks base64_encode against fixed input and output pairs: inputs one or two bytes past a
 * multiple of three get two or one '=' of padding, and empty input gives empty output. A second
 * case checks that the two last symbols of the alphabet are '+' and '/'.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

std::string encode(std::string_view text) {
  // The characters' bytes are viewed in place as uint8_t by pointer and length, so each case can
  // be written as plain text.
  return base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(Base64, MatchesTheStandardVectorsWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(encode(text), encoded) << text;
}

TEST(Base64, UsesPlusAndSlashAndAllBitsOfEveryByte) {
  const std::vector<std::uint8_t> bytes = {0xFB, 0xFF, 0xBF, 0x00, 0x10, 0x83, 0xFF, 0xD8, 0xFF};
  EXPECT_EQ(base64_encode(bytes), "+/+/ABCD/9j/");
}

}  // namespace
}  // namespace ostrel
