#include "diary/export.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "diary/store.h"
#include "diary/store_files.h"

namespace ostrel {
namespace {

constexpr std::size_t kLeadingApps = 5;

struct Tier {
  float min;
  const char* name;
};
// The year view's tiers (ui/tiers.js, which a test holds these to), highest
// first; a rating takes the first whose minimum it reaches.
constexpr std::array<Tier, 7> kTiers{{
    {9.5f, "Perfect"},
    {8.5f, "Excellent"},
    {7.0f, "Great"},
    {5.5f, "Good"},
    {4.0f, "Regular"},
    {2.5f, "Bad"},
    {0.0f, "Write-off"},
}};

// A rating read beyond a float's range is kept as an infinity and written
// as null: it is no rating to show.
std::optional<float> shown_rating(const Day& day) {
  if (!day.rating || !std::isfinite(*day.rating)) return std::nullopt;
  return day.rating;
}

bool has_data(const Day& day) {
  return shown_rating(day) || day.secs > 0 || day.clicks > 0;
}

std::string tier_name(float rating) {
  const auto tier = std::ranges::find_if(kTiers, [rating](const Tier& t) { return t.min <= rating; });
  return tier == kTiers.end() ? "" : tier->name;
}

std::string number_text(float value) {
  std::array<char, 32> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  return {buffer.data(), end};
}

std::string field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// A spreadsheet opening the file runs a cell that begins like a formula, and
// a program's name is whatever its window calls itself: such a name goes out
// behind the apostrophe that spreadsheets read as "text follows".
std::string inert_name(std::string_view name) {
  constexpr std::string_view formula_starts = "=+-@\t\r";
  if (!name.empty() && formula_starts.find(name.front()) != std::string_view::npos)
    return "'" + std::string(name);
  return std::string(name);
}

// Most seconds first; equal times keep the record's own (name) order, as
// the tooltip's stable sort does.
std::vector<std::pair<std::string, std::uint64_t>> leading_apps(const Day& day) {
  std::vector<std::pair<std::string, std::uint64_t>> ranked(day.apps.begin(), day.apps.end());
  std::ranges::stable_sort(ranked, std::greater{}, &std::pair<std::string, std::uint64_t>::second);
  if (ranked.size() > kLeadingApps) ranked.resize(kLeadingApps);
  return ranked;
}

std::string header_row() {
  std::string row = "date,rating,tier,clicks,screen_seconds";
  for (std::size_t n = 1; n <= kLeadingApps; ++n) {
    const std::string app = "app_" + std::to_string(n);
    row += "," + app + "," + app + "_seconds";
  }
  return row + "\r\n";
}

std::string day_row(const std::string& key, const Day& day) {
  const auto rating = shown_rating(day);
  std::string row = key;
  row += "," + (rating ? number_text(*rating) : std::string());
  row += "," + (rating ? tier_name(*rating) : std::string());
  // Clicks that could not be counted are no figure, not a zero.
  row += "," + (day.clicks_counted ? std::to_string(day.clicks) : std::string());
  row += "," + std::to_string(day.secs);
  const auto apps = leading_apps(day);
  for (std::size_t n = 0; n < kLeadingApps; ++n) {
    if (n < apps.size())
      row += "," + field(inert_name(apps[n].first)) + "," + std::to_string(apps[n].second);
    else
      row += ",,";
  }
  return row + "\r\n";
}

}  // namespace

std::expected<ExportFormat, std::string> export_format(std::string_view file) {
  if (file == "-" || file.ends_with(".csv")) return ExportFormat::csv;
  if (file.ends_with(".json")) return ExportFormat::json;
  return std::unexpected("the file to export to must end in .csv or .json (or be - for CSV on "
                         "standard output), or in .png for a picture of a year");
}

std::string days_csv(const DayMap& days) {
  std::string text = header_row();
  for (const auto& [key, day] : days)
    if (has_data(day)) text += day_row(key, day);
  return text;
}

std::string export_text(const DayMap& days, ExportFormat format) {
  return format == ExportFormat::csv ? days_csv(days) : days_to_json(days);
}

std::expected<void, std::string> write_export(const std::filesystem::path& file,
                                              std::string_view text) {
  if (file == "-") {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
      return std::unexpected(std::string("cannot write to standard output"));
    return {};
  }
  FileLayer& files = system_files();
  if (auto written = write_through_temporary(files, file, text); !written)
    return std::unexpected("cannot write " + file.string() + ": " + written.error().text);
  (void)files.sync_dir(file.has_parent_path() ? file.parent_path() : ".");
  return {};
}

std::expected<DayMap, std::string> read_diary_for_export(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / "days.json";
  auto days = read_day_map(system_files(), file);
  if (days) return std::move(*days);
  if (days.error().code == ENOENT) return DayMap{};
  return std::unexpected("cannot read " + file.string() + ": " + days.error().text);
}

}  // namespace ostrel
