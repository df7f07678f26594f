// The patterns of a ten-year diary beside the read of that diary's days.json:
// the dialog asks for them each time it opens, so they should cost a small
// part of what reading the diary already costs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "diary/days_json.h"
#include "patterns/patterns.h"
#include "patterns/patterns_text.h"
#include "diary_bench.h"

namespace {

using namespace ostrel;

// Patterns at most this share of the read's time.
constexpr double kGoal = 0.25;
constexpr int kOneYear = 2020;

// Programs that some days go without, so that each one is compared.
const DayMap& the_map() {
  static const DayMap days = [] {
    DayMap all = ten_years();
    int i = 0;
    for (auto& [key, day] : all) {
      for (std::size_t a = 0; a < kApps.size(); ++a)
        if ((i + a) % 3 == 0) day.apps.erase(kApps[a]);
      ++i;
    }
    return all;
  }();
  return days;
}

const std::string& the_text() {
  static const std::string text = days_to_json(the_map());
  return text;
}

void BM_read(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(days_from_json(the_text()));
}
// Each taken by the median of its runs, which the machine's other work sways
// less than any one run.
constexpr int kRuns = 9;

BENCHMARK(BM_read)->Unit(benchmark::kMillisecond)->Repetitions(kRuns);

// As the command answers: the findings and their JSON.
void patterns_of(benchmark::State& state, std::optional<int> year) {
  for (auto _ : state)
    benchmark::DoNotOptimize(patterns_json(find_patterns(the_map(), year), nullptr));
}

void BM_patterns_all_years(benchmark::State& state) {
  patterns_of(state, std::nullopt);
}
BENCHMARK(BM_patterns_all_years)->Unit(benchmark::kMillisecond)->Repetitions(kRuns);

void BM_patterns_one_year(benchmark::State& state) {
  patterns_of(state, kOneYear);
}
BENCHMARK(BM_patterns_one_year)->Unit(benchmark::kMillisecond)->Repetitions(kRuns);

class ShareReporter : public CpuTimeReporter {
 public:
  void print_share(const char* ours, const char* what) {
    if (!time_of.contains(ours) || !time_of.contains("BM_read")) return;
    const double share = time_of[ours] / time_of["BM_read"];
    std::printf("%-44s %5.3f of the read's CPU time (goal at most %.2f: %s)\n", what, share, kGoal,
                share <= kGoal ? "met" : "NOT met");
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The runs of the read and of the patterns in a random order, so that a
  // busy spell of the machine falls on both alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const Patterns all = find_patterns(the_map(), std::nullopt);
  std::printf("\nTen-year diary: %zu rated days, %zu programs compared, %zu bytes of days.json\n",
              all.rated_days, all.programs.compared, the_text().size());
  reporter.print_share("BM_patterns_all_years", "patterns of all years:");
  reporter.print_share("BM_patterns_one_year", "patterns of one year:");
  return 0;
}
