// The diary as CSV and JSON for other programs: columns, quoting, which days
// are rows, and where the text is read from and written to.

#include "diary/export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>

#include "scratch_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScratchDir;

constexpr std::string_view kHeader =
    "date,rating,tier,clicks,screen_seconds,app_1,app_1_seconds,app_2,app_2_seconds,app_3,"
    "app_3_seconds,app_4,app_4_seconds,app_5,app_5_seconds\r\n";

// A day with these figures and nothing else.
Day day(std::optional<float> rating, std::uint64_t clicks = 0, std::uint64_t secs = 0,
        std::map<std::string, std::uint64_t> apps = {}) {
  Day made;
  made.rating = rating;
  made.clicks = clicks;
  made.secs = secs;
  made.apps = std::move(apps);
  return made;
}

std::string row_of(const Day& day, std::string key = "2026-03-04") {
  const std::string text = days_csv(DayMap{{key, day}});
  EXPECT_TRUE(text.starts_with(kHeader));
  return text.substr(kHeader.size());
}

TEST(ExportCsv, AHeaderThenOneRowPerDayWithDataOldestFirst) {
  Day shot_only;
  shot_only.shot = true;
  const DayMap days{
      {"2026-01-02", day(7.5f, 12, 60)},
      {"2025-12-31", day(std::nullopt, 0, 5)},
      {"2026-01-01", shot_only},  // a picture alone is no data
  };
  EXPECT_EQ(days_csv(days), std::string(kHeader) +
                                "2025-12-31,,,0,5,,,,,,,,,,\r\n"
                                "2026-01-02,7.5,Great,12,60,,,,,,,,,,\r\n");
  EXPECT_EQ(days_csv({}), kHeader);
}

TEST(ExportCsv, TiersAndRatingsAsTheYearViewNamesThem) {
  const std::pair<float, std::string_view> cases[] = {
      {10.0f, "10,Perfect"}, {9.5f, "9.5,Perfect"},   {9.4f, "9.4,Excellent"},
      {8.5f, "8.5,Excellent"}, {7.0f, "7,Great"},     {5.5f, "5.5,Good"},
      {4.0f, "4,Regular"},   {2.5f, "2.5,Bad"},       {1.0f, "1,Write-off"},
      {0.0f, "0,Write-off"},
  };
  for (const auto& [rating, expected] : cases)
    EXPECT_EQ(row_of(day(rating)), "2026-03-04," + std::string(expected) +
                                                 ",0,0,,,,,,,,,,\r\n")
        << rating;
  // A rating read beyond a float's range is no rating, and alone no data.
  EXPECT_EQ(days_csv({{"2026-03-04", day(std::numeric_limits<float>::infinity())}}),
            kHeader);
  EXPECT_EQ(row_of(day(-std::numeric_limits<float>::infinity(), 0, 3)),
            "2026-03-04,,,0,3,,,,,,,,,,\r\n");
}

// The tiers are written twice, for the pages and for the export: each tier
// the year view shows, at its lowest rating, is the tier the export names.
TEST(ExportCsv, TiersAreTheYearViews) {
  const std::string tiers_js = read_text(fs::path(OSTREL_UI_DIR) / "tiers.js");
  const std::regex tier(R"(min: ([0-9.]+), label: '([^']+)')");
  int tiers = 0;
  for (std::sregex_iterator it(tiers_js.begin(), tiers_js.end(), tier), end; it != end; ++it) {
    const float min = std::stof((*it)[1].str());
    const std::string row = row_of(day(min));  // date,rating,tier,...
    const auto tier_at = row.find(',', row.find(',') + 1) + 1;
    EXPECT_EQ(row.substr(tier_at, row.find(',', tier_at) - tier_at), (*it)[2].str())
        << "rated " << min;
    ++tiers;
  }
  EXPECT_GT(tiers, 0) << "no tier read from tiers.js";
}

TEST(ExportCsv, ClicksNotCountedAreLeftEmptyNotZero) {
  Day elsewhere = day(std::nullopt, 4, 9);
  elsewhere.clicks_counted = false;
  EXPECT_EQ(row_of(elsewhere),
            "2026-03-04,,,,9,,,,,,,,,,\r\n");
}

TEST(ExportCsv, FiveLeadingProgramsMostSecondsFirstTiesByName) {
  const Day busy = day(std::nullopt, 0, 100,
                       {{"zed", 5}, {"alpha", 30}, {"beta", 5}, {"gamma", 40}, {"delta", 1},
                        {"eta", 2}, {"omega", 30}});
  EXPECT_EQ(row_of(busy), "2026-03-04,,,0,100,gamma,40,alpha,30,omega,30,beta,5,zed,5\r\n");
}

TEST(ExportCsv, NamesAreQuotedOnlyWhereTheyMustBeAndNeverReadAsFormulas) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a, b", "\"a, b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rlf", "\"cr\rlf\""},
      {"Café Ünïcødé 日記", "Café Ünïcødé 日記"},
      // Names a spreadsheet would run as formulas stay text.
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "'+1"},
      {"-cmd", "'-cmd"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"a=b-c", "a=b-c"},
  };
  for (const auto& [name, field] : cases)
    EXPECT_EQ(row_of(day(std::nullopt, 0, 1, {{name, 1}})),
              "2026-03-04,,,0,1," + field + ",1,,,,,,,,\r\n")
        << name;
}

TEST(ExportFormat, ChosenByTheFileNamesEnding) {
  EXPECT_EQ(export_format("year.csv"), ExportFormat::csv);
  EXPECT_EQ(export_format("-"), ExportFormat::csv);
  EXPECT_EQ(export_format("dir.d/year.json"), ExportFormat::json);
  EXPECT_FALSE(export_format("year.txt"));
  EXPECT_FALSE(export_format("csv"));
  EXPECT_EQ(export_text({{"2026-03-04", day(3.2f)}}, ExportFormat::json),
            days_to_json({{"2026-03-04", day(3.2f)}}));
}

TEST(ExportFiles, WritesWholeAndReadsTheDiaryWithoutTouchingIt) {
  ScratchDir scratch;
  const fs::path out = scratch.path() / "out.csv";
  ASSERT_TRUE(write_export(out, "a,b\r\n"));
  EXPECT_EQ(read_text(out), "a,b\r\n");
  EXPECT_FALSE(fs::exists(scratch.path() / "out.csv.tmp"));
  EXPECT_FALSE(write_export(scratch.path() / "missing" / "out.csv", "x"));

  // No diary yet: nothing to export, and nothing created.
  EXPECT_EQ(read_diary_for_export(scratch.path()), DayMap{});
  EXPECT_FALSE(fs::exists(scratch.path() / "days.json"));

  const DayMap days{{"2026-03-04", day(3.2f, 0, 7)}};
  scratch.write("days.json", days_to_json(days));
  EXPECT_EQ(read_diary_for_export(scratch.path()), days);

  // A diary that does not read is reported and left where it is.
  scratch.write("days.json", "{\"2026-03-04\": ");
  const auto refused = read_diary_for_export(scratch.path());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("days.json"), std::string::npos) << refused.error();
  EXPECT_EQ(read_text(scratch.path() / "days.json"), "{\"2026-03-04\": ");
}

}  // namespace
}  // namespace ostrel
