// Reduction and JPEG form of the daily snapshot, checked against a plain
// reference of the filter and against the tables of the JPEG standard.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jpeg_decode.h"
#include "snapshot/jpeg.h"
#include "snapshot/reduce.h"

namespace ostrel {
namespace {

// The width the tests reduce snapshots to.
constexpr std::uint32_t kShotWidth = 640;

// A capture filled with bytes from a seeded generator, the unused fourth byte of each pixel
// included.
Capture random_capture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Capture c{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (auto& b : c.bgrx) b = static_cast<std::uint8_t>(byte(gen));
  return c;
}

// Turns BGRX into RGB without any filtering: bytes 2, 1 and 0 of each pixel, dropping the fourth.
std::vector<std::uint8_t> plain_rgb(const Capture& c) {
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i < c.bgrx.size(); i += 4) {
    rgb.insert(rgb.end(), {c.bgrx[i + 2], c.bgrx[i + 1], c.bgrx[i]});
  }
  return rgb;
}

// ---- Reduction ---------------------------------------------------------------

struct SizeCase {
  std::uint32_t width, height, reduced_height;
};

TEST(Reduction, PicturesOfCommonMonitorsKeepTheirProportions) {
  // The height for 640 wide is 640 × height / width rounded: 3440x1440 gives 267.9, so 268, and
  // 1080x1920 gives 1137.8, so 1138.
  const SizeCase cases[] = {
      {1920, 1080, 360}, {2560, 1440, 360},  {1280, 1024, 512}, {3440, 1440, 268},
      {1366, 768, 360},  {1080, 1920, 1138}, {640, 480, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Capture capture{c.width, c.height,
                          std::vector<std::uint8_t>(std::size_t{c.width} * c.height * 4)};
    const auto image = reduce_to_width(capture, kShotWidth);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, kShotWidth);
    EXPECT_EQ(image->height, c.reduced_height);
    // Three bytes per pixel, with no padding at the ends of rows.
    EXPECT_EQ(image->rgb.size(), std::size_t{kShotWidth} * c.reduced_height * 3);
  }
}

TEST(Reduction, HeightRoundsHalvesAwayFromZeroAndIsAtLeastOne) {
  const struct {
    std::uint32_t width, source_width, source_height, expected;
  } cases[] = {
      {640, 1280, 1, 1},    // 0.5 rounds up
      {640, 6400, 1, 1},    // 0.1 is raised to 1
      {640, 1280, 3, 2},    // 1.5 rounds up
      {640, 1280, 5, 3},    // 2.5 rounds up, not to even
      {10, 4, 1, 3},        // 2.5
      {640, 100000, 7, 1},  // 0.0448
  };
  for (const auto& c : cases) {
    // The height is width × source_height / source_width: 10 × 1 / 4 = 2.5 becomes 3, and 640 × 7
    // / 100000 is raised to the minimum of one.
    EXPECT_EQ(reduced_height(c.width, c.source_width, c.source_height), c.expected)
        << c.width << " from " << c.source_width << "x" << c.source_height;
  }
}

TEST(Reduction, CaptureOfTheReducedSizeIsStoredUnchanged) {
  const Capture capture = random_capture(640, 480, 7);
  const auto image = reduce_to_width(capture, kShotWidth);
  ASSERT_TRUE(image);
  // 640 wide needs no resampling, so the result is exactly the capture's bytes turned to RGB.
  EXPECT_EQ(image->rgb, plain_rgb(capture));
}

TEST(Reduction, RefusesEmptyOrMismatchedCaptures) {
  // Zero width, zero height, and for 10x10 one byte short of the 400 needed and the size of RGB
  // rather than BGRX.
  const Capture cases[] = {
      {0, 10, {}},
      {10, 0, {}},
      {10, 10, std::vector<std::uint8_t>(399)},
      {10, 10, std::vector<std::uint8_t>(300)},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(reduce_to_width(c, kShotWidth)) << c.width << "x" << c.height;
}

// The filter written down once more, in double precision and without any of
// the production code's shortcuts.
std::vector<std::vector<double>> reference_weights(std::size_t n, std::size_t m,
                                                   std::vector<std::size_t>& first) {
  const double ratio = static_cast<double>(n) / static_cast<double>(m);
  // Source pixels per output pixel; above one the triangle reaches this many pixels on each side,
  // below one it stays one pixel wide.
  const double scale = std::max(1.0, ratio);
  std::vector<std::vector<double>> all;
  first.clear();
  for (std::size_t i = 0; i < m; ++i) {
    // The output pixel's centre in source coordinates; for 1920 to 640, output 0 has its centre at
    // 1.5.
    const double centre = (static_cast<double>(i) + 0.5) * ratio;
    const double low = std::floor(centre - scale);
    // The window is clamped to the source and always holds at least one pixel; in that example it
    // runs from 0 to 4, since floor(-1.5) = -2 is clamped to 0 and ceil(4.5) = 5 is the end.
    const auto left = static_cast<std::size_t>(std::max(0.0, std::min<double>(n - 1, low)));
    auto right = static_cast<std::size_t>(std::min<double>(n, std::ceil(centre + scale)));
    right = std::max(right, left + 1);
    std::vector<double> w;
    double sum = 0;
    for (std::size_t j = left; j < right; ++j) {
      // Source pixel j sits at j + 0.5, so its distance from the centre is j - (centre - 0.5); in
      // the example the weights are 2/3, 1, 2/3, 1/3 and 0 before they are divided by their sum
      // 8/3.
      w.push_back(std::max(0.0, 1.0 - std::abs((static_cast<double>(j) - (centre - 0.5)) / scale)));
      sum += w.back();
    }
    // Dividing by the sum makes each window's weights add up to one, which keeps flat areas flat.
    for (auto& v : w) v /= sum;
    all.push_back(w);
    first.push_back(left);
  }
  return all;
}

std::vector<std::uint8_t> reference_reduce(const Capture& c, std::size_t width,
                                           std::size_t height) {
  std::vector<std::size_t> row_first, col_first;
  // Rows first into doubles of full source width, then columns, with rounding only at the very
  // end.
  const auto rows = reference_weights(c.height, height, row_first);
  const auto cols = reference_weights(c.width, width, col_first);
  std::vector<double> tmp(height * c.width * 3, 0.0);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < c.width; ++x) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        double sum = 0;
        for (std::size_t k = 0; k < rows[y].size(); ++k) {
          // 2 - ch reads red, green and blue from the B, G, R order of each four-byte pixel.
          sum += rows[y][k] * c.bgrx[((row_first[y] + k) * c.width + x) * 4 + (2 - ch)];
        }
        tmp[(y * c.width + x) * 3 + ch] = sum;
      }
    }
  }
  std::vector<std::uint8_t> out(height * width * 3);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        double sum = 0;
        for (std::size_t k = 0; k < cols[x].size(); ++k) {
          sum += cols[x][k] * tmp[(y * c.width + col_first[x] + k) * 3 + ch];
        }
        out[(y * width + x) * 3 + ch] =
            static_cast<std::uint8_t>(std::round(std::clamp(sum, 0.0, 255.0)));
      }
    }
  }
  return out;
}

