// The daily snapshot's picture work, BGRX capture to JPEG bytes in memory,
// beside Pillow doing the same on the same buffers, and the reduction alone
// beside one plain read of the capture (the floor memory bandwidth sets).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "snapshot/jpeg.h"
#include "snapshot/reduce.h"

namespace ostrel {
namespace {

constexpr std::uint32_t kShotWidth = 640;

struct ScreenSize {
  std::uint32_t width, height;
};
constexpr std::array<ScreenSize, 3> kSizes = {{{1920, 1080}, {2560, 1440}, {3840, 2160}}};

struct Colour {
  std::uint8_t r, g, b;
};

struct Window {
  double left, top, right, bottom;
};
// Overlapping windows, later ones in front, as fractions of the screen.
constexpr std::array<Window, 3> kWindows = {{
    {0.05, 0.05, 0.55, 0.70},
    {0.40, 0.30, 0.95, 0.92},
    {0.10, 0.75, 0.35, 0.98},
}};
constexpr std::uint32_t kTitleBar = 28;
constexpr std::uint32_t kLineHeight = 18;
constexpr std::uint32_t kGlyphWidth = 8;

std::uint32_t mix(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  return v ^ (v >> 16);
}

// A desktop gradient, flat window bodies with gradient title bars, and lines
// of glyph-like dark strokes: the edges, flat areas and ramps of a screen.
Colour screen_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  Colour c{static_cast<std::uint8_t>(40 + 80 * y / h), static_cast<std::uint8_t>(60 + 100 * x / w),
           120};
  for (std::size_t i = 0; i < kWindows.size(); ++i) {
    const auto& win = kWindows[i];
    const auto left = static_cast<std::uint32_t>(win.left * w);
    const auto top = static_cast<std::uint32_t>(win.top * h);
    if (x < left || y < top || x >= win.right * w || y >= win.bottom * h) continue;
    const std::uint32_t wx = x - left, wy = y - top;
    if (wy < kTitleBar) {
      c = {static_cast<std::uint8_t>(30 + wx % 200), 90, static_cast<std::uint8_t>(200 - wy)};
      continue;
    }
    c = {245, 245, 245};
    const std::uint32_t line = (wy - kTitleBar) / kLineHeight, row = (wy - kTitleBar) % kLineHeight;
    const std::uint32_t glyph = wx / kGlyphWidth, column = wx % kGlyphWidth;
    const std::uint32_t code = mix(static_cast<std::uint32_t>(i) * 7919 + line * 104729 + glyph);
    const bool in_text = row >= 4 && row < 14 && column < 6 && code % 7 != 0;
    if (in_text && (mix(code + row * 8 + column) & 3) == 0) c = {30, 30, 30};
  }
  return c;
}

Capture screen_like(ScreenSize size) {
  Capture capture{size.width, size.height, {}};
  capture.bgrx.resize(std::size_t{size.width} * size.height * 4);
  std::uint8_t* p = capture.bgrx.data();
  for (std::uint32_t y = 0; y < size.height; ++y) {
    for (std::uint32_t x = 0; x < size.width; ++x, p += 4) {
      const Colour c = screen_pixel(x, y, size.width, size.height);
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = 0;
    }
  }
  return capture;
}

const Capture& capture_of(std::size_t index) {
  static std::array<std::unique_ptr<Capture>, kSizes.size()> captures;
  if (!captures[index]) captures[index] = std::make_unique<Capture>(screen_like(kSizes[index]));
  return *captures[index];
}

// As the snapshot does it: each reduced row encoded as it is made.
void BM_Pipeline(benchmark::State& state) {
  const Capture& capture = capture_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ReducedJpeg reduced(capture.width, capture.height, kShotWidth);
    (void)reduced.take({0, capture.height, capture.bgrx.data(), capture.width, capture.height});
    auto jpeg = std::move(reduced).finish();
    benchmark::DoNotOptimize(jpeg);
  }
}

void BM_Reduction(benchmark::State& state) {
  const Capture& capture = capture_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto image = reduce_to_width(capture, kShotWidth);
    benchmark::DoNotOptimize(image);
  }
}

