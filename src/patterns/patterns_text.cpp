/*
 * Turns a Patterns result into either a JSON document (patterns_json) or a plain-text report
 * (patterns_report). Both take their sentences from the same text helpers, so each finding reads
 * the same in either output. When the span has too few rated days, both give only the count
 * sentence, and the JSON sets every section to null. Program names come from an optional lookup
 * and fall back to the stored key with its first letter capitalised.
 */
#include "patterns/patterns_text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace ostrel {
namespace {

using nlohmann::json;

// Indexed as Week::days and Week::best or hardest are: 0 is Monday and 6 is Sunday, the ISO order
// rated_days computes.
constexpr std::array<std::string_view, 7> kWeekdays{
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Shown whenever week.best is unset, which includes two named weekdays whose difference interval
// still contains zero.
constexpr std::string_view kNoWeekday = "No weekday stands out yet.";
// extremes returns nothing when best and hardest coincide, so a single month with enough days also
// lands here.
constexpr std::string_view kNoMonth = "No two months have enough rated days to compare yet.";
constexpr std::string_view kTogether = "A pattern shows what happened together, not what caused what.";
constexpr std::string_view kHowFound =
    "Found with Welch's t-test for weekdays and programs and Spearman's rank correlation for "
    "screen time and clicks, at 95 %; programs are kept at a false-discovery rate of 10 % "
    "(Benjamini–Hochberg) over all programs compared.";

struct Measure {
  std::string_view name;  // as the sentences word it
  std::string_view heading;
};
constexpr Measure kScreen{"screen time", "Screen time"};
constexpr Measure kClicks{"clicks", "Clicks"};

// Rounds as printf's %.*f does; one_decimal rounds first so that halves do not depend on that.
std::string fixed(double x, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, x);
  return text;
}

// Tenths as the pages write them: an exact half goes up (7.25 is 7.3).
std::string one_decimal(double x) {
  // Adding 0.5 before floor sends exact halves upward: 7.25 gives 72.5 + 0.5 = 73, then 7.3. A
  // negative half goes toward zero, so -7.25 gives -72, then -7.2.
  return fixed(std::floor(x * 10 + 0.5) / 10, 1);
}

// Prints the magnitude, then adds U+2212 MINUS SIGN only when the rounded digits are not 0.00. So
// -0.004 reads "0.00", never "−0.00".
std::string signed_two(double x) {
  const std::string digits = fixed(std::abs(x), 2);
  return (x < 0 && digits != "0.00" ? "\u2212" : "") + digits;
}

// The singular is used for exactly one; zero takes the plural, as in "0 days".
std::string count(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string days_text(std::size_t n) {
  return count(n, "day", "days");
}

std::string thousands(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that leaves a multiple of three digits after it. For 1234567
    // that is at i = 1 (six left) and i = 4 (three left), giving 1,234,567. The i > 0 test keeps
    // 100000 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// In hours mode the seconds are divided by 3600 and truncated. With kScreenBands this gives "under
// 2 h", "2–4 h" and "8 h and more". Clicks read "under 1,000" and "1,000–3,000".
std::string band_label(const Band& band, bool hours) {
  const auto amount = [hours](std::uint64_t v) {
    return hours ? std::to_string(v / 3600) : thousands(v);
  };
  const std::string unit = hours ? " h" : "";
  if (band.from == 0 && band.to) return "under " + amount(*band.to) + unit;
  if (!band.to) return amount(band.from) + unit + " and more";
  return amount(band.from) + "\u2013" + amount(*band.to) + unit;
}

// The wording says "this year" when a year is set and "your diary" over all years.
std::string not_enough(const Patterns& p) {
  return "Patterns need at least " + std::to_string(kFewestRatedDays) + " rated days; " +
         (p.year ? "this year" : "your diary") + " has " + std::to_string(p.rated_days) + ".";
}

std::string plural_weekday(int day) {
  return std::string(kWeekdays[static_cast<std::size_t>(day)]) + "s";
}

std::string week_text(const Week& week) {
  if (!week.best) return std::string(kNoWeekday);
  // find_week sets best and hardest together, and extremes only picks weekdays whose group exists,
  // so both dereferences hold.
  const Group& best = *week.days[static_cast<std::size_t>(*week.best)];
  const Group& hardest = *week.days[static_cast<std::size_t>(*week.hardest)];
  return "Your best days fall on " + plural_weekday(*week.best) + " (" + one_decimal(best.mean) +
         " over " + days_text(best.days) + "), your hardest on " + plural_weekday(*week.hardest) +
         " (" + one_decimal(hardest.mean) + " over " + days_text(hardest.days) + ").";
}

std::string link_text(const Link& link, const Measure& measure) {
  const std::string name(measure.name);
  if (!link.clear)
    return "No clear link between " + name + " and your ratings (" + days_text(link.days) + ").";
  // clear is only true when a correlation exists, so dereferencing it here is sound. The sign of
  // rho picks higher or lower.
  return "Days with more " + name + " tend to be rated " +
         (link.correlation->rho > 0 ? "higher" : "lower") + " (\u03c1 = " +
         signed_two(link.correlation->rho) + ", " + days_text(link.days) + ").";
}

// The desktop's name, else the stored key with a capital, as the tooltip names it.
std::string program_name(const std::string& key, const ProgramNameOf& name_of) {
  // An empty name_of, or one that returns no name, falls through to the key.
  if (name_of)
    if (auto name = name_of(key)) return *name;
  std::string name = key;
  // Only an ASCII lowercase first byte is raised (the letters lie 32 apart in ASCII); a key
  // starting with a UTF-8 byte is left as it is.
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
  return name;
}

std::string program_text(const ProgramFinding& f, const std::string& name) {
  const MeanDifference& d = f.difference;
  // The minutes come from kLongProgramSecs (30). "Without" counts the days under
  // kShortProgramSecs, not every day short of 30 minutes.
  return "On days with at least " + std::to_string(kLongProgramSecs / 60) + " minutes of " + name +
         ": " + one_decimal(d.mean_a) + " (" + days_text(d.n_a) + "); without: " +
         one_decimal(d.mean_b) + " (" + days_text(d.n_b) + ")";
}

std::string no_program_text(const Programs& programs) {
  return "No program stands out yet (" + count(programs.compared, "program", "programs") +
         " compared).";
}

std::string months_text(const Months& months) {
  if (!months.best) return std::string(kNoMonth);
  const Group& best = *months.months[static_cast<std::size_t>(*months.best)];
  const Group& hardest = *months.months[static_cast<std::size_t>(*months.hardest)];
  return "Your best month was " + std::string(kMonths[static_cast<std::size_t>(*months.best)]) +
         " (" + one_decimal(best.mean) + "); your hardest, " +
         std::string(kMonths[static_cast<std::size_t>(*months.hardest)]) + " (" +
         one_decimal(hardest.mean) + ").";
}

// Yields null when no index is set; an index that is set must lie within names.
json optional_json(const std::optional<int>& at, std::span<const std::string_view> names) {
  return at ? json(names[static_cast<std::size_t>(*at)]) : json(nullptr);
}

json group_json(const std::optional<Group>& group) {
  // A missing group gives a null mean with 0 days, so every weekday and month still has an entry.
  return {{"mean", group ? json(group->mean) : json(nullptr)},
          {"days", group ? group->days : 0}};
}

json difference_json(const MeanDifference& d) {
  return {{"value", d.difference}, {"low", d.low}, {"high", d.high}, {"df", d.df}, {"p", d.p}};
}

json week_json(const Week& week) {
  json days = json::array();
  for (std::size_t i = 0; i < 7; ++i) {
    json day = group_json(week.days[i]);
    day["weekday"] = kWeekdays[i];
    days.push_back(std::move(day));
  }
  return {{"days", std::move(days)},
          {"best", optional_json(week.best, kWeekdays)},
          {"hardest", optional_json(week.hardest, kWeekdays)},
          {"difference", week.difference ? difference_json(*week.difference) : json(nullptr)},
          {"text", week_text(week)}};
}

// hours is true for screen time, whose values are seconds, and false for clicks, which are counts.
json link_json(const Link& link, const Measure& measure, bool hours) {
  json bands = json::array();
  for (const Band& band : link.bands)
    bands.push_back({{"label", band_label(band, hours)},
                     {"from", band.from},
                     {"to", band.to ? json(*band.to) : json(nullptr)},
                     {"mean", band.group.mean},
                     {"days", band.group.days}});
  const auto& c = link.correlation;
  return {{"bands", std::move(bands)},
          {"days", link.days},
          {"rho", c ? json(c->rho) : json(nullptr)},
          {"low", c ? json(c->low) : json(nullptr)},
          {"high", c ? json(c->high) : json(nullptr)},
          {"clear", link.clear},
          {"text", link_text(link, measure)}};
}

json findings_json(const std::vector<ProgramFinding>& findings, const ProgramNameOf& name_of) {
  json list = json::array();
  for (const ProgramFinding& f : findings) {
    const std::string name = program_name(f.program, name_of);
    json entry = difference_json(f.difference);
    entry["program"] = f.program;
    entry["name"] = name;
    entry["with"] = {{"mean", f.difference.mean_a}, {"days", f.difference.n_a}};
    entry["without"] = {{"mean", f.difference.mean_b}, {"days", f.difference.n_b}};
    entry["text"] = program_text(f, name);
    list.push_back(std::move(entry));
  }
  return list;
}

json programs_json(const Programs& programs, const ProgramNameOf& name_of) {
  // The section's text appears only when both lists are empty; otherwise it is null and each
  // finding carries its own sentence.
  const bool none = programs.better.empty() && programs.harder.empty();
  return {{"compared", programs.compared},
          {"better", findings_json(programs.better, name_of)},
          {"harder", findings_json(programs.harder, name_of)},
          {"text", none ? json(no_program_text(programs)) : json(nullptr)}};
}

json months_json(const Months& months) {
  json list = json::array();
  for (std::size_t i = 0; i < 12; ++i) {
    json month = group_json(months.months[i]);
    month["month"] = kMonths[i];
    // Hollow marks a month that is drawn but cannot be named best or hardest: it has no days, or
    // fewer than kFewestDaysToName.
    month["hollow"] = !months.months[i] || months.months[i]->days < kFewestDaysToName;
    list.push_back(std::move(month));
  }
  return {{"months", std::move(list)},
          {"best", optional_json(months.best, kMonths)},
          {"hardest", optional_json(months.hardest, kMonths)},
          {"text", months_text(months)}};
}

}  // namespace

std::string patterns_json(const Patterns& p, const ProgramNameOf& name_of) {
  // The dump is compact (indent -1) and keeps non-ASCII as UTF-8. Invalid UTF-8 is replaced with
  // U+FFFD instead of making dump throw.
  json answer = {{"year", p.year ? json(*p.year) : json(nullptr)},
                 {"rated_days", p.rated_days},
                 {"enough", p.enough},
                 {"summary", p.enough ? json(nullptr) : json(not_enough(p))},
                 {"notes", {kTogether, kHowFound}}};
  // Each section is built only when there are enough days; otherwise the fields of p.week and the
  // others were never filled.
  const bool e = p.enough;
  answer["week"] = e ? week_json(p.week) : json(nullptr);
  answer["screen"] = e ? link_json(p.screen, kScreen, true) : json(nullptr);
  answer["clicks"] = e ? link_json(p.clicks, kClicks, false) : json(nullptr);
  answer["programs"] = e ? programs_json(p.programs, name_of) : json(nullptr);
  answer["months"] = e ? months_json(p.months) : json(nullptr);
  // A program's name is whatever its window or desktop entry calls it.
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string patterns_report(const Patterns& p, const ProgramNameOf& name_of) {
  const std::string span = p.year ? std::to_string(*p.year) : std::string("All years");
  std::string text = "Patterns \u2014 " + span + "\n\n";
  if (!p.enough) return text + not_enough(p) + "\n";
  // Each section is its heading line, then its body indented by two spaces, then a blank line.
  const auto section = [&text](std::string_view heading, const std::string& body) {
    text += std::string(heading) + "\n  " + body + "\n\n";
  };
  section("Your week", week_text(p.week));
  section(kScreen.heading, link_text(p.screen, kScreen));
  section(kClicks.heading, link_text(p.clicks, kClicks));
  std::string programs;
  for (const auto* side : {&p.programs.better, &p.programs.harder})
    for (const ProgramFinding& f : *side)
      programs += (programs.empty() ? "" : "\n  ") + program_text(f, program_name(f.program, name_of));
  if (programs.empty()) programs = no_program_text(p.programs);
  section("Programs", programs);
  section("Over the year", months_text(p.months));
  // The two notes close the report only when there are enough days; the early return above leaves
  // them out.
  return text + std::string(kTogether) + "\n" + std::string(kHowFound) + "\n";
}

}  // namespace ostrel
