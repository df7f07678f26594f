#include "shot_image.h"

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

// The hot loops are built twice, for the baseline instruction set and for
// AVX2 with FMA, and the wider one is taken when the processor has it.
#if defined(__GNUC__) && defined(__x86_64__)
#define OSTREL_WIDE_TARGET __attribute__((target("avx2,fma")))
#define OSTREL_HAS_WIDE_TARGET 1
#include <immintrin.h>
#else
#define OSTREL_WIDE_TARGET
#define OSTREL_HAS_WIDE_TARGET 0
#endif

namespace ostrel {
namespace {

constexpr int kQuality = 72;
constexpr std::uint8_t kJfifMinorVersion = 2;
constexpr std::size_t kBgrxBytes = 4;
constexpr std::size_t kRgbBytes = 3;
constexpr std::size_t kBlue = 0, kGreen = 1, kRed = 2;
constexpr std::size_t kDestinationChunk = 64 * 1024;

constexpr std::uint8_t kMarkerStart = 0xFF;
constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSof0 = 0xC0;
constexpr std::uint8_t kDqt = 0xDB;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kTem = 0x01;
constexpr std::uint8_t kRst0 = 0xD0, kRst7 = 0xD7;

// The source rows or columns that make one output position, with their
// weights already divided by their sum.
struct AxisTaps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> offset;  // into weights; one more than outputs
  std::vector<float> weights;
};

AxisTaps triangle_taps(std::uint32_t source_length, std::uint32_t target_length) {
  const auto n = static_cast<std::int64_t>(source_length);
  const float ratio = static_cast<float>(source_length) / static_cast<float>(target_length);
  const float scale = std::max(1.0f, ratio);
  AxisTaps taps;
  taps.first.reserve(target_length);
  taps.offset.reserve(target_length + 1);
  taps.offset.push_back(0);
  for (std::uint32_t i = 0; i < target_length; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) * ratio;
    const auto low = static_cast<std::int64_t>(std::floor(centre - scale));
    const std::int64_t left = std::clamp<std::int64_t>(low, 0, n - 1);
    const auto high = static_cast<std::int64_t>(std::ceil(centre + scale));
    const std::int64_t right = std::clamp<std::int64_t>(high, left + 1, n);
    const float middle = centre - 0.5f;
    const std::size_t start = taps.weights.size();
    float sum = 0.0f;
    for (std::int64_t j = left; j < right; ++j) {
      const float w = std::max(0.0f, 1.0f - std::fabs((static_cast<float>(j) - middle) / scale));
      taps.weights.push_back(w);
      sum += w;
    }
    for (std::size_t k = start; k < taps.weights.size(); ++k) taps.weights[k] /= sum;
    taps.first.push_back(static_cast<std::uint32_t>(left));
    taps.offset.push_back(static_cast<std::uint32_t>(taps.weights.size()));
  }
  return taps;
}

// The columns of the horizontal pass, every output padded with zero weights
// to the same number of taps (adding a zero term changes no sum), so that two
// neighbouring outputs can share one vector. `paired` holds, for each pair of
// outputs and each tap, the first output's weight four times and then the
// second's.
struct ColumnTaps {
  std::uint32_t outputs = 0;
  std::uint32_t count = 0;
  std::vector<std::uint32_t> first;
  std::vector<float> weights;  // [output * count + tap]
  std::vector<float> paired;   // [(output / 2 * count + tap) * 8 + lane]
};

ColumnTaps uniform_columns(const AxisTaps& taps, std::uint32_t source_length) {
  ColumnTaps columns;
  columns.outputs = static_cast<std::uint32_t>(taps.first.size());
  for (std::uint32_t x = 0; x < columns.outputs; ++x) {
    columns.count = std::max(columns.count, taps.offset[x + 1] - taps.offset[x]);
  }
  columns.weights.assign(std::size_t{columns.outputs} * columns.count, 0.0f);
  for (std::uint32_t x = 0; x < columns.outputs; ++x) {
    const std::uint32_t first = std::min(taps.first[x], source_length - columns.count);
    const std::uint32_t lead = taps.first[x] - first;
    std::copy(taps.weights.begin() + taps.offset[x], taps.weights.begin() + taps.offset[x + 1],
              columns.weights.begin() + std::size_t{x} * columns.count + lead);
    columns.first.push_back(first);
  }
  const std::uint32_t pairs = (columns.outputs + 1) / 2;
  columns.paired.assign(std::size_t{pairs} * columns.count * 2 * kBgrxBytes, 0.0f);
  for (std::uint32_t x = 0; x < columns.outputs; ++x) {
    for (std::uint32_t k = 0; k < columns.count; ++k) {
      float* lanes = columns.paired.data() +
                     (std::size_t{x / 2} * columns.count + k) * 2 * kBgrxBytes + x % 2 * kBgrxBytes;
      std::fill_n(lanes, kBgrxBytes, columns.weights[std::size_t{x} * columns.count + k]);
    }
  }
  return columns;
}