void BM_Encoding(benchmark::State& state) {
  const auto image =
      reduce_to_width(capture_of(static_cast<std::size_t>(state.range(0))), kShotWidth);
  for (auto _ : state) {
    auto jpeg = encode_jpeg(*image);
    benchmark::DoNotOptimize(jpeg);
  }
}

void BM_PlainRead(benchmark::State& state) {
  const Capture& capture = capture_of(static_cast<std::size_t>(state.range(0)));
  const auto* words = reinterpret_cast<const std::uint64_t*>(capture.bgrx.data());
  const std::size_t count = capture.bgrx.size() / sizeof(std::uint64_t);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += words[i];
    benchmark::DoNotOptimize(sum);
  }
}

// Medians of several repetitions, on both sides: a shared machine's bursts of
// other work then move the figures less.
constexpr int kRepetitions = 5;

void size_args(benchmark::internal::Benchmark* b) {
  for (std::size_t i = 0; i < kSizes.size(); ++i) b->Arg(static_cast<std::int64_t>(i));
  b->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_PlainRead)->Apply(size_args);
BENCHMARK(BM_Reduction)->Apply(size_args);
BENCHMARK(BM_Encoding)->Apply(size_args);
BENCHMARK(BM_Pipeline)->Apply(size_args);

// Keeps the median processor time per iteration of every benchmark, in
// milliseconds, by name: processor time, not wall time, so that other work on
// a shared machine weighs less on the ratios.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text: the figures end up in CTest's log.
  RecordingReporter() : ConsoleReporter(OO_None) {}
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        ms[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string name_of(ScreenSize s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// Pillow's mean per size, from the baseline script run on the same buffers.
std::map<std::string, double> pillow_ms() {
  const auto dir =
      std::filesystem::temp_directory_path() / ("ostrel-shot-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string command = std::string(OSTREL_SYSTEM_PYTHON) + " " + OSTREL_PILLOW_BASELINE;
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    const auto path = dir / (name_of(kSizes[i]) + ".bgrx");
    const Capture& capture = capture_of(i);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(capture.bgrx.data()),
               static_cast<std::streamsize>(capture.bgrx.size()));
    command += " " + path.string() + " " + std::to_string(capture.width) + " " +
               std::to_string(capture.height) + " " +
               std::to_string(reduced_height(kShotWidth, capture.width, capture.height));
  }
  std::map<std::string, double> result;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 64> size{};
    double ms = 0;
    while (std::fscanf(pipe, "%63s %lf", size.data(), &ms) == 2) result[size.data()] = ms;
    pclose(pipe);
  }
  std::filesystem::remove_all(dir);
  return result;
}

bool print_ratios(const std::map<std::string, double>& ours,
                  const std::map<std::string, double>& pillow) {
  bool complete = true;
  std::printf("\nSnapshot picture work, median processor time per run:\n");
  std::printf("%-10s %10s %10s %9s %10s %10s %11s\n", "size", "pipeline", "Pillow", "speed-up",
              "reduction", "plain read", "reduce/read");
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    const std::string arg = "/" + std::to_string(i);
    const auto size = name_of(kSizes[i]);
    const auto pipeline = ours.find("BM_Pipeline" + arg),
               reduction = ours.find("BM_Reduction" + arg), read = ours.find("BM_PlainRead" + arg);
    const auto baseline = pillow.find(size);
    if (pipeline == ours.end() || reduction == ours.end() || read == ours.end() ||
        baseline == pillow.end()) {
      std::printf("%-10s (not measured)\n", size.c_str());
      complete = false;
      continue;
    }
    std::printf("%-10s %8.2fms %8.2fms %8.2fx %8.2fms %8.2fms %10.2fx\n", size.c_str(),
                pipeline->second, baseline->second, baseline->second / pipeline->second,
                reduction->second, read->second, reduction->second / read->second);
  }
  std::printf("Goals: bench/README.md.\n");
  return complete;
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ostrel::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto pillow = ostrel::pillow_ms();
  return ostrel::print_ratios(reporter.ms, pillow) ? 0 : 1;
}