TEST(Reduction, TriangleFilterMatchesADoublePrecisionReference) {
  const struct {
    std::uint32_t width, height, target_width, target_height;
  } cases[] = {
      {97, 61, 13, 8},       // downscale by an uneven ratio
      {1000, 37, 640, 24},   // ratio just above 1.5
      {1920, 40, 640, 13},   // a strip of a full-HD screen
      {23, 17, 640, 473},    // upscale: the window is one pixel wide
      {5, 3, 11, 7},         // tiny upscale
      {1, 1, 4, 4},          // one pixel stretched
      {300, 1, 640, 2},      // one row: vertical pass upscales
      {3, 200, 7, 467},      // a tall sliver
      {640, 100, 640, 100},  // the reduced size itself
      {641, 100, 640, 100},  // one column too many: resampled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                 std::to_string(c.target_width));
    // The seed follows from the size, so each case has its own fixed picture.
    const Capture capture = random_capture(c.width, c.height, c.width * 31 + c.height);
    const auto expected = reference_reduce(capture, c.target_width, c.target_height);
    // Both loop variants must come within one of the reference in every byte.
    for (const Loops loops : {Loops::fastest, Loops::portable}) {
      const auto image = reduce_to_width(capture, c.target_width, loops);
      ASSERT_TRUE(image);
      ASSERT_EQ(image->width, c.target_width);
      ASSERT_EQ(image->height, c.target_height);
      ASSERT_EQ(image->rgb.size(), expected.size());
      int worst = 0;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        worst = std::max(worst, std::abs(int{image->rgb[i]} - int{expected[i]}));
      }
      EXPECT_LE(worst, 1) << (loops == Loops::fastest ? "fastest loops" : "portable loops");
    }
  }
}

