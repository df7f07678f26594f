// The picture code's own: the triangle filter's taps and the loops that
// apply them, on which the reduction is built. Not for use outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "snapshot/reduce.h"

namespace ostrel::detail {

// The most output rows one step of the loops makes.
constexpr std::size_t kRowsInStep = 2;

// The source rows or columns that make one output position, with their
// weights already divided by their sum. Every sum of the resampling is folded
// with fused multiply-adds in tap order, so that all loops give the same bits.
struct AxisTaps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> offset;  // into weights; one more than outputs
  std::vector<float> weights;
};

AxisTaps triangle_taps(std::uint32_t source_length, std::uint32_t target_length);

// The columns of the horizontal pass, every output padded with zero weights
// to the same number of taps, so that neighbouring outputs run in step.
struct ColumnTaps {
  std::uint32_t outputs = 0;
  std::uint32_t count = 0;
  std::vector<std::uint32_t> first;
  std::vector<float> weights;  // [output * count + tap]
};

ColumnTaps uniform_columns(const AxisTaps& taps, std::uint32_t source_length);

// Consecutive source rows in memory, from row `first` of the capture on:
// the whole capture, a band of it as it arrives, or rows kept across bands.
struct SourceRows {
  const std::uint8_t* data;
  std::uint32_t first;
  std::size_t stride;

  const std::uint8_t* row(std::uint32_t r) const { return data + std::size_t{r - first} * stride; }
};

// The source rows that output rows [y, end) read, end exclusive.
struct RowSpan {
  std::uint32_t first;
  std::uint32_t end;
};

RowSpan rows_read(const AxisTaps& rows, std::uint32_t y, std::uint32_t end);

// Makes `count` output rows from row y on (as many as the loops make at once,
// fewer at the bottom) one after the other at `out`, from source rows that
// `source` holds, using `scratch` for the vertical sums.
using Step = void (*)(const SourceRows& source, std::uint32_t source_width, const AxisTaps& rows,
                      const ColumnTaps& columns, std::uint32_t y, std::uint32_t count,
                      float* scratch, std::uint8_t* out);

struct Resampler {
  Step step;
  std::uint32_t rows_per_step;
  std::size_t (*scratch_floats)(std::uint32_t source_width);
};

Resampler resampler(Loops loops);

// A row of `pixels` BGRX pixels as RGB, for a capture already of the
// reduced size.
void bgrx_to_rgb(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out);

}  // namespace ostrel::detail
