// What the benchmarks of the diary share: the ten-year diary (every day of
// ten years with clicks, screen time and eight programs, six days in seven
// rated), and a reporter that keeps each benchmark's CPU time for the ratios
// printed at the end: on a shared machine wall time would measure the
// neighbours too.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "diary/days_json.h"

namespace ostrel {

constexpr int kDays = 3650;
constexpr std::array<const char*, 8> kApps = {"firefox", "code",        "zsh", "thunderbird",
                                              "gimp",    "libreoffice", "vlc", "Slack"};

inline DayMap ten_years() {
  DayMap days;
  std::chrono::sys_days date = std::chrono::year{2016} / 1 / 1;
  for (int i = 0; i < kDays; ++i, date += std::chrono::days{1}) {
    const std::chrono::year_month_day ymd{date};
    char key[16];
    std::snprintf(key, sizeof key, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    Day day;
    if (i % 7 != 0) day.rating = 1.0f + static_cast<float>(i * 37 % 91) / 10.0f;
    day.clicks = 500 + static_cast<std::uint64_t>(i) * 131 % 9000;
    day.secs = 3600 + static_cast<std::uint64_t>(i) * 977 % 25000;
    for (std::size_t a = 0; a < kApps.size(); ++a) {
      day.apps[kApps[a]] = 60 + (static_cast<std::uint64_t>(i) * 53 + a * 311) % 5000;
    }
    day.shot = i % 3 != 0;
    days.emplace(key, std::move(day));
  }
  return days;
}

class CpuTimeReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> time_of;

  // A benchmark run several times is taken by its median, which a busy
  // machine sways less than any one run.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        time_of[run.run_name.function_name] = run.GetAdjustedCPUTime();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        time_of[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace ostrel