// Flat cells of random colours, their edges on even columns and rows: where a
// window straddles an edge evenly the exact sum is a half, so that a
// difference in the last bit of a float turns into a different byte.
Capture cell_capture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  constexpr std::uint32_t kCell = 8;
  std::mt19937 gen(seed);
  // Number of cells across, rounded up, so a partial cell at the right or bottom edge still gets a
  // colour.
  const std::uint32_t across = (width + kCell - 1) / kCell;
  std::vector<std::uint32_t> colours(std::size_t{across} * ((height + kCell - 1) / kCell));
  for (auto& colour : colours) colour = static_cast<std::uint32_t>(gen());
  Capture c{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Each cell's colour is a whole 32-bit random value copied into the pixel's four bytes, the
      // fourth included.
      std::memcpy(c.bgrx.data() + (std::size_t{y} * width + x) * 4,
                  &colours[std::size_t{y / kCell} * across + x / kCell], 4);
    }
  }
  return c;
}

TEST(Reduction, FastestAndPortableLoopsGiveTheSameBytes) {
  const struct {
    std::uint32_t width, height, target_width;
  } cases[] = {
      {2560, 1440, 640},  // a whole number of source pixels per output
      {1366, 768, 640},   // rows that end inside a block of eight pixels
      {1001, 39, 13},     // an odd number of output rows, outputs not in whole groups
      {37, 23, 640},      // upscale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                 std::to_string(c.target_width));
    // The cell picture gives exact halves, so fastest and portable loops must agree byte for byte,
    // not just within one.
    const Capture capture = cell_capture(c.width, c.height, c.width + c.height);
    const auto fastest = reduce_to_width(capture, c.target_width, Loops::fastest);
    const auto portable = reduce_to_width(capture, c.target_width, Loops::portable);
    ASSERT_TRUE(fastest && portable);
    EXPECT_TRUE(fastest->rgb == portable->rgb);
  }
}

// Feeds a capture to a Reduction or a ReducedJpeg in bands of `rows` rows (the
// last one shorter).
template <class Reducer>
auto in_bands(const Capture& capture, std::uint32_t width, std::uint32_t rows, Loops loops) {
  // Reduction and ReducedJpeg are built and fed the same way, so one template serves both; each
  // band names its first row, its row count, a pointer to that row and the whole capture's size.
  Reducer reducer(capture.width, capture.height, width, loops);
  for (std::uint32_t top = 0; top < capture.height; top += rows) {
    // The last band takes only the rows that are left: 1080 rows in bands of 64 end with one of
    // 56.
    const std::uint32_t count = std::min(rows, capture.height - top);
    // A refused band ends the feed with an empty result of whatever type finish would have
    // returned.
    if (!reducer.take({top, count, capture.bgrx.data() + std::size_t{top} * capture.width * 4,
                       capture.width, capture.height}))
      return decltype(std::move(reducer).finish()){};
  }
  return std::move(reducer).finish();
}

std::optional<RgbImage> reduce_in_bands(const Capture& capture, std::uint32_t width,
                                        std::uint32_t rows, Loops loops) {
  return in_bands<Reduction>(capture, width, rows, loops);
}

TEST(Reduction, BandsOfAnyHeightGiveTheBytesOfTheWholeCapture) {
  const struct {
    std::uint32_t width, height, target_width;
  } cases[] = {
      {1920, 1080, 640},  // the common screen: windows of five rows, steps of three
      {1366, 768, 640},   // windows that straddle band edges at uneven places
      {1080, 1920, 640},  // more output rows than a band holds source rows
      {1001, 39, 13},     // an odd number of output rows
      {3000, 200, 17},    // windows far taller than a band
      {37, 23, 640},      // upscale: windows shorter than a step
      {640, 400, 640},    // already the reduced size: stored unchanged
  };
  // From one row per band up to a band taller than any capture, which then takes the whole picture
  // at once.
  const std::uint32_t band_rows[] = {1, 2, 7, 64, 100, 5000};
  for (const auto& c : cases) {
    const Capture capture = cell_capture(c.width, c.height, c.width * 3 + c.height);
    // The flat cells give exact halves and the noise gives every kind of window; both must come
    // out the same in bands as whole.
    const Capture noise = random_capture(c.width, c.height, c.width + c.height);
    for (const Loops loops : {Loops::fastest, Loops::portable}) {
      for (const Capture* picture : {&capture, &noise}) {
        const auto whole = reduce_to_width(*picture, c.target_width, loops);
        ASSERT_TRUE(whole);
        for (const std::uint32_t rows : band_rows) {
          SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                       std::to_string(c.target_width) + " in bands of " + std::to_string(rows) +
                       (loops == Loops::fastest ? ", fastest" : ", portable"));
          const auto banded = reduce_in_bands(*picture, c.target_width, rows, loops);
          ASSERT_TRUE(banded);
          EXPECT_EQ(banded->width, whole->width);
          EXPECT_EQ(banded->height, whole->height);
          EXPECT_TRUE(banded->rgb == whole->rgb);
        }
      }
    }
  }
}

