#include "snapshot/jpeg.h"

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

namespace ostrel {
namespace {

constexpr int kQuality = 72;
constexpr std::uint8_t kJfifMinorVersion = 2;
constexpr std::size_t kRgbBytes = RgbImage::kBytesPerPixel;
constexpr std::size_t kDestinationChunk = 64 * 1024;

constexpr std::uint8_t kMarkerStart = 0xFF;
constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSof0 = 0xC0;
constexpr std::uint8_t kDqt = 0xDB;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kTem = 0x01;
constexpr std::uint8_t kRst0 = 0xD0, kRst7 = 0xD7;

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

// frame_before_tables on the bytes where they lie. The header's segments lie
// end to end, so moving the frame's bytes ahead of the tables' moves the
// segment.
bool put_frame_before_tables(std::span<std::uint8_t> jpeg) {
  if (jpeg.size() < 2 || jpeg[0] != kMarkerStart || jpeg[1] != kSoi) return false;
  const auto segments = header_segments(jpeg);
  if (!segments) return false;
  const auto frame = std::ranges::find(*segments, kSof0, &Segment::marker);
  if (frame == segments->end()) return false;
  const auto tables = std::ranges::find(*segments, kDqt, &Segment::marker);
  if (tables < frame) {
    std::rotate(jpeg.begin() + static_cast<std::ptrdiff_t>(tables->begin),
                jpeg.begin() + static_cast<std::ptrdiff_t>(frame->begin),
                jpeg.begin() + static_cast<std::ptrdiff_t>(frame->end));
  }
  return true;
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

void configure(jpeg_compress_struct& cinfo, std::uint32_t width, std::uint32_t height) {
  cinfo.image_width = width;
  cinfo.image_height = height;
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

// libjpeg's compressor, writing into a growing vector, fed its rows as they
// come. It points into itself, so it stays where it was made.
struct Compressor {
  ErrorTrap trap{};
  jpeg_compress_struct cinfo{};
  VectorDestination dest{};
  std::vector<std::uint8_t> bytes;
  bool failed = false;

  Compressor() {
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = leave_encoder;
    trap.manager.output_message = stay_silent;
    dest = {{}, &bytes};
    dest.manager.init_destination = start_destination;
    dest.manager.empty_output_buffer = empty_destination;
    dest.manager.term_destination = end_destination;
  }
  ~Compressor() { jpeg_destroy_compress(&cinfo); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

// Each call into libjpeg sits in a function of its own below, behind a live
// setjmp, with nothing that has a destructor in its frame: a libjpeg error
// jumps straight back to that setjmp.

bool start_compressor(Compressor& c, std::uint32_t width, std::uint32_t height) {
  if (setjmp(c.trap.jump) != 0) return false;
  jpeg_create_compress(&c.cinfo);
  c.cinfo.dest = &c.dest.manager;
  configure(c.cinfo, width, height);
  jpeg_start_compress(&c.cinfo, TRUE);
  return true;
}

bool compress_rows(Compressor& c, const std::uint8_t* rgb, std::uint32_t count) {
  if (setjmp(c.trap.jump) != 0) return false;
  const std::size_t row_bytes = std::size_t{c.cinfo.image_width} * kRgbBytes;
  for (std::uint32_t r = 0; r < count; ++r) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + r * row_bytes);
    if (jpeg_write_scanlines(&c.cinfo, &row, 1) != 1) return false;
  }
  return true;
}

bool finish_compressor(Compressor& c) {
  if (setjmp(c.trap.jump) != 0) return false;
  jpeg_finish_compress(&c.cinfo);
  return true;
}

// The one encoder of the snapshot: every picture, whole or arriving row by
// row, goes through it with the same settings.
class JpegEncoder {
 public:
  // nullptr when libjpeg refuses the size.
  static std::unique_ptr<JpegEncoder> begin(std::uint32_t width, std::uint32_t height) {
    auto encoder = std::unique_ptr<JpegEncoder>(new JpegEncoder);
    if (!start_compressor(encoder->c_, width, height)) return nullptr;
    return encoder;
  }

  // The next `count` rows; false, and the encoder fails, when they run past
  // the last row or libjpeg fails.
  bool write(const std::uint8_t* rgb, std::uint32_t count) {
    c_.failed = c_.failed || count > c_.cinfo.image_height - c_.cinfo.next_scanline ||
                !compress_rows(c_, rgb, count);
    return !c_.failed;
  }

  // nullopt when rows are missing or anything failed.
  std::optional<std::vector<std::uint8_t>> finish() && {
    if (c_.failed || !finish_compressor(c_) || !put_frame_before_tables(c_.bytes)) {
      return std::nullopt;
    }
    return std::move(c_.bytes);
  }

 private:
  JpegEncoder() = default;
  Compressor c_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgb.size() != std::size_t{image.width} * image.height * kRgbBytes) {
    return std::nullopt;
  }
  const auto encoder = JpegEncoder::begin(image.width, image.height);
  if (!encoder || !encoder->write(image.rgb.data(), image.height)) return std::nullopt;
  return std::move(*encoder).finish();
}

struct ReducedJpeg::State {
  State(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width, Loops loops)
      : encoder(width != 0 && source_width != 0 && source_height != 0
                    ? JpegEncoder::begin(width, reduced_height(width, source_width, source_height))
                    : nullptr),
        reduction(
            source_width, source_height, width,
            [this](const std::uint8_t* rgb, std::uint32_t count) {
              return encoder && encoder->write(rgb, count);
            },
            loops) {}

  std::unique_ptr<JpegEncoder> encoder;  // nullptr when it could not begin
  Reduction reduction;
};

ReducedJpeg::ReducedJpeg(std::uint32_t source_width, std::uint32_t source_height,
                         std::uint32_t width, Loops loops)
    : state_(std::make_unique<State>(source_width, source_height, width, loops)) {}

ReducedJpeg::~ReducedJpeg() = default;
ReducedJpeg::ReducedJpeg(ReducedJpeg&&) noexcept = default;
ReducedJpeg& ReducedJpeg::operator=(ReducedJpeg&&) noexcept = default;

bool ReducedJpeg::take(const CaptureBand& band) {
  return state_->reduction.take(band);
}

std::optional<std::vector<std::uint8_t>> ReducedJpeg::finish() && {
  if (!std::move(state_->reduction).finish() || !state_->encoder) return std::nullopt;
  return std::move(*state_->encoder).finish();
}

std::optional<std::vector<std::uint8_t>> frame_before_tables(std::span<const std::uint8_t> jpeg) {
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.end());
  if (!put_frame_before_tables(out)) return std::nullopt;
  return out;
}

}  // namespace ostrel