// The two passes of one output row: the vertical one straight from the BGRX
// capture (all four bytes of a pixel kept, so the loop runs over plain bytes;
// each byte is made a float where it is used, which costs less than keeping
// float rows in the cache), then the horizontal one with the final rounding.
struct RowKernels {
  void (*vertical)(const std::uint8_t* top, std::size_t stride, const float* weights,
                   std::uint32_t taps, std::size_t bytes, float* out);
  void (*horizontal)(const float* in, const ColumnTaps& columns, std::uint8_t* out);
};

// Rounds half away from zero; the value is already clamped to 0..255, where
// truncation and the fraction are exact.
std::uint8_t to_byte(float v) {
  const auto whole = static_cast<std::uint32_t>(v);
  return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

std::uint8_t finish_sample(float v) {
  return to_byte(std::clamp(v, 0.0f, 255.0f));
}

void vertical_plain(const std::uint8_t* top, std::size_t stride, const float* weights,
                    std::uint32_t taps, std::size_t bytes, float* out) {
  std::fill_n(out, bytes, 0.0f);
  for (std::uint32_t t = 0; t < taps; ++t) {
    const std::uint8_t* row = top + t * stride;
    for (std::size_t x = 0; x < bytes; ++x) out[x] += weights[t] * static_cast<float>(row[x]);
  }
}

void horizontal_plain(const float* in, const ColumnTaps& columns, std::uint8_t* out) {
  const float* w = columns.weights.data();
  for (std::uint32_t x = 0; x < columns.outputs; ++x) {
    const float* px = in + std::size_t{columns.first[x]} * kBgrxBytes;
    std::array<float, kBgrxBytes> sum{};
    for (std::uint32_t k = 0; k < columns.count; ++k, ++w, px += kBgrxBytes) {
      for (std::size_t c = 0; c < kBgrxBytes; ++c) sum[c] += *w * px[c];
    }
    std::uint8_t* o = out + std::size_t{x} * kRgbBytes;
    o[0] = finish_sample(sum[kRed]);
    o[1] = finish_sample(sum[kGreen]);
    o[2] = finish_sample(sum[kBlue]);
  }
}

#if OSTREL_HAS_WIDE_TARGET
constexpr std::size_t kLanes = 8;
// Four vectors of sums per step keep enough multiplications in flight.
constexpr std::size_t kVerticalBlock = 4 * kLanes;

OSTREL_WIDE_TARGET __m256 widen(const std::uint8_t* p) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

OSTREL_WIDE_TARGET void vertical_wide(const std::uint8_t* top, std::size_t stride,
                                      const float* weights, std::uint32_t taps, std::size_t bytes,
                                      float* out) {
  std::size_t x = 0;
  for (; x + kVerticalBlock <= bytes; x += kVerticalBlock) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    const std::uint8_t* p = top + x;
    for (std::uint32_t t = 0; t < taps; ++t, p += stride) {
      const __m256 w = _mm256_broadcast_ss(weights + t);
      a0 = _mm256_fmadd_ps(w, widen(p), a0);
      a1 = _mm256_fmadd_ps(w, widen(p + kLanes), a1);
      a2 = _mm256_fmadd_ps(w, widen(p + 2 * kLanes), a2);
      a3 = _mm256_fmadd_ps(w, widen(p + 3 * kLanes), a3);
    }
    _mm256_storeu_ps(out + x, a0);
    _mm256_storeu_ps(out + x + kLanes, a1);
    _mm256_storeu_ps(out + x + 2 * kLanes, a2);
    _mm256_storeu_ps(out + x + 3 * kLanes, a3);
  }
  if (x < bytes) vertical_plain(top + x, stride, weights, taps, bytes - x, out + x);
}