// FNV-1a, enough to tell one file's bytes from another's.
std::uint64_t digest(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3;
  return hash;
}

// The files that the daily snapshot wrote for these screens when it still
// reduced one whole capture: a change of the loops, the bands or the encoder
// that moves any byte of a user's pictures shows here.
TEST(SnapshotBytes, KnownScreensGiveTheFilesTheyAlwaysGave) {
  const struct {
    Capture capture;
    std::size_t size;
    std::uint64_t digest;
  } cases[] = {
      {cell_capture(1920, 1080, 1), 144735, 0xf54ca809e747436f},
      {random_capture(1920, 1080, 2), 79162, 0x9afdb5ae148eac48},
      {cell_capture(1366, 768, 3), 148673, 0x9e7c03add76761c7},
      {random_capture(2560, 1440, 4), 55901, 0x4ca699d6fed8a466},
  };
  for (const auto& c : cases) {
    // Bands of the rows that the X11 desktop's kept segment holds, and one.
    const std::uint32_t rows = (std::uint32_t{1} << 19) / (c.capture.width * 4);
    // The second size puts the whole capture in one band.
    for (const std::uint32_t band : {rows, c.capture.height}) {
      for (const Loops loops : {Loops::fastest, Loops::portable}) {
        SCOPED_TRACE(std::to_string(c.capture.width) + "x" + std::to_string(c.capture.height) +
                     " in bands of " + std::to_string(band) +
                     (loops == Loops::fastest ? ", fastest" : ", portable"));
        const auto reduced = reduce_in_bands(c.capture, kShotWidth, band, loops);
        ASSERT_TRUE(reduced);
        const auto jpeg = encode_jpeg(*reduced);
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpeg->size(), c.size);
        EXPECT_EQ(digest(*jpeg), c.digest);
      }
    }
  }
}

TEST(ReducedJpeg, RowsEncodedAsTheyComeGiveTheFileOfTheWholePicture) {
  const struct {
    std::uint32_t width, height, target_width;
  } cases[] = {
      {1920, 1080, 640},  // the common screen, an even number of rows per step
      {1080, 1920, 640},  // more output rows than a band holds source rows
      {1001, 39, 13},     // a single output row, half a step
      {37, 23, 640},      // upscale
      {640, 400, 640},    // already the reduced size: rows only turned to RGB
  };
  for (const auto& c : cases) {
    const Capture capture = cell_capture(c.width, c.height, c.width + 7 * c.height);
    // Bands of the rows that the X11 desktop's kept segment holds, and others.
    const std::uint32_t segment_rows = (std::uint32_t{1} << 20) / (c.width * 4);
    for (const Loops loops : {Loops::fastest, Loops::portable}) {
      // The whole picture reduced in one call and then encoded is the file the streamed encoder
      // must match exactly.
      const auto whole = encode_jpeg(*reduce_to_width(capture, c.target_width, loops));
      ASSERT_TRUE(whole);
      for (const std::uint32_t rows : {1u, 7u, segment_rows, c.height}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                     std::to_string(c.target_width) + " in bands of " + std::to_string(rows) +
                     (loops == Loops::fastest ? ", fastest" : ", portable"));
        // ReducedJpeg reduces and encodes band by band, and its finish gives the file's bytes.
        const auto streamed = in_bands<ReducedJpeg>(capture, c.target_width, rows, loops);
        ASSERT_TRUE(streamed);
        EXPECT_TRUE(*streamed == *whole);
      }
    }
  }
}

