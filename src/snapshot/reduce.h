// The reduction of a capture to the snapshot's size, apart from the screen
// and the disk: the picture whole, or arriving in bands of rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "snapshot/pixels.h"

namespace ostrel {

// 3 bytes per pixel, red, green, blue; rows top to bottom, no gaps.
struct RgbImage {
  static constexpr std::size_t kBytesPerPixel = 3;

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

// Takes `count` rows of a reduced picture, the next ones from the top, 3 bytes
// a pixel and no gaps; false refuses them.
using RowSink = std::function<bool(const std::uint8_t* rgb, std::uint32_t count)>;

// The same reduction as reduce_to_width, of a capture that arrives in bands of
// whole rows, top to bottom, so that the whole capture is never held: each
// band is read while it is handed over. Gives the same bytes as
// reduce_to_width of the whole capture.
class Reduction {
 public:
  Reduction(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
            Loops loops = Loops::fastest);
  // Hands each row to `sink` as soon as it is made instead of keeping the
  // picture; finish() then gives the picture's size with no pixels.
  Reduction(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
            RowSink sink, Loops loops = Loops::fastest);
  ~Reduction();
  Reduction(Reduction&&) noexcept;
  Reduction& operator=(Reduction&&) noexcept;

  // false, and the reduction fails, when the band is of another picture's
  // size, is not the rows that come next, runs past the last row, or the
  // sink refuses a row.
  bool take(const CaptureBand& band);

  // The picture; nullopt when the sizes are empty, a band or a row was
  // refused or rows are missing.
  std::optional<RgbImage> finish() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ostrel
