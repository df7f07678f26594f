// Reads a JPEG back into RGB rows, for tests that check what the snapshot
// wrote. libjpeg's default error handler ends the process, so a refused
// stream is trapped here and answered with nullopt instead.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including them
#include <optional>
#include <string_view>
#include <vector>

#include <jpeglib.h>

#include "snapshot/reduce.h"

namespace ostrel::testing {

namespace jpeg_decode_detail {
struct Trap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
inline void leave(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<Trap*>(cinfo->err)->jump, 1);
}
}  // namespace jpeg_decode_detail

inline std::optional<RgbImage> decode_jpeg(std::string_view bytes) {
  jpeg_decompress_struct cinfo{};
  jpeg_decode_detail::Trap trap{};
  cinfo.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = jpeg_decode_detail::leave;
  RgbImage out;
  if (setjmp(trap.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgb.data() + std::size_t{cinfo.output_scanline} * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

inline std::optional<RgbImage> decode_jpeg(const std::vector<std::uint8_t>& bytes) {
  return decode_jpeg(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace ostrel::testing
