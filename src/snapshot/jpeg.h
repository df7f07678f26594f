// The JPEG form of the daily snapshot: of a reduced picture, or streamed
// from a capture as it is reduced.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "snapshot/pixels.h"
#include "snapshot/reduce.h"

namespace ostrel {

// Baseline JFIF 1.02, quality 72, 4:4:4, the standard Huffman tables, the
// frame header ahead of the quantisation tables; nullopt when the picture is
// empty or the encoder fails.
std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbImage& image);

// The JPEG of encode_jpeg, of a capture arriving in bands as Reduction takes
// them: each reduced row goes to the encoder as soon as it is made, so that
// neither the capture nor the reduced picture is ever whole in memory. Gives
// the bytes of encode_jpeg of reduce_to_width of the whole capture.
class ReducedJpeg {
 public:
  ReducedJpeg(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
              Loops loops = Loops::fastest);
  ~ReducedJpeg();
  ReducedJpeg(ReducedJpeg&&) noexcept;
  ReducedJpeg& operator=(ReducedJpeg&&) noexcept;

  // As Reduction::take; false also when the encoder fails.
  bool take(const CaptureBand& band);

  // The file's bytes; nullopt when a band was refused, rows are missing or
  // the encoder failed.
  std::optional<std::vector<std::uint8_t>> finish() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Moves the SOF0 segment ahead of the DQT segments that precede it, leaving
// every other segment and the scan untouched; nullopt when the bytes are not
// a well-formed JPEG header.
std::optional<std::vector<std::uint8_t>> frame_before_tables(std::span<const std::uint8_t> jpeg);

}  // namespace ostrel
