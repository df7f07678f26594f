#include "snapshot/reduce.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "snapshot/resample.h"

namespace ostrel {

using detail::AxisTaps;
using detail::ColumnTaps;
using detail::Resampler;
using detail::RowSpan;
using detail::SourceRows;

namespace {

constexpr std::size_t kBgrxBytes = Capture::kBytesPerPixel;
constexpr std::size_t kRgbBytes = RgbImage::kBytesPerPixel;

}  // namespace

// The reduction of one capture, fed its source rows in order. A step runs as
// soon as the rows it reads have come; rows that a later step still needs are
// kept from one band to the next, so that no more than the rows of one window
// (plus one band, which the caller owns) are ever held.
struct Reduction::State {
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  std::size_t stride = 0;
  bool same_size = false;
  AxisTaps rows;
  ColumnTaps columns;
  Resampler resampler{};
  RgbImage image;  // its pixels only when there is no sink
  RowSink sink;
  std::vector<std::uint8_t> made;  // the rows of one step on their way to the sink
  std::vector<float> scratch;
  std::vector<std::uint8_t> kept;  // source rows [kept_first, kept_first + kept rows)
  std::uint32_t kept_first = 0;
  std::uint32_t rows_taken = 0;
  std::uint32_t rows_made = 0;
  bool failed = false;

  // Where output rows from y on are made.
  std::uint8_t* rows_at(std::uint32_t y) {
    return sink ? made.data() : image.rgb.data() + std::size_t{y} * image.width * kRgbBytes;
  }

  // false when the sink refuses the rows just made.
  bool hand_over(std::uint32_t count) const { return !sink || sink(made.data(), count); }

  // The most source rows kept at once. A step that waits for the next band
  // keeps its rows from its first on; the band may then begin after the
  // first rows of later steps too, whose rows join the kept ones until the
  // band is done.
  std::size_t rows_kept_at_most() const {
    std::vector<RowSpan> spans;
    for (std::uint32_t y = 0; y < image.height; y += resampler.rows_per_step) {
      spans.push_back(
          detail::rows_read(rows, y, std::min(y + resampler.rows_per_step, image.height)));
    }
    std::uint32_t most = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
      for (std::size_t j = k; j < spans.size() && spans[j].first < spans[k].end; ++j) {
        most = std::max(most, spans[j].end - spans[k].first);
      }
    }
    return most;
  }

  std::uint32_t kept_end() const {
    return kept_first + static_cast<std::uint32_t>(kept.size() / stride);
  }

  RowSpan next_span() const {
    return detail::rows_read(rows, rows_made,
                             std::min(rows_made + resampler.rows_per_step, image.height));
  }

  // Source rows [from, to) appended to the kept rows, from the band where
  // the kept ones end.
  void keep(const SourceRows& band, std::uint32_t from, std::uint32_t to) {
    if (from >= to) return;
    // Made at its largest when first needed, so that no band grows it; a
    // capture handed over whole needs none.
    if (kept.capacity() == 0) kept.reserve(rows_kept_at_most() * stride);
    kept.insert(kept.end(), band.row(from), band.row(from) + (to - from) * stride);
  }

  bool take(const SourceRows& band, std::uint32_t band_end) {
    while (rows_made < image.height) {
      const RowSpan span = next_span();
      if (span.end > band_end) break;
      const bool in_band = span.first >= band.first;
      // A step whose rows begin in an earlier band reads them from the kept
      // rows, extended with the band's first rows it needs.
      if (!in_band) keep(band, kept_end(), span.end);
      const SourceRows source = in_band ? band : SourceRows{kept.data(), kept_first, stride};
      const std::uint32_t count = std::min(resampler.rows_per_step, image.height - rows_made);
      resampler.step(source, source_width, rows, columns, rows_made, count, scratch.data(),
                     rows_at(rows_made));
      if (!hand_over(count)) return false;
      rows_made += count;
    }
    // What the next step reads of the rows seen so far stays; the rest goes.
    const std::uint32_t from =
        rows_made < image.height ? std::clamp(next_span().first, kept_first, band_end) : band_end;
    const std::uint32_t dropped = std::min(from, kept_end()) - kept_first;
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(dropped * stride));
    kept_first = kept.empty() ? from : kept_first + dropped;
    keep(band, kept_end(), band_end);
    return true;
  }

  // A capture of the reduced size, its rows only turned to RGB.
  bool copy(const CaptureBand& band) {
    for (std::uint32_t r = 0; r < band.rows; ++r) {
      detail::bgrx_to_rgb(band.bgrx + r * stride, source_width, rows_at(band.first_row + r));
      if (!hand_over(1)) return false;
    }
    return true;
  }
};

