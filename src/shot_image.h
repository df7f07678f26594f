// The picture work of the daily snapshot, apart from the screen and the disk:
// reduction of a capture and its JPEG form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/desktop.h"

namespace ostrel {

// 3 bytes per pixel, red, green, blue; rows top to bottom, no gaps.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

// The height that keeps the picture's proportions at `width` pixels across:
// rounded half away from zero, at least 1.
std::uint32_t reduced_height(std::uint32_t width, std::uint32_t source_width,
                             std::uint32_t source_height);

// Which loops do the resampling: the fastest this processor runs, or the
// portable ones that every processor has. Both give the same bytes.
enum class Loops { fastest, portable };

// The capture as RGB, `width` pixels across, resampled with the triangle filter
// (rows first, then columns) unless it already has the reduced size; nullopt
// when the capture is empty or its buffer does not match its size.
std::optional<RgbImage> reduce_to_width(const Capture& capture, std::uint32_t width,
                                        Loops loops = Loops::fastest);

// The same reduction as reduce_to_width, of a capture that arrives in bands of
// whole rows, top to bottom, so that the whole capture is never held: each
// band is read while it is handed over. Gives the same bytes as
// reduce_to_width of the whole capture.
class Reduction {
 public:
  Reduction(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
            Loops loops = Loops::fastest);
  ~Reduction();
  Reduction(Reduction&&) noexcept;
  Reduction& operator=(Reduction&&) noexcept;

  // false, and the reduction fails, when the band is of another picture's
  // size, is not the rows that come next or runs past the last row.
  bool take(const CaptureBand& band);

  // The picture; nullopt when the sizes are empty, a band was refused or
  // rows are missing.
  std::optional<RgbImage> finish() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Baseline JFIF 1.02, quality 72, 4:4:4, the standard Huffman tables, the
// frame header ahead of the quantisation tables; nullopt when the picture is
// empty or the encoder fails.
std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbImage& image);

// Moves the SOF0 segment ahead of the DQT segments that precede it, leaving
// every other segment and the scan untouched; nullopt when the bytes are not
// a well-formed JPEG header.
std::optional<std::vector<std::uint8_t>> frame_before_tables(std::span<const std::uint8_t> jpeg);

}  // namespace ostrel
