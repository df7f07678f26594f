// The statistics behind the patterns against values computed elsewhere
// (SciPy 1.10: rankdata, spearmanr, ttest_ind with equal_var=False, and
// Fisher's z, the Welch–Satterthwaite df and t.ppf written out by hand), and
// the rules that decide what the patterns may say.

#include "patterns/patterns.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "patterns/patterns_text.h"
#include "patterns/statistics.h"

namespace ostrel {
namespace {

using nlohmann::json;
constexpr double kClose = 1e-9;

TEST(Statistics, RanksShareTheirMeanWhenTied) {
  const std::vector<double> values{3, 1, 4, 1, 5, 9, 2, 6, 5};
  const std::vector<double> expected{4.0, 1.5, 5.0, 1.5, 6.5, 9.0, 3.0, 8.0, 6.5};
  EXPECT_EQ(average_ranks(values), expected);
  EXPECT_EQ(average_ranks(std::vector<double>{7, 7, 7}), (std::vector<double>{2, 2, 2}));
  EXPECT_EQ(average_ranks(std::vector<double>{}), std::vector<double>{});
}

// Ranks as their definition counts them: the values below, and half of the
// others equal, beside each value's own place.
TEST(Statistics, RanksOfAnyFiniteValuesMatchCountingThem) {
  const std::vector<std::vector<double>> cases{
      {-2.5, 0.0, -0.0, 3e300, -3e300, 1e-310, -1e-310, 7.3, 7.3, -2.5, 86400, 0.1},
      {9.9, 1.0, 5.5, 7.3, 7.3, 2.2, 9.9, 1.0, 10.0, 6.6, 6.6, 6.6},
  };
  for (const auto& values : cases) {
    std::vector<double> counted;
    for (const double v : values) {
      const auto below = std::ranges::count_if(values, [v](double o) { return o < v; });
      const auto equal = std::ranges::count_if(values, [v](double o) { return o == v; });
      counted.push_back(static_cast<double>(below) + static_cast<double>(equal + 1) / 2);
    }
    EXPECT_EQ(average_ranks(values), counted);
  }
}

TEST(Statistics, SpearmanAndItsIntervalMatchTheReference) {
  struct Case {
    const char* name;
    std::vector<double> x, y;
    double rho, low, high;
  };
  const std::vector<Case> cases{
      {"ties on both sides",
       {1, 2, 2, 3, 4, 5, 5, 5, 6, 7, 8, 9},
       {2, 1, 4, 3, 6, 5, 7, 7, 9, 8, 10, 12},
       0.9505537730685134, 0.8160811517768329, 0.987389206915044},
      {"screen time against ratings",
       {7200, 3600, 18000, 25000, 9000, 14400, 30000, 1800, 21600, 12000, 5400, 27000, 16000, 8000,
        20000},
       {8, 9, 6, 5.5, 7, 7, 4, 9.5, 6, 7.5, 8.5, 5, 6.5, 7, 6},
       -0.9784425872172221, -0.9934543684106402, -0.9302080651883285},
      {"no link",
       {1, 2, 3, 4, 5, 6, 7, 8},
       {5, 3, 6, 2, 7, 4, 8, 1},
       -0.04761904761904763, -0.7516638176155367, 0.7071493866639069},
  };
  for (const Case& c : cases) {
    const auto found = spearman(c.x, c.y);
    ASSERT_TRUE(found) << c.name;
    EXPECT_NEAR(found->rho, c.rho, kClose) << c.name;
    EXPECT_NEAR(found->low, c.low, kClose) << c.name;
    EXPECT_NEAR(found->high, c.high, kClose) << c.name;
    EXPECT_EQ(found->n, c.x.size()) << c.name;
  }
  // Nothing to rank, or too few pairs for an interval.
  EXPECT_FALSE(spearman(std::vector<double>{1, 2, 3, 4, 5}, std::vector<double>{6, 6, 6, 6, 6}));
  EXPECT_FALSE(spearman(std::vector<double>{1, 2, 3}, std::vector<double>{3, 1, 2}));
}

TEST(Statistics, WelchIntervalAndDegreesOfFreedomMatchTheReference) {
  struct Case {
    const char* name;
    std::vector<double> a, b;
    double difference, low, high, df, p;
  };
  const std::vector<Case> cases{
      {"unequal spreads and sizes",
       {7.5, 8, 8.5, 7, 9, 8, 7.5, 8.2},
       {6, 7.5, 5, 6.5, 8, 4.5, 6, 7, 5.5, 6.8, 7.2},
       1.598863636363637, 0.7651760282235301, 2.432551244503744, 16.422819240715665,
       0.0008724998616478276},
      {"small groups",
       {5, 6, 7},
       {6, 6.5, 7.5, 8},
       -1.0, -3.0073637159903766, 1.0073637159903766, 4.190082644628099, 0.24277865845827626},
  };
  for (const Case& c : cases) {
    const auto found = welch(c.a, c.b);
    ASSERT_TRUE(found) << c.name;
    EXPECT_NEAR(found->difference, c.difference, kClose) << c.name;
    EXPECT_NEAR(found->low, c.low, kClose) << c.name;
    EXPECT_NEAR(found->high, c.high, kClose) << c.name;
    EXPECT_NEAR(found->df, c.df, kClose) << c.name;
    EXPECT_NEAR(found->p, c.p, 1e-12) << c.name;
    EXPECT_EQ(found->n_a, c.a.size());
    EXPECT_EQ(found->n_b, c.b.size());
  }
  EXPECT_FALSE(welch(std::vector<double>{7}, std::vector<double>{5, 6}));
  EXPECT_FALSE(welch(std::vector<double>{7, 7, 7}, std::vector<double>{5, 5}));
}

TEST(Statistics, BenjaminiHochbergStepsUp) {
  struct Case {
    std::vector<double> p;
    std::vector<bool> kept;
  };
  // At 10 %: the k-th smallest p-value is held to k / m of 0.10, and every
  // p-value up to the largest k that passes is kept, even one that failed its own.
  const std::vector<Case> cases{
      {{0.01, 0.04, 0.03, 0.005, 0.20, 0.08, 0.5}, {true, true, true, true, false, false, false}},
      {{0.9, 0.06, 0.052, 0.01}, {false, true, true, true}},
      {{0.2, 0.3}, {false, false}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(benjamini_hochberg(c.p, 0.10), c.kept);
}

// The day key `offset` days after `start` (YYYY-MM-DD).
std::string key_after(std::chrono::sys_days start, int offset) {
  const std::chrono::year_month_day date{start + std::chrono::days{offset}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

Day rated(double rating, std::uint64_t secs = 0, std::uint64_t clicks = 0,
          std::map<std::string, std::uint64_t> apps = {}) {
  Day day;
  day.rating = static_cast<float>(rating);
  day.secs = secs;
  day.clicks = clicks;
  day.apps = std::move(apps);
  return day;
}

// Small, fixed scatter, so that no group's ratings are all alike.
double wobble(int i) {
  constexpr double kSteps[] = {0, 0.3, -0.3, 0.2, -0.2, 0.1, -0.1, 0};
  return kSteps[i % 8];
}

// 2024-01-01 was a Monday.
const std::chrono::sys_days kMonday = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};

TEST(Patterns, NeedFourteenRatedDaysInTheSpan) {
  DayMap days;
  for (int i = 0; i < 13; ++i) days[key_after(kMonday, i)] = rated(6 + wobble(i));
  days["2024-03-01"] = Day{};  // a day without a rating counts for nothing
  days["2023-12-31"] = rated(7);
  days["2024-02-30"] = rated(7);  // no such day
  days["2024-03-02"] = rated(NAN);
  EXPECT_FALSE(find_patterns(days, 2024).enough);
  EXPECT_EQ(find_patterns(days, 2024).rated_days, 13u);
  EXPECT_TRUE(find_patterns(days, std::nullopt).enough);
  days[key_after(kMonday, 13)] = rated(6);
  EXPECT_TRUE(find_patterns(days, 2024).enough);

  const json few = json::parse(patterns_json(find_patterns(days, 2023), nullptr));
  EXPECT_EQ(few["summary"], "Patterns need at least 14 rated days; this year has 1.");
  for (const char* section : {"week", "screen", "clicks", "programs", "months"})
    EXPECT_TRUE(few[section].is_null()) << section;
}

// Five weeks from a Monday: every weekday but Saturday takes the same five
// ratings, so only Saturdays can stand out.
DayMap weeks_with_saturdays(int rated_saturdays) {
  DayMap days;
  const double week_base[] = {5, 5.5, 4.5, 5, 6};
  int saturdays = 0;
  for (int i = 0; i < 35; ++i) {
    const bool saturday = i % 7 == 5;
    if (saturday && saturdays++ >= rated_saturdays) continue;
    days[key_after(kMonday, i)] = rated(saturday ? 9 + wobble(saturdays) : week_base[i / 7]);
  }
  return days;
}

TEST(Patterns, AWeekdayIsNamedOnlyWithFiveDaysAndAClearDifference) {
  const Week four = find_patterns(weeks_with_saturdays(4), 2024).week;
  EXPECT_EQ(four.days[5]->days, 4u);
  EXPECT_FALSE(four.best);
  const Week five = find_patterns(weeks_with_saturdays(5), 2024).week;
  EXPECT_EQ(five.best, 5);
  EXPECT_EQ(five.hardest, 0);  // the weekdays tie; the first of them is named
  ASSERT_TRUE(five.difference);
  EXPECT_GT(five.difference->low, 0);
  const json text = json::parse(patterns_json(find_patterns(weeks_with_saturdays(4), 2024), {}));
  EXPECT_EQ(text["week"]["text"], "No weekday stands out yet.");
  EXPECT_EQ(text["week"]["days"][0]["weekday"], "Monday");
}

// `n` days whose rating falls as their screen time grows, with scatter.
DayMap falling_with_screen(int n) {
  DayMap days;
  for (int i = 0; i < n; ++i)
    days[key_after(kMonday, i)] = rated(9 - 0.2 * i + 3 * wobble(i), 3600 + 1200 * i, 0);
  return days;
}

TEST(Patterns, ALinkIsNamedOnlyOverTwentyDays) {
  const Patterns nineteen = find_patterns(falling_with_screen(19), 2024);
  ASSERT_TRUE(nineteen.screen.correlation);
  EXPECT_LT(nineteen.screen.correlation->high, 0);
  EXPECT_FALSE(nineteen.screen.clear);
  EXPECT_EQ(json::parse(patterns_json(nineteen, {}))["screen"]["text"],
            "No clear link between screen time and your ratings (19 days).");
  const Patterns twenty = find_patterns(falling_with_screen(20), 2024);
  EXPECT_TRUE(twenty.screen.clear);
  const std::string said = json::parse(patterns_json(twenty, {}))["screen"]["text"];
  EXPECT_TRUE(said.starts_with("Days with more screen time tend to be rated lower (\u03c1 = \u2212"))
      << said;
  EXPECT_TRUE(said.ends_with(", 20 days).")) << said;
  // No clicks were counted on any of these days.
  EXPECT_EQ(twenty.clicks.days, 0u);
  EXPECT_FALSE(twenty.clicks.correlation);
}

TEST(Patterns, BandsHoldTheirDaysAndLeaveEmptyOnesOut) {
  DayMap days;
  const std::uint64_t secs[] = {0, 1, 7199, 7200, 14399, 8 * 3600, 20 * 3600};
  const std::uint64_t clicks[] = {0, 999, 1000, 2999, 10000, 50000, 12};
  for (int i = 0; i < 14; ++i) {
    Day day = rated(5 + i % 3, secs[i % 7], clicks[i % 7]);
    day.clicks_counted = i != 13;  // the last day's clicks are not all known
    days[key_after(kMonday, i)] = day;
  }
  const json found = json::parse(patterns_json(find_patterns(days, 2024), {}));
  std::vector<std::pair<std::string, int>> screen, click;
  for (const auto& band : found["screen"]["bands"]) screen.emplace_back(band["label"], band["days"]);
  for (const auto& band : found["clicks"]["bands"]) click.emplace_back(band["label"], band["days"]);
  EXPECT_EQ(screen, (std::vector<std::pair<std::string, int>>{
                        {"under 2 h", 4}, {"2\u20134 h", 4}, {"8 h and more", 4}}));
  EXPECT_EQ(click, (std::vector<std::pair<std::string, int>>{{"under 1,000", 3},
                                                             {"1,000\u20133,000", 4},
                                                             {"10,000 and more", 4}}));
  EXPECT_EQ(found["screen"]["days"], 12);  // days without screen time are left out
  EXPECT_EQ(found["clicks"]["days"], 11);
  EXPECT_EQ(found["screen"]["bands"][2]["to"], nullptr);
}

// Thirty rated days around 7; the named program's first `long_days` days
// are rated lower. Its other days are in front for `other_secs`.
DayMap with_program(int long_days, std::uint64_t long_secs, int short_days, std::uint64_t short_secs) {
  DayMap days;
  for (int i = 0; i < 30; ++i) {
    Day day = rated(7 + wobble(i));
    if (i < long_days) {
      day.rating = static_cast<float>(4 + wobble(i));
      day.apps["term"] = long_secs;
    } else if (i < long_days + short_days) {
      day.apps["term"] = short_secs;
    }
    days[key_after(kMonday, i)] = day;
  }
  return days;
}

TEST(Patterns, AProgramIsComparedOnlyWithEightDaysOnEachSide) {
  struct Case {
    const char* name;
    int long_days;
    std::uint64_t long_secs;
    int short_days;
    std::uint64_t short_secs;
    std::size_t compared;
  };
  const std::vector<Case> cases{
      {"eight long days", 8, 1800, 0, 0, 1},
      {"seven long days", 7, 1800, 0, 0, 0},
      {"just under half an hour", 8, 1799, 0, 0, 0},
      // A minute or more is not "without"; 59 seconds is.
      {"fifteen days of a minute", 8, 1800, 15, 60, 0},
      {"fourteen days of a minute", 8, 1800, 14, 60, 1},
      {"fifteen days of 59 seconds", 8, 1800, 15, 59, 1},
  };
  for (const Case& c : cases) {
    const Programs found =
        find_patterns(with_program(c.long_days, c.long_secs, c.short_days, c.short_secs), 2024)
            .programs;
    EXPECT_EQ(found.compared, c.compared) << c.name;
    if (c.compared == 1) {
      ASSERT_EQ(found.harder.size(), 1u) << c.name;
      EXPECT_EQ(found.harder[0].program, "term");
      EXPECT_TRUE(found.better.empty());
    }
  }
}

TEST(Patterns, ProgramsAreListedFiveASideBySizeWithTheirNames) {
  DayMap days;
  // Six programs, each in front on eight days of its own that are rated the
  // lower the earlier the program; 36 days without any are rated 8.
  for (int p = 0; p < 6; ++p)
    for (int i = 0; i < 8; ++i)
      days[key_after(kMonday, 8 * p + i)] =
          rated(2 + 0.5 * p + wobble(i), 0, 0, {{"prog" + std::to_string(p), 3600}});
  for (int i = 48; i < 84; ++i) days[key_after(kMonday, i)] = rated(8 + wobble(i));
  const Patterns found = find_patterns(days, 2024);
  EXPECT_EQ(found.programs.compared, 6u);
  ASSERT_EQ(found.programs.harder.size(), 5u);
  for (int p = 0; p < 5; ++p) EXPECT_EQ(found.programs.harder[p].program, "prog" + std::to_string(p));

  const ProgramNameOf names = [](std::string_view key) -> std::optional<std::string> {
    if (key == "prog0") return "Terminal";
    return std::nullopt;
  };
  const json listed = json::parse(patterns_json(found, names))["programs"]["harder"];
  EXPECT_EQ(listed[0]["name"], "Terminal");
  EXPECT_EQ(listed[0]["text"],
            "On days with at least 30 minutes of Terminal: 2.0 (8 days); without: 5.6 (76 days)");
  EXPECT_EQ(listed[1]["name"], "Prog1");  // no desktop name: the key, as the tooltip shows it
}

TEST(Patterns, NoProgramStandsOutWhenNoneSurvives) {
  DayMap days;
  // In front for an hour on half the days, the scatter alike on both halves.
  for (int i = 0; i < 30; ++i)
    days[key_after(kMonday, i)] = rated(6 + wobble(i), 0, 0, {{"calm", i % 8 < 4 ? 3600u : 0u}});
  const json found = json::parse(patterns_json(find_patterns(days, 2024), {}));
  EXPECT_EQ(found["programs"]["text"], "No program stands out yet (1 program compared).");
  EXPECT_TRUE(found["programs"]["better"].empty());
}

TEST(Patterns, MonthsWithFewDaysAreHollowAndNeverNamed) {
  DayMap days;
  for (int i = 0; i < 10; ++i) days[key_after(kMonday, i)] = rated(6 + wobble(i));   // January
  for (int i = 0; i < 5; ++i) days[key_after(kMonday, 31 + i)] = rated(8 + wobble(i));  // February
  for (int i = 0; i < 4; ++i) days[key_after(kMonday, 60 + i)] = rated(10);  // March, four days
  days["2023-03-10"] = rated(1);  // another year's March counts over all years only
  const Patterns year = find_patterns(days, 2024);
  EXPECT_EQ(year.months.best, 1);
  EXPECT_EQ(year.months.hardest, 0);
  const json months = json::parse(patterns_json(year, {}))["months"];
  EXPECT_EQ(months["months"][2]["hollow"], true);
  EXPECT_EQ(months["months"][2]["days"], 4);
  EXPECT_EQ(months["months"][3]["mean"], nullptr);
  EXPECT_EQ(months["text"], "Your best month was February (8.0); your hardest, January (6.0).");
  EXPECT_EQ(find_patterns(days, std::nullopt).months.months[2]->days, 5u);
  EXPECT_EQ(find_patterns(days, std::nullopt).months.best, 2);  // March, at 8.2 over five days
}

}  // namespace
}  // namespace ostrel