Reduction::Reduction(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
                     Loops loops)
    : Reduction(source_width, source_height, width, RowSink{}, loops) {}

Reduction::Reduction(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
                     RowSink sink, Loops loops)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.source_width = source_width;
  s.source_height = source_height;
  s.stride = std::size_t{source_width} * kBgrxBytes;
  if (width == 0 || source_width == 0 || source_height == 0) {
    s.failed = true;
    return;
  }
  const std::uint32_t height = reduced_height(width, source_width, source_height);
  const std::size_t row_bytes = std::size_t{width} * kRgbBytes;
  s.image = {width, height, {}};
  s.sink = std::move(sink);
  // Only the rows of one step are made at a time for a sink; without one the
  // whole picture is.
  if (s.sink)
    s.made.resize(detail::kRowsInStep * row_bytes);
  else
    s.image.rgb.resize(height * row_bytes);
  s.same_size = source_width == width && source_height == height;
  if (s.same_size) return;
  s.rows = detail::triangle_taps(source_height, height);
  s.columns = detail::uniform_columns(detail::triangle_taps(source_width, width), source_width);
  s.resampler = detail::resampler(loops);
  s.scratch.resize(s.resampler.scratch_floats(source_width));
}

Reduction::~Reduction() = default;
Reduction::Reduction(Reduction&&) noexcept = default;
Reduction& Reduction::operator=(Reduction&&) noexcept = default;

bool Reduction::take(const CaptureBand& band) {
  State& s = *state_;
  if (s.failed || band.width != s.source_width || band.height != s.source_height ||
      band.rows == 0 || band.first_row != s.rows_taken ||
      band.rows > s.source_height - s.rows_taken || band.bgrx == nullptr) {
    s.failed = true;
    return false;
  }
  const std::uint32_t band_end = band.first_row + band.rows;
  const bool taken = s.same_size
                         ? s.copy(band)
                         : s.take(SourceRows{band.bgrx, band.first_row, s.stride}, band_end);
  if (!taken) {
    s.failed = true;
    return false;
  }
  s.rows_taken = band_end;
  return true;
}

std::optional<RgbImage> Reduction::finish() && {
  State& s = *state_;
  if (s.failed || s.rows_taken != s.source_height) return std::nullopt;
  return std::move(s.image);
}

std::uint32_t reduced_height(std::uint32_t width, std::uint32_t source_width,
                             std::uint32_t source_height) {
  const float exact = static_cast<float>(width) * static_cast<float>(source_height) /
                      static_cast<float>(source_width);
  const float rounded = std::round(exact);
  constexpr auto kMax = static_cast<float>(std::numeric_limits<std::uint32_t>::max());
  if (!(rounded >= 1.0f)) return 1;
  if (rounded >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

std::optional<RgbImage> reduce_to_width(const Capture& capture, std::uint32_t width, Loops loops) {
  if (capture.bgrx.size() != std::size_t{capture.width} * capture.height * kBgrxBytes) {
    return std::nullopt;
  }
  Reduction reduction(capture.width, capture.height, width, loops);
  (void)reduction.take({0, capture.height, capture.bgrx.data(), capture.width, capture.height});
  return std::move(reduction).finish();
}

}  // namespace ostrel