OSTREL_WIDE_TARGET void horizontal_wide(const float* in, const ColumnTaps& columns,
                                        std::uint8_t* out) {
  const __m256 low = _mm256_setzero_ps(), high = _mm256_set1_ps(255.0f),
               half = _mm256_set1_ps(0.5f);
  alignas(32) std::array<std::int32_t, 2 * kBgrxBytes> bytes;
  const float* w = columns.paired.data();
  for (std::uint32_t x = 0; x < columns.outputs; x += 2) {
    const bool second = x + 1 < columns.outputs;
    const float* p0 = in + std::size_t{columns.first[x]} * kBgrxBytes;
    const float* p1 = second ? in + std::size_t{columns.first[x + 1]} * kBgrxBytes : p0;
    __m256 sum = _mm256_setzero_ps();
    for (std::uint32_t k = 0; k < columns.count; ++k, w += 2 * kBgrxBytes) {
      const __m256 pixels = _mm256_loadu2_m128(p1 + k * kBgrxBytes, p0 + k * kBgrxBytes);
      sum = _mm256_fmadd_ps(_mm256_loadu_ps(w), pixels, sum);
    }
    sum = _mm256_min_ps(_mm256_max_ps(sum, low), high);
    const __m256i whole = _mm256_cvttps_epi32(sum);
    const __m256 fraction = _mm256_sub_ps(sum, _mm256_cvtepi32_ps(whole));
    // The comparison gives -1 in each lane that rounds up.
    const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(fraction, half, _CMP_GE_OQ));
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes.data()), _mm256_sub_epi32(whole, up));
    for (std::uint32_t i = 0; i < (second ? 2u : 1u); ++i) {
      std::uint8_t* o = out + std::size_t{x + i} * kRgbBytes;
      o[0] = static_cast<std::uint8_t>(bytes[i * kBgrxBytes + kRed]);
      o[1] = static_cast<std::uint8_t>(bytes[i * kBgrxBytes + kGreen]);
      o[2] = static_cast<std::uint8_t>(bytes[i * kBgrxBytes + kBlue]);
    }
  }
}
#endif

const RowKernels& row_kernels(Loops loops) {
  static constexpr RowKernels kPortable{vertical_plain, horizontal_plain};
  if (loops == Loops::portable) return kPortable;
  static const RowKernels kernels = [] {
#if OSTREL_HAS_WIDE_TARGET
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
      return RowKernels{vertical_wide, horizontal_wide};
    }
#endif
    return kPortable;
  }();
  return kernels;
}

RgbImage bgrx_to_rgb(const Capture& capture) {
  RgbImage image{capture.width, capture.height, {}};
  const std::size_t pixels = std::size_t{capture.width} * capture.height;
  image.rgb.resize(pixels * kRgbBytes);
  const std::uint8_t* in = capture.bgrx.data();
  std::uint8_t* out = image.rgb.data();
  for (std::size_t i = 0; i < pixels; ++i, in += kBgrxBytes, out += kRgbBytes) {
    out[0] = in[kRed];
    out[1] = in[kGreen];
    out[2] = in[kBlue];
  }
  return image;
}

RgbImage resample(const Capture& capture, std::uint32_t width, std::uint32_t height, Loops loops) {
  const AxisTaps rows = triangle_taps(capture.height, height);
  const ColumnTaps columns = uniform_columns(triangle_taps(capture.width, width), capture.width);
  RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * kRgbBytes)};
  const RowKernels& kernels = row_kernels(loops);
  // One vertical row at a time, handed at once to the horizontal pass: the
  // whole intermediate picture would not fit any cache.
  const std::size_t stride = std::size_t{capture.width} * kBgrxBytes;
  std::vector<float> row(stride);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t begin = rows.offset[y];
    kernels.vertical(capture.bgrx.data() + std::size_t{rows.first[y]} * stride, stride,
                     rows.weights.data() + begin, rows.offset[y + 1] - begin, stride, row.data());
    kernels.horizontal(row.data(), columns, image.rgb.data() + std::size_t{y} * width * kRgbBytes);
  }
  return image;
}

