// One ordinary sampler tick, the one-second pause left out, with the real X11
// queries on Xvfb while a window of another process is in front: today's
// key, the click counter, idle time, foreground process, its executable and
// the record update under the store lock. Its median is set against the
// tick's period of one second; it must stay under 1/1000 of it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "diary/store.h"
#include "fake_shell.h"
#include "platform/x11/x11_desktop.h"
#include "scratch_dir.h"
#include "tracking/tracker.h"
#include "tracking/tracker_sampler.h"
#include "x11_bench_support.h"

namespace ostrel::bench {
namespace {

constexpr double kPeriodSeconds = 1.0;
constexpr double kLimitShare = 1.0 / 1000;  // of the period: bench/README.md's goal

Timings ticks;
std::uint64_t active_seconds = 0;

void BM_OrdinaryTick(benchmark::State& state) {
  const auto desktop = x11::open_x11_desktop(x11::CaptureMethod::best);
  if (!desktop) {
    state.SkipWithError("no display");
    return;
  }
  testing::ScratchDir dir;
  testing::FakeShell shell;
  auto store = std::make_shared<SharedStore>(Store::load(dir.path()));
  Sampler sampler({*desktop, shell, store, dir.path(), &today_key, nullptr});
  ticks.restart();
  for (auto _ : state) {
    click_counter.fetch_add(1);
    ticks.time([&] { sampler.sample(today_key()); });
  }
  std::lock_guard hold(store->lock);
  if (const Day* today = store->store.get(today_key())) active_seconds = today->secs;
}
BENCHMARK(BM_OrdinaryTick)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
}  // namespace ostrel::bench

int main(int argc, char** argv) {
  using namespace ostrel::bench;
  ostrel::testing::Xvfb xvfb;
  // The window has to be in front before the first tick.
  std::optional<ostrel::testing::HelperWindow> other;
  if (xvfb.running()) other.emplace(std::vector<std::string>{"--active"});
  if (other && !other->window) return 1;
  if (!run_benchmarks_on(xvfb, "tick_bench", &argc, argv)) return 1;

  const double median = ticks.median();
  const double share = median / kPeriodSeconds;
  std::printf("\nordinary sampler tick on Xvfb, median of %zu ticks (%llu counted active):\n",
              ticks.count(), static_cast<unsigned long long>(active_seconds));
  std::printf("  tick                    %8.1f us\n", median * 1e6);
  std::printf("  share of its 1 s period %8.4f %% (goal in bench/README.md)\n", share * 100);
  // Every tick must have found the user active, or the cheap path was timed.
  if (active_seconds != ticks.count() || share >= kLimitShare) {
    std::printf("  target missed\n");
    return 1;
  }
  return 0;
}
