// The day store on a ten-year diary: reading and writing days.json beside
// nlohmann/json's own DOM parse and dump of the same text, and a full save.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "diary/store.h"
#include "diary_bench.h"
#include "diary/store_files.h"

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

constexpr double kParseGoal = 1.5;
constexpr double kDumpGoal = 3.0;

const DayMap& the_map() {
  static const DayMap days = ten_years();
  return days;
}
const std::string& the_text() {
  static const std::string text = days_to_json(the_map());
  return text;
}

void BM_days_from_json(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(days_from_json(the_text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * the_text().size()));
}
BENCHMARK(BM_days_from_json)->Unit(benchmark::kMillisecond);

void BM_nlohmann_parse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(the_text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * the_text().size()));
}
BENCHMARK(BM_nlohmann_parse)->Unit(benchmark::kMillisecond);

void BM_days_to_json(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(days_to_json(the_map()));
}
BENCHMARK(BM_days_to_json)->Unit(benchmark::kMillisecond);

void BM_nlohmann_dump(benchmark::State& state) {
  const nlohmann::json dom = nlohmann::json::parse(the_text());
  for (auto _ : state) benchmark::DoNotOptimize(dom.dump());
}
BENCHMARK(BM_nlohmann_dump)->Unit(benchmark::kMillisecond);

// The real file layer, with the time spent flushing taken apart.
class TimedFiles : public FileLayer {
 public:
  Clock::duration flushing{};

  std::expected<void, IoError> sync(int fd) override {
    return timed([&] { return FileLayer::sync(fd); });
  }
  std::expected<void, IoError> sync_dir(const std::filesystem::path& dir) override {
    return timed([&] { return FileLayer::sync_dir(dir); });
  }

 private:
  template <typename Call>
  std::expected<void, IoError> timed(Call call) {
    const auto start = Clock::now();
    auto result = call();
    flushing += Clock::now() - start;
    return result;
  }
};

struct SaveFigures {
  double median_ms = 0;
  double flush_share = 0;
  std::uintmax_t file_bytes = 0;
};
SaveFigures save_figures;

// In the working folder (the build tree), not /tmp, which is often in memory
// where a flush costs nothing.
void BM_save(benchmark::State& state) {
  std::string pattern = (std::filesystem::current_path() / "store-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    state.SkipWithError("cannot make a folder to save into");
    return;
  }
  const std::filesystem::path dir = pattern;
  TimedFiles files;
  Store store = Store::load(dir, files);
  for (const auto& [key, day] : the_map()) store.get_or_insert(key) = day;

  std::vector<double> times;
  Clock::duration total{};
  for (auto _ : state) {
    store.mark_dirty();
    const auto start = Clock::now();
    const auto saved = store.save();
    const auto took = Clock::now() - start;
    if (!saved) {
      state.SkipWithError(saved.error().text.c_str());
      break;
    }
    total += took;
    times.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  if (!times.empty()) {
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    save_figures.median_ms = times[times.size() / 2];
    save_figures.flush_share = std::chrono::duration<double>(files.flushing).count() /
                               std::chrono::duration<double>(total).count();
    save_figures.file_bytes = std::filesystem::file_size(store.file_path());
    state.counters["median_ms"] = save_figures.median_ms;
    state.counters["flush_share"] = save_figures.flush_share;
    state.counters["file_bytes"] = static_cast<double>(save_figures.file_bytes);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_save)->Unit(benchmark::kMillisecond)->UseRealTime();

// The heap in use grows by what a copy of the map holds.
std::size_t map_heap_bytes() {
  const std::size_t before = mallinfo2().uordblks;
  const auto* copy = new DayMap(the_map());
  const std::size_t bytes = mallinfo2().uordblks - before;
  delete copy;
  return bytes;
}

class RatioReporter : public CpuTimeReporter {
 public:
  void print_ratio(const char* ours, const char* theirs, const char* what, double goal) {
    if (!time_of.contains(ours) || !time_of.contains(theirs)) return;
    const double ratio = time_of[theirs] / time_of[ours];
    std::printf("%-48s %6.2fx faster in CPU time (goal %.1fx: %s)\n", what, ratio, goal,
                ratio >= goal ? "met" : "NOT met");
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nTen-year map: %d records x %zu applications, %zu bytes of days.json text\n", kDays,
              kApps.size(), the_text().size());
  reporter.print_ratio("BM_days_from_json", "BM_nlohmann_parse",
                       "days_from_json vs nlohmann::json::parse:", kParseGoal);
  reporter.print_ratio("BM_days_to_json", "BM_nlohmann_dump",
                       "days_to_json vs nlohmann::json::dump():", kDumpGoal);
  if (save_figures.median_ms > 0) {
    std::printf("save: median %.2f ms, %.0f%% of it in fsync, file %ju bytes\n",
                save_figures.median_ms, save_figures.flush_share * 100, save_figures.file_bytes);
  }
  std::printf("map in memory: %zu heap bytes\n", map_heap_bytes());
  return 0;
}