TEST(Reduction, HandsEachRowToItsSinkInOrderAndStopsAtARefusal) {
  // 300x200 to 60 wide gives 60 × 200 / 300 = 40 rows.
  const Capture capture = cell_capture(300, 200, 5);
  const auto whole = reduce_to_width(capture, 60);
  ASSERT_TRUE(whole);
  const std::size_t row_bytes = std::size_t{whole->width} * 3;
  for (const Loops loops : {Loops::fastest, Loops::portable}) {
    std::vector<std::uint8_t> rows;
    // With a sink, each call hands over a pointer to RGB rows and how many there are, and
    // returning true asks for more.
    Reduction taken(
        capture.width, capture.height, 60,
        [&](const std::uint8_t* rgb, std::uint32_t count) {
          rows.insert(rows.end(), rgb, rgb + count * row_bytes);
          return true;
        },
        loops);
    // Two bands, rows 0 to 119 and 120 to 199, together cover the capture.
    EXPECT_TRUE(taken.take({0, 120, capture.bgrx.data(), 300, 200}));
    EXPECT_TRUE(taken.take({120, 80, capture.bgrx.data() + std::size_t{120} * 300 * 4, 300, 200}));
    const auto sized = std::move(taken).finish();
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->height, whole->height);
    EXPECT_TRUE(sized->rgb.empty()) << "a sink's reduction keeps no picture";
    // Joined, the rows handed to the sink are exactly the whole reduction's bytes, in order.
    EXPECT_TRUE(rows == whole->rgb);

    std::uint32_t handed = 0;
    Reduction refused(
        capture.width, capture.height, 60,
        [&](const std::uint8_t*, std::uint32_t count) {
          handed += count;
          // The sink refuses as soon as it has received ten rows in all.
          return handed < 10;
        },
        loops);
    EXPECT_FALSE(refused.take({0, 200, capture.bgrx.data(), 300, 200}));
    EXPECT_EQ(handed, 10u) << "no row is made after the refusal";
    // After a refusal finish has no picture to give.
    EXPECT_EQ(std::move(refused).finish(), std::nullopt);
  }
}

TEST(Reduction, RefusesBandsThatAreNotTheNextRows) {
  const Capture capture = cell_capture(64, 48, 3);
  // A band that calls itself rows first to first + rows - 1 of the 64x48 capture but whose pixels
  // start at from_row.
  const auto band = [&](std::uint32_t first, std::uint32_t rows, std::uint32_t from_row) {
    return CaptureBand{first, rows, capture.bgrx.data() + std::size_t{from_row} * 64 * 4, 64, 48};
  };
  const struct {
    const char* name;
    std::vector<CaptureBand> bands;
  } cases[] = {
      {"a row left out", {band(0, 10, 0), band(11, 37, 11)}},
      {"a band given twice", {band(0, 24, 0), band(0, 24, 0), band(24, 24, 24)}},
      {"past the last row", {band(0, 40, 0), band(40, 9, 0)}},
      {"an empty band", {band(0, 0, 0), band(0, 48, 0)}},
      {"rows missing at the end", {band(0, 47, 0)}},
      {"no pixels", {{0, 48, nullptr, 64, 48}}},
      {"a band of another picture", {{0, 48, capture.bgrx.data(), 48, 64}}},
  };
  // Each case is fed to a Reduction and a ReducedJpeg reducing 64x48 to 16 wide; whatever take
  // answers, finish must give nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reduction reduction(64, 48, 16);
    ReducedJpeg jpeg(64, 48, 16);
    for (const auto& given : c.bands) {
      (void)reduction.take(given);
      (void)jpeg.take(given);
    }
    EXPECT_EQ(std::move(reduction).finish(), std::nullopt);
    EXPECT_EQ(std::move(jpeg).finish(), std::nullopt);
  }
  // A zero source width, zero source height or zero target width makes every band refused.
  for (const auto& sizes : {std::array<std::uint32_t, 3>{0, 48, 16}, {64, 0, 16}, {64, 48, 0}}) {
    Reduction reduction(sizes[0], sizes[1], sizes[2]);
    EXPECT_FALSE(reduction.take(band(0, 48, 0)));
    EXPECT_EQ(std::move(reduction).finish(), std::nullopt);
    ReducedJpeg jpeg(sizes[0], sizes[1], sizes[2]);
    EXPECT_FALSE(jpeg.take(band(0, 48, 0)));
    EXPECT_EQ(std::move(jpeg).finish(), std::nullopt);
  }
}

TEST(Reduction, FlatAreasStayExactlyFlat) {
  // Weights that do not sum to one would tint every flat area of a screen.
  Capture capture{1366, 768, {}};
  for (std::size_t i = 0; i < std::size_t{1366} * 768; ++i) {
    // BGRX bytes 30, 144, 255, so the RGB result must be 255, 144, 30 in every pixel.
    capture.bgrx.insert(capture.bgrx.end(), {30, 144, 255, 0});
  }
  const auto image = reduce_to_width(capture, kShotWidth);
  ASSERT_TRUE(image);
  for (std::size_t i = 0; i < image->rgb.size(); i += 3) {
    ASSERT_EQ(image->rgb[i], 255);
    ASSERT_EQ(image->rgb[i + 1], 144);
    ASSERT_EQ(image->rgb[i + 2], 30);
  }
}

