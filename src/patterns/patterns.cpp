#include "patterns/patterns.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <span>
#include <string_view>

namespace ostrel {
namespace {

// One rated day, as the sections read it.
struct Rated {
  int weekday = 0;  // 0 Monday .. 6 Sunday
  int month = 0;    // 0 January .. 11 December
  double rating = 0;
  const Day* day = nullptr;
  // The day's measures, none where they say nothing of it.
  std::optional<std::uint64_t> screen;
  std::optional<std::uint64_t> clicks;
};

std::optional<int> digits(std::string_view text) {
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The calendar day a key of the form YYYY-MM-DD names.
std::optional<std::chrono::year_month_day> date_of(std::string_view key) {
  if (key.size() != 10 || key[4] != '-' || key[7] != '-') return std::nullopt;
  const auto y = digits(key.substr(0, 4));
  const auto m = digits(key.substr(5, 2));
  const auto d = digits(key.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*y},
                                         std::chrono::month{static_cast<unsigned>(*m)},
                                         std::chrono::day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

// The rating as its shortest decimal form reads, so 7.3 is 7.3 and not the
// float's 7.300000190734863: the means then are those of the ratings the user gave.
double decimal_rating(float rating) {
  // Ratings are given in tenths, and the double nearest a tenth is its count
  // divided by ten; the slow way is for whatever else a file may hold.
  const double tenths = std::round(static_cast<double>(rating) * 10);
  if (static_cast<float>(tenths / 10) == rating) return tenths / 10;
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, rating).ptr;
  double value = rating;
  std::from_chars(text, written, value);
  return value;
}

std::optional<std::uint64_t> screen_secs(const Day& day) {
  if (day.secs == 0) return std::nullopt;
  return day.secs;
}

// A day with clicks that could not all be counted says nothing of its clicks;
// a day without any is a day away from the computer, not a quiet one.
std::optional<std::uint64_t> counted_clicks(const Day& day) {
  if (!day.clicks_counted || day.clicks == 0) return std::nullopt;
  return day.clicks;
}

std::vector<Rated> rated_days(const DayMap& days, std::optional<int> year) {
  std::vector<Rated> rated;
  auto from = days.begin();
  auto to = days.end();
  if (year) {
    // Keys sort as text, so a year's days lie between its first key and the next year's.
    char first[16];
    std::snprintf(first, sizeof first, "%04d-", *year);
    from = days.lower_bound(first);
    std::snprintf(first, sizeof first, "%04d-", *year + 1);
    to = days.lower_bound(first);
  }
  rated.reserve(year ? 366 : days.size());
  for (auto it = from; it != to; ++it) {
    const Day& day = it->second;
    if (!day.rating || !std::isfinite(*day.rating)) continue;
    const auto date = date_of(it->first);
    if (!date) continue;
    const std::chrono::weekday weekday{std::chrono::sys_days{*date}};
    rated.push_back({static_cast<int>(weekday.iso_encoding()) - 1,
                     static_cast<int>(static_cast<unsigned>(date->month())) - 1,
                     decimal_rating(*day.rating), &day, screen_secs(day), counted_clicks(day)});
  }
  return rated;
}

template <std::size_t N>
std::array<std::vector<double>, N> ratings_by(const std::vector<Rated>& rated, int Rated::*part) {
  std::array<std::vector<double>, N> groups;
  for (const Rated& r : rated) groups[static_cast<std::size_t>(r.*part)].push_back(r.rating);
  return groups;
}

std::optional<Group> group_of(std::span<const double> ratings) {
  if (ratings.empty()) return std::nullopt;
  double sum = 0;
  for (const double r : ratings) sum += r;
  return Group{sum / static_cast<double>(ratings.size()), ratings.size()};
}

// The highest and the lowest mean among groups with enough days to be named;
// ties go to the earlier (Monday, January).
template <std::size_t N>
std::pair<std::optional<int>, std::optional<int>> extremes(
    const std::array<std::optional<Group>, N>& groups) {
  std::optional<int> best, hardest;
  for (std::size_t i = 0; i < N; ++i) {
    const auto& g = groups[i];
    if (!g || g->days < kFewestDaysToName) continue;
    const int at = static_cast<int>(i);
    if (!best || g->mean > groups[*best]->mean) best = at;
    if (!hardest || g->mean < groups[*hardest]->mean) hardest = at;
  }
  if (best == hardest) return {};
  return {best, hardest};
}

Week find_week(const std::vector<Rated>& rated) {
  const auto ratings = ratings_by<7>(rated, &Rated::weekday);
  Week week;
  for (std::size_t i = 0; i < 7; ++i) week.days[i] = group_of(ratings[i]);
  const auto [best, hardest] = extremes(week.days);
  if (!best) return week;
  week.difference = welch(ratings[*best], ratings[*hardest]);
  if (week.difference && week.difference->low > 0) {
    week.best = best;
    week.hardest = hardest;
  }
  return week;
}

Link find_link(const std::vector<Rated>& rated, std::span<const std::uint64_t> bands,
               std::optional<std::uint64_t> Rated::*measure) {
  std::vector<double> values, ratings;
  values.reserve(rated.size());
  ratings.reserve(rated.size());
  std::vector<std::vector<double>> banded(bands.size());
  for (const Rated& r : rated) {
    const auto& value = r.*measure;
    if (!value) continue;
    values.push_back(static_cast<double>(*value));
    ratings.push_back(r.rating);
    const auto above = std::ranges::upper_bound(bands, *value);
    banded[static_cast<std::size_t>(above - bands.begin()) - 1].push_back(r.rating);
  }
  Link link;
  link.days = values.size();
  for (std::size_t i = 0; i < bands.size(); ++i)
    if (const auto group = group_of(banded[i]))
      link.bands.push_back(
          {bands[i], i + 1 < bands.size() ? std::optional(bands[i + 1]) : std::nullopt, *group});
  link.correlation = spearman(values, ratings);
  link.clear = link.days >= kFewestLinkedDays && link.correlation &&
               (link.correlation->low > 0 || link.correlation->high < 0);
  return link;
}

// Each program's seconds on each rated day it was in front, by day.
struct ProgramDays {
  std::string_view name;
  std::vector<std::pair<std::size_t, std::uint64_t>> days;
};

// In name order, so that equal differences keep one order. A day's programs
// come in name order too, so each day is one walk along the list.
std::vector<ProgramDays> days_by_program(const std::vector<Rated>& rated) {
  std::vector<ProgramDays> programs;
  for (std::size_t i = 0; i < rated.size(); ++i) {
    auto at = programs.begin();
    for (const auto& [name, secs] : rated[i].day->apps) {
      int order = 1;
      while (at != programs.end() && (order = at->name.compare(name)) < 0) ++at;
      if (order != 0) at = programs.insert(at, {name, {}});
      at->days.emplace_back(i, secs);
      ++at;
    }
  }
  return programs;
}

Programs find_programs(const std::vector<Rated>& rated) {
  std::vector<ProgramFinding> tested;
  std::vector<double> p;
  std::vector<char> present(rated.size());
  for (const auto& [name, entries] : days_by_program(rated)) {
    std::vector<double> long_days;
    std::ranges::fill(present, 0);
    for (const auto& [i, secs] : entries) {
      if (secs >= kLongProgramSecs) long_days.push_back(rated[i].rating);
      if (secs >= kShortProgramSecs) present[i] = 1;
    }
    if (long_days.size() < kFewestProgramDays) continue;
    std::vector<double> without;
    without.reserve(rated.size());
    for (std::size_t i = 0; i < rated.size(); ++i)
      if (!present[i]) without.push_back(rated[i].rating);
    if (without.size() < kFewestProgramDays) continue;
    const auto difference = welch(long_days, without);
    // Ratings that never vary on either side leave nothing to weigh a difference by.
    if (!difference) continue;
    tested.push_back({std::string(name), *difference});
    p.push_back(difference->p);
  }

  Programs programs;
  programs.compared = tested.size();
  const auto survives = benjamini_hochberg(p, kFalseDiscoveryRate);
  for (std::size_t i = 0; i < tested.size(); ++i) {
    if (!survives[i]) continue;
    auto& side = tested[i].difference.difference > 0 ? programs.better : programs.harder;
    side.push_back(std::move(tested[i]));
  }
  const auto size = [](const ProgramFinding& f) { return std::abs(f.difference.difference); };
  for (auto* side : {&programs.better, &programs.harder}) {
    std::ranges::stable_sort(*side, std::greater{}, size);
    if (side->size() > kProgramsListed) side->resize(kProgramsListed);
  }
  return programs;
}

Months find_months(const std::vector<Rated>& rated) {
  const auto ratings = ratings_by<12>(rated, &Rated::month);
  Months months;
  for (std::size_t i = 0; i < 12; ++i) months.months[i] = group_of(ratings[i]);
  const auto [best, hardest] = extremes(months.months);
  months.best = best;
  months.hardest = hardest;
  return months;
}

}  // namespace

Patterns find_patterns(const DayMap& days, std::optional<int> year) {
  const auto rated = rated_days(days, year);
  Patterns patterns;
  patterns.year = year;
  patterns.rated_days = rated.size();
  patterns.enough = rated.size() >= kFewestRatedDays;
  if (!patterns.enough) return patterns;
  patterns.week = find_week(rated);
  patterns.screen = find_link(rated, kScreenBands, &Rated::screen);
  patterns.clicks = find_link(rated, kClickBands, &Rated::clicks);
  patterns.programs = find_programs(rated);
  patterns.months = find_months(rated);
  return patterns;
}

}  // namespace ostrel
