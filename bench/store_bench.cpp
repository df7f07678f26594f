// The day store on a ten-year diary: reading and writing days.json beside
// nlohmann/json's own DOM parse and dump of the same text, and a full save.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "diary/store.h"
#include "diary_bench.h"
#include "diary/store_files.h"
#include "sharing/folder_watch.h"
#include "sharing/shared_folder.h"

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

// The goals of bench/README.md, as speed-ups over nlohmann's.
constexpr double kParseGoal = 1.5;
constexpr double kDumpGoal = 3.0;
// Reading a shared folder of three machines' ten years, at most this many
// times the read of one machine's.
constexpr double kSharedReadGoal = 3.3;
constexpr int kSharedMachines = 3;
// A change from another machine reaches the open year view within this.
constexpr double kWatchGoalMs = 2000;
constexpr int kWatchRounds = 5;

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

// A folder in the working folder (the build tree), removed afterwards.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (std::filesystem::current_path() / "share-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string machine_id(int n) {
  return std::string(32, static_cast<char>('a' + n));
}

// A shared folder as three machines leave it, each with ten years.
void fill_shared_folder(const std::filesystem::path& folder) {
  for (int n = 0; n < kSharedMachines; ++n) {
    const std::filesystem::path dir = folder / machine_id(n);
    std::filesystem::create_directory(dir);
    write_through_temporary(system_files(), dir / "machine.json",
                            R"({"id":")" + machine_id(n) + R"(","name":"m","version":1})");
    write_through_temporary(system_files(), dir / "days.json", the_text());
  }
}

// The baseline: one machine's days.json read from disk.
void BM_read_one_machine(benchmark::State& state) {
  BenchDir dir;
  const auto file = dir.path() / "days.json";
  write_through_temporary(system_files(), file, the_text());
  for (auto _ : state) benchmark::DoNotOptimize(read_day_map(system_files(), file));
}
// Medians of several runs: the two are compared on a machine others share.
BENCHMARK(BM_read_one_machine)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// A fresh reader each time: nothing is kept from an earlier read.
void BM_read_shared_folder(benchmark::State& state) {
  BenchDir dir;
  fill_shared_folder(dir.path());
  std::size_t machines = 0;
  for (auto _ : state) {
    FolderReader reader;
    const FolderRead read = reader.read(dir.path(), machine_id(kSharedMachines));
    machines = read.machines.size();
    benchmark::DoNotOptimize(machines);
  }
  if (machines != kSharedMachines) state.SkipWithError("the shared folder was not read whole");
}
BENCHMARK(BM_read_shared_folder)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// From the rename that lands another machine's days.json to the watch's
// word of it, which the year view's redraw follows.
double watch_delay_ms() {
  BenchDir dir;
  fill_shared_folder(dir.path());
  std::mutex mutex;
  std::condition_variable told;
  std::optional<Clock::time_point> at;
  FolderWatch watch([&] {
    std::lock_guard guard(mutex);
    at = Clock::now();
    told.notify_all();
  });
  watch.watch(dir.path(), machine_id(kSharedMachines));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the word of the folder found
  std::vector<double> delays;
  for (int round = 0; round < kWatchRounds; ++round) {
    {
      std::lock_guard guard(mutex);
      at.reset();
    }
    const auto renamed = Clock::now();
    write_through_temporary(system_files(), dir.path() / machine_id(0) / "days.json", the_text());
    std::unique_lock lock(mutex);
    if (!told.wait_for(lock, std::chrono::seconds(10), [&] { return at.has_value(); })) return -1;
    delays.push_back(std::chrono::duration<double, std::milli>(*at - renamed).count());
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  std::ranges::sort(delays);
  return delays.back();
}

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
    std::printf("%-48s %6.2fx faster in CPU time (goal in bench/README.md: %s)\n", what, ratio,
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
  if (reporter.time_of.contains("BM_read_shared_folder") &&
      reporter.time_of.contains("BM_read_one_machine")) {
    const double ratio =
        reporter.time_of["BM_read_shared_folder"] / reporter.time_of["BM_read_one_machine"];
    std::printf("%-48s %6.2fx the time of one machine's (goal at most %.1fx: %s)\n",
                "shared folder of 3 machines x ten years:", ratio, kSharedReadGoal,
                ratio <= kSharedReadGoal ? "met" : "NOT met");
  }
  const double delay = watch_delay_ms();
  std::printf("%-48s %6.2fx the %.0f ms allowed (slowest of %d: %.0f ms; %s)\n",
              "another machine's change told after:", delay / kWatchGoalMs, kWatchGoalMs,
              kWatchRounds, delay, delay >= 0 && delay <= kWatchGoalMs ? "met" : "NOT met");
  reporter.print_ratio("BM_days_to_json", "BM_nlohmann_dump",
                       "days_to_json vs nlohmann::json::dump():", kDumpGoal);
  if (save_figures.median_ms > 0) {
    std::printf("save: median %.2f ms, %.0f%% of it in fsync, file %ju bytes\n",
                save_figures.median_ms, save_figures.flush_share * 100, save_figures.file_bytes);
  }
  std::printf("map in memory: %zu heap bytes\n", map_heap_bytes());
  return 0;
}