// ---- JPEG form ---------------------------------------------------------------

// Tables K.1 and K.2 of the JPEG standard, row by row.
constexpr std::array<int, 64> kLuminanceK1 = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominanceK2 = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Natural-order index of each position of the zigzag sequence.
constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// One DHT body: class and id in one byte, the count of codes of each length, then the values in
// order of their codes.
struct HuffmanTable {
  std::uint8_t class_and_id;
  std::vector<std::uint8_t> counts;  // codes of each length 1..16
  std::vector<std::uint8_t> values;
};

// Tables K.3 to K.6, in the order the file must carry them.
const HuffmanTable kAnnexKHuffman[] = {
    {0x00,
     {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {0x10,
     {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
     {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
      0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
      0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
      0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
      0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
      0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
      0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
      0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
      0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
      0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
      0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
    {0x01,
     {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {0x11,
     {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
     {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
      0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
      0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
      0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
      0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
      0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
      0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
      0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
      0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
      0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
      0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
};

// An Annex K entry scaled by 56 percent, rounded to nearest and never below one: 16 becomes (896 +
// 50) / 100 = 9, and 99 becomes 55.
int scaled_entry(int e) {
  return std::max(1, (e * 56 + 50) / 100);
}

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
  int r, g, b;
};

// Eight flat blocks of 160x180, the colours of a screen's large areas.
constexpr Rgb kBlocks[2][4] = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}},
    {{0, 0, 0}, {255, 255, 0}, {128, 128, 128}, {0, 160, 200}},
};
constexpr std::uint32_t kBlockW = 160, kBlockH = 180;

// The eight flat blocks laid out four across and two down, 640x360 in RGB.
RgbImage block_picture() {
  RgbImage image{4 * kBlockW, 2 * kBlockH, {}};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const Rgb c = kBlocks[y / kBlockH][x / kBlockW];
      image.rgb.insert(image.rgb.end(),
                       {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                        static_cast<std::uint8_t>(c.b)});
    }
  }
  return image;
}

struct Segment {
  std::uint8_t marker;
  Bytes body;  // after the length field
};

// The segments up to and including SOS, and the bytes after SOS.
std::vector<Segment> split_header(const Bytes& jpeg, Bytes& rest) {
  std::vector<Segment> out;
  // Starts after the two bytes of the start-of-image marker.
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const std::uint8_t marker = jpeg[pos + 1];
    // The big-endian length counts its own two bytes but not the marker, so the body is length - 2
    // bytes from pos + 4, and the next segment starts at pos + 2 + length.
    const std::size_t length = jpeg[pos + 2] << 8 | jpeg[pos + 3];
    out.push_back({marker, Bytes(jpeg.begin() + pos + 4, jpeg.begin() + pos + 2 + length)});
    pos += 2 + length;
    // The scan's data follows SOS without a length, so it is handed back whole in rest.
    if (marker == 0xDA) break;
  }
  rest.assign(jpeg.begin() + pos, jpeg.end());
  return out;
}

class JpegForm : public ::testing::Test {
 protected:
  // The block picture is encoded once for the whole suite and shared by every JpegForm test;
  // TearDownTestSuite frees it.
  static void SetUpTestSuite() {
    auto bytes = encode_jpeg(block_picture());
    ASSERT_TRUE(bytes);
    jpeg_ = new Bytes(std::move(*bytes));
  }
  static void TearDownTestSuite() { delete jpeg_; }
  static const Bytes& jpeg() { return *jpeg_; }
  static Bytes* jpeg_;
};
Bytes* JpegForm::jpeg_ = nullptr;

TEST_F(JpegForm, SegmentsComeInTheRequiredOrder) {
  ASSERT_GE(jpeg().size(), 4u);
  EXPECT_EQ(jpeg()[0], 0xFF);
  EXPECT_EQ(jpeg()[1], 0xD8);
  Bytes scan;
  std::vector<std::uint8_t> markers;
  for (const auto& s : split_header(jpeg(), scan)) markers.push_back(s.marker);
  // APP0, the frame, two quantisation tables, four Huffman tables, then the scan header.
  EXPECT_EQ(markers,
            (std::vector<std::uint8_t>{0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
  ASSERT_GE(scan.size(), 2u);
  // The scan's bytes end with the end-of-image marker.
  EXPECT_EQ(scan[scan.size() - 2], 0xFF);
  EXPECT_EQ(scan.back(), 0xD9);
  // Inside the scan a 0xFF is only ever stuffed (followed by 0): no restart
  // markers and nothing else before the end.
  for (std::size_t i = 0; i + 2 < scan.size(); ++i) {
    if (scan[i] == 0xFF) {
      ASSERT_EQ(scan[i + 1], 0x00) << "marker inside the scan at " << i;
    }
  }
}

TEST_F(JpegForm, HeaderFieldsDescribeABaselineFourFourFourJfif) {
  Bytes scan;
  const auto segments = split_header(jpeg(), scan);
  ASSERT_EQ(segments.size(), 9u);
  EXPECT_EQ(segments[0].body, (Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
  // Precision 8, height 360, width 640; Y, Cb, Cr all sampled 1x1.
  EXPECT_EQ(segments[1].body,
            (Bytes{8, 0x01, 0x68, 0x02, 0x80, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));
  // The scan header: three components, the first with tables 0 and the other two with tables 1,
  // over coefficients 0 to 63.
  EXPECT_EQ(segments[8].body, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

TEST_F(JpegForm, QuantisationTablesAreAnnexKScaledForQuality72) {
  Bytes scan;
  const auto segments = split_header(jpeg(), scan);
  ASSERT_EQ(segments.size(), 9u);
  const std::array<int, 64>* bases[] = {&kLuminanceK1, &kChrominanceK2};
  for (int t = 0; t < 2; ++t) {
    // Each DQT body is one byte of precision and table id, then the 64 scaled entries in zigzag
    // order: position k carries the entry at natural index kZigzag[k].
    Bytes expected{static_cast<std::uint8_t>(t)};  // 8-bit entries, table t
    for (int z : kZigzag)
      expected.push_back(static_cast<std::uint8_t>(scaled_entry((*bases[t])[z])));
    EXPECT_EQ(segments[2 + t].body, expected) << "table " << t;
  }
}

TEST_F(JpegForm, HuffmanTablesAreTheTypicalOnesOfAnnexK) {
  Bytes scan;
  const auto segments = split_header(jpeg(), scan);
  ASSERT_EQ(segments.size(), 9u);
  for (int t = 0; t < 4; ++t) {
    const HuffmanTable& table = kAnnexKHuffman[t];
    Bytes expected{table.class_and_id};
    expected.insert(expected.end(), table.counts.begin(), table.counts.end());
    expected.insert(expected.end(), table.values.begin(), table.values.end());
    // Segments 4 to 7 are the DHT bodies, in the order of kAnnexKHuffman.
    EXPECT_EQ(segments[4 + t].body, expected) << "DHT " << t;
  }
}

TEST_F(JpegForm, DecodesToTheColoursThatWentIn) {
  const auto found = testing::decode_jpeg(jpeg());
  ASSERT_TRUE(found);
  const RgbImage& decoded = *found;
  ASSERT_EQ(decoded.width, 640u);
  ASSERT_EQ(decoded.height, 360u);
  constexpr int kTolerance = 4;
  constexpr std::uint32_t kMargin = 8;  // away from the edges between blocks
  for (std::uint32_t by = 0; by < 2; ++by) {
    for (std::uint32_t bx = 0; bx < 4; ++bx) {
      const Rgb want = kBlocks[by][bx];
      int worst = 0;
      // Only the inside of each block is checked, 8 pixels in from each edge, where every decoded
      // byte must be within 4 of the block's colour.
      for (std::uint32_t y = by * kBlockH + kMargin; y < (by + 1) * kBlockH - kMargin; ++y) {
        for (std::uint32_t x = bx * kBlockW + kMargin; x < (bx + 1) * kBlockW - kMargin; ++x) {
          const std::uint8_t* p = decoded.rgb.data() + (std::size_t{y} * decoded.width + x) * 3;
          worst = std::max(
              {worst, std::abs(p[0] - want.r), std::abs(p[1] - want.g), std::abs(p[2] - want.b)});
        }
      }
      EXPECT_LE(worst, kTolerance) << "block " << bx << "," << by;
    }
  }
}

TEST(JpegEncoding, RefusesAnEmptyOrMismatchedPicture) {
  // Zero width, zero height, and 74 bytes where a 5x5 picture needs 75.
  const RgbImage cases[] = {{0, 5, {}}, {5, 0, {}}, {5, 5, Bytes(74)}};
  for (const auto& c : cases) EXPECT_FALSE(encode_jpeg(c)) << c.width << "x" << c.height;
}

TEST(JpegEncoding, OddSizesRoundTrip) {
  // Sizes that are no multiple of the 8x8 blocks, down to a single pixel.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {640, 1}, {13, 29}, {640, 1138}};
  // 1x1 and 640x1 are smaller than one 8x8 block; 13x29 and 640x1138 end inside blocks in one or
  // both directions.
  for (auto [w, h] : sizes) {
    RgbImage image{w, h, Bytes(std::size_t{w} * h * 3, 90)};
    const auto bytes = encode_jpeg(image);
    ASSERT_TRUE(bytes) << w << "x" << h;
    const auto decoded = testing::decode_jpeg(*bytes);
    ASSERT_TRUE(decoded) << w << "x" << h;
    EXPECT_EQ(decoded->width, w);
    EXPECT_EQ(decoded->height, h);
    // A flat grey of 90 must come back within 2 in its first byte.
    EXPECT_NEAR(decoded->rgb.front(), 90, 2);
  }
}

// ---- Header reordering -------------------------------------------------------

Bytes segment(std::uint8_t marker, Bytes body) {
  // The length field counts itself, so it is the body's size plus two, written big-endian after FF
  // and the marker.
  const auto length = body.size() + 2;
  Bytes out(length + 2);
  out[0] = 0xFF;
  out[1] = marker;
  out[2] = static_cast<std::uint8_t>(length >> 8);
  out[3] = static_cast<std::uint8_t>(length);
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(FrameBeforeTables, MovesTheFrameAheadOfTheQuantisationTables) {
  // The scan bytes hold a stuffed FF 00 before the end marker.
  const Bytes soi{0xFF, 0xD8}, scan{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD9};
  const Bytes app0 = segment(0xE0, {'J', 'F', 'I', 'F', 0}), dqt0 = segment(0xDB, {0, 7}),
              dqt1 = segment(0xDB, {1, 9}), sof = segment(0xC0, {8, 0, 1, 0, 1, 1}),
              dht = segment(0xC4, {0, 1}), sos = segment(0xDA, {1, 1, 0});
  // In each case every DQT is moved behind the frame and other segments keep their order; nothing
  // after SOS is looked at, so scan bytes that resemble a frame marker stay.
  const struct {
    const char* name;
    Bytes in, out;
  } cases[] = {
      {"libjpeg's order", join({soi, app0, dqt0, dqt1, sof, dht, sos, scan}),
       join({soi, app0, sof, dqt0, dqt1, dht, sos, scan})},
      {"already in order", join({soi, app0, sof, dqt0, dqt1, dht, sos, scan}),
       join({soi, app0, sof, dqt0, dqt1, dht, sos, scan})},
      {"a table after the frame stays", join({soi, dqt0, sof, dqt1, sos, scan}),
       join({soi, sof, dqt0, dqt1, sos, scan})},
      {"scan bytes that look like markers are not touched",
       join({soi, dqt0, sof, sos, {0xFF, 0xC0, 0x00, 0x02, 0xFF, 0xD9}}),
       join({soi, sof, dqt0, sos, {0xFF, 0xC0, 0x00, 0x02, 0xFF, 0xD9}})},
  };
  for (const auto& c : cases) {
    const auto out = frame_before_tables(c.in);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(*out, c.out) << c.name;
  }
}

TEST(FrameBeforeTables, RefusesMalformedHeaders) {
  const Bytes soi{0xFF, 0xD8}, sos = segment(0xDA, {1, 1, 0}), sof = segment(0xC0, {8});
  Bytes overlong = segment(0xDB, {0, 7});
  // The low byte of the length becomes 64, more than all the bytes left in the input.
  overlong[3] = 0x40;
  const struct {
    const char* name;
    Bytes in;
  } cases[] = {
      {"empty", {}},
      {"no start of image", join({sof, sos})},
      {"no frame", join({soi, segment(0xDB, {0}), sos})},
      {"no scan", join({soi, sof})},
      {"end before the scan", join({soi, sof, {0xFF, 0xD9}, sos})},
      {"length past the end", join({soi, sof, overlong, sos})},
      {"length below two", join({soi, {0xFF, 0xDB, 0x00, 0x01}, sof, sos})},
      {"garbage between segments", join({soi, sof, {0x00}, sos})},
      {"restart marker in the header", join({soi, sof, {0xFF, 0xD0, 0x00, 0x02}, sos})},
  };
  for (const auto& c : cases) EXPECT_FALSE(frame_before_tables(c.in)) << c.name;
}

}  // namespace
}  // namespace ostrel
