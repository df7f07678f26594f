// Capture of a whole 1920 x 1080 screen on Xvfb: through MIT-SHM against a
// plain XGetImage that copies the pixels through the socket.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/x11/x11_desktop.h"
#include "x11_bench_support.h"

namespace ostrel::bench {
namespace {

constexpr ScreenRect kScreen{0, 0, 1920, 1080};

Timings shared_memory;
Timings get_image;

void capture_with(benchmark::State& state, x11::CaptureMethod method, Timings& timings) {
  const auto desktop = x11::open_x11_desktop(method);
  if (!desktop) {
    state.SkipWithError("no display");
    return;
  }
  timings.restart();
  for (auto _ : state) {
    timings.time([&] {
      auto capture = desktop->capture(kScreen);
      if (!capture) state.SkipWithError("capture failed");
      benchmark::DoNotOptimize(capture);
    });
  }
}

void BM_CaptureSharedMemory(benchmark::State& state) {
  capture_with(state, x11::CaptureMethod::shared_memory, shared_memory);
}
void BM_CaptureGetImage(benchmark::State& state) {
  capture_with(state, x11::CaptureMethod::get_image, get_image);
}
BENCHMARK(BM_CaptureSharedMemory)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CaptureGetImage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace ostrel::bench

int main(int argc, char** argv) {
  using namespace ostrel::bench;
  ostrel::testing::Xvfb xvfb;
  if (!run_benchmarks_on(xvfb, "capture_bench", &argc, argv)) return 1;

  const double shm = shared_memory.median();
  const double copied = get_image.median();
  if (shm <= 0 || copied <= 0) return 1;
  std::printf("\ncapture of 1920x1080 on Xvfb, median of %zu / %zu runs:\n", shared_memory.count(),
              get_image.count());
  std::printf("  MIT-SHM (XShmGetImage)  %8.2f ms\n", shm * 1e3);
  std::printf("  XGetImage               %8.2f ms\n", copied * 1e3);
  std::printf("  XGetImage / MIT-SHM     %8.2fx\n", copied / shm);
  return 0;
}
