// Pixels as a capture of the screen hands them to the picture code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel {

// 32-bit pixels, bytes blue, green, red, unused; rows top to bottom, no gaps.
struct Capture {
  static constexpr std::size_t kBytesPerPixel = 4;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgrx;
};

// Whole rows of a capture: `rows` rows from row `first_row` of a picture of
// `width` x `height` pixels, laid out as in Capture. The memory is the
// desktop's own and is valid only while the band is being handed over.
struct CaptureBand {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  const std::uint8_t* bgrx = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace ostrel
