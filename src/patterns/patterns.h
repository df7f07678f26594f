// What the rated days of a span (one year, or all years) have in common:
// the numbers behind the "Patterns" dialog and `ostrel --patterns`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diary/days_json.h"
#include "patterns/statistics.h"

namespace ostrel {

// Below this many rated days in the span no section is drawn at all.
inline constexpr std::size_t kFewestRatedDays = 14;
// A weekday or a month with fewer rated days is shown but never named.
inline constexpr std::size_t kFewestDaysToName = 5;
// A rank correlation is read only over this many days or more.
inline constexpr std::size_t kFewestLinkedDays = 20;
// A program's long days: in front for at least this long.
inline constexpr std::uint64_t kLongProgramSecs = 30 * 60;
// A program's days without it: in front for less than this.
inline constexpr std::uint64_t kShortProgramSecs = 60;
// Each side of a program's comparison needs this many rated days.
inline constexpr std::size_t kFewestProgramDays = 8;
inline constexpr double kFalseDiscoveryRate = 0.10;
// How many programs are listed on each side.
inline constexpr std::size_t kProgramsListed = 5;

struct Group {
  double mean = 0;
  std::size_t days = 0;
};

// Monday first.
struct Week {
  std::array<std::optional<Group>, 7> days;
  // Set only when both have enough days and the interval of their
  // difference leaves out zero.
  std::optional<int> best;
  std::optional<int> hardest;
  std::optional<MeanDifference> difference;  // best against hardest, when tested
};

struct Band {
  std::uint64_t from = 0;
  std::optional<std::uint64_t> to;  // none: "and more"
  Group group;
};

// Ratings against one daily measure (screen seconds or clicks).
struct Link {
  std::vector<Band> bands;  // empty bands left out
  std::size_t days = 0;     // rated days the measure counts
  std::optional<Correlation> correlation;
  bool clear = false;  // enough days and an interval that leaves out zero
};

struct ProgramFinding {
  std::string program;  // the key the day map holds
  MeanDifference difference;  // a: days with it for long, b: days (nearly) without
};

struct Programs {
  std::size_t compared = 0;
  std::vector<ProgramFinding> better;  // largest difference first
  std::vector<ProgramFinding> harder;  // most negative first
};

// January first; over all years each calendar month gathers every year's days.
struct Months {
  std::array<std::optional<Group>, 12> months;
  std::optional<int> best;  // 0..11, among months with enough days
  std::optional<int> hardest;
};

struct Patterns {
  std::optional<int> year;  // none: all years
  std::size_t rated_days = 0;
  bool enough = false;  // false: only the count is meaningful
  Week week;
  Link screen;
  Link clicks;
  Programs programs;
  Months months;
};

// The bands of screen time and of clicks: each from its value up to the next's.
inline constexpr std::array<std::uint64_t, 5> kScreenBands{0, 2 * 3600, 4 * 3600, 6 * 3600,
                                                           8 * 3600};
inline constexpr std::array<std::uint64_t, 5> kClickBands{0, 1000, 3000, 6000, 10000};

// The patterns of `days` in `year`, or in every year when none is given.
// Keys that name no calendar day and ratings that are not finite are passed over.
Patterns find_patterns(const DayMap& days, std::optional<int> year);

}  // namespace ostrel