// libjpeg reports a fatal error by calling error_exit, which must not return.
struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void leave_encoder(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

void stay_silent(j_common_ptr) {}

struct VectorDestination {
  jpeg_destination_mgr manager;
  std::vector<std::uint8_t>* bytes;
};

VectorDestination& destination_of(j_compress_ptr cinfo) {
  return *reinterpret_cast<VectorDestination*>(cinfo->dest);
}

void grow_destination(j_compress_ptr cinfo, std::size_t used, std::size_t size) {
  VectorDestination& dest = destination_of(cinfo);
  bool grown = true;
  try {
    dest.bytes->resize(size);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  dest.manager.next_output_byte = dest.bytes->data() + used;
  dest.manager.free_in_buffer = size - used;
}

void start_destination(j_compress_ptr cinfo) {
  grow_destination(cinfo, 0, kDestinationChunk);
}

boolean empty_destination(j_compress_ptr cinfo) {
  const std::size_t used = destination_of(cinfo).bytes->size();
  grow_destination(cinfo, used, used * 2);
  return TRUE;
}

void end_destination(j_compress_ptr cinfo) {
  VectorDestination& dest = destination_of(cinfo);
  dest.bytes->resize(dest.bytes->size() - dest.manager.free_in_buffer);
}

void configure(jpeg_compress_struct& cinfo, const RgbImage& image) {
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = static_cast<int>(kRgbBytes);
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.write_JFIF_header = TRUE;
  cinfo.JFIF_major_version = 1;
  cinfo.JFIF_minor_version = kJfifMinorVersion;
  cinfo.density_unit = 0;
  cinfo.X_density = 1;
  cinfo.Y_density = 1;
  cinfo.write_Adobe_marker = FALSE;
  cinfo.optimize_coding = FALSE;
  cinfo.restart_interval = 0;
  cinfo.restart_in_rows = 0;
}

// Nothing with a destructor may live in this frame: a libjpeg error jumps
// straight back to the setjmp below.
bool compress(jpeg_compress_struct& cinfo, ErrorTrap& trap, VectorDestination& dest,
              const RgbImage& image, JSAMPROW* rows) {
  if (setjmp(trap.jump) != 0) return false;
  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest.manager;
  configure(cinfo, image);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    jpeg_write_scanlines(&cinfo, rows + cinfo.next_scanline,
                         cinfo.image_height - cinfo.next_scanline);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

struct Segment {
  std::size_t begin;
  std::size_t end;
  std::uint8_t marker;
};

bool is_standalone(std::uint8_t marker) {
  return marker == kTem || (marker >= kRst0 && marker <= kRst7);
}

// The header segments from after SOI up to and including SOS.
std::optional<std::vector<Segment>> header_segments(std::span<const std::uint8_t> jpeg) {
  std::vector<Segment> segments;
  std::size_t pos = 2;
  while (true) {
    if (pos + 4 > jpeg.size() || jpeg[pos] != kMarkerStart) return std::nullopt;
    const std::uint8_t marker = jpeg[pos + 1];
    if (marker == kEoi || marker == kSoi || is_standalone(marker)) return std::nullopt;
    const std::size_t length = std::size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3];
    if (length < 2 || pos + 2 + length > jpeg.size()) return std::nullopt;
    segments.push_back({pos, pos + 2 + length, marker});
    if (marker == kSos) return segments;
    pos += 2 + length;
  }
}

}  // namespace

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
  if (width == 0 || capture.width == 0 || capture.height == 0) return std::nullopt;
  if (capture.bgrx.size() != std::size_t{capture.width} * capture.height * kBgrxBytes) {
    return std::nullopt;
  }
  const std::uint32_t height = reduced_height(width, capture.width, capture.height);
  if (capture.width == width && capture.height == height) return bgrx_to_rgb(capture);
  return resample(capture, width, height, loops);
}

std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgb.size() != std::size_t{image.width} * image.height * kRgbBytes) {
    return std::nullopt;
  }
  std::vector<JSAMPROW> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows[y] = const_cast<JSAMPROW>(image.rgb.data() + std::size_t{y} * image.width * kRgbBytes);
  }
  std::vector<std::uint8_t> bytes;
  ErrorTrap trap{};
  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = leave_encoder;
  trap.manager.output_message = stay_silent;
  VectorDestination dest{{}, &bytes};
  dest.manager.init_destination = start_destination;
  dest.manager.empty_output_buffer = empty_destination;
  dest.manager.term_destination = end_destination;
  const bool done = compress(cinfo, trap, dest, image, rows.data());
  jpeg_destroy_compress(&cinfo);
  if (!done) return std::nullopt;
  return frame_before_tables(bytes);
}

std::optional<std::vector<std::uint8_t>> frame_before_tables(std::span<const std::uint8_t> jpeg) {
  if (jpeg.size() < 2 || jpeg[0] != kMarkerStart || jpeg[1] != kSoi) return std::nullopt;
  auto segments = header_segments(jpeg);
  if (!segments) return std::nullopt;
  const auto frame = std::ranges::find(*segments, kSof0, &Segment::marker);
  if (frame == segments->end()) return std::nullopt;
  const auto tables = std::ranges::find(*segments, kDqt, &Segment::marker);
  if (tables < frame) std::rotate(tables, frame, frame + 1);

  std::vector<std::uint8_t> out;
  out.reserve(jpeg.size());
  out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
  for (const Segment& s : *segments) {
    out.insert(out.end(), jpeg.begin() + s.begin, jpeg.begin() + s.end);
  }
  out.insert(out.end(), jpeg.begin() + segments->back().end, jpeg.end());
  return out;
}

}  // namespace ostrel
