/*
 * Tests picture_json, which writes one year's days as JSON for a picture meant to be shared, and
 * the helpers that name and recognise the picture's PNG file. Days from neighbouring years,
 * program names and the shot flag must not appear anywhere in the text, while each day's rating,
 * screen seconds and clicks are kept.
 */
#include "app/picture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ostrel {
namespace {

// Clicks are fixed at 40 so the page can be checked for them without a separate parameter.
Day day_of(std::optional<float> rating, std::uint64_t secs, bool shot,
           std::map<std::string, std::uint64_t> apps) {
  Day day;
  day.rating = rating;
  day.secs = secs;
  day.clicks = 40;
  day.shot = shot;
  day.apps = std::move(apps);
  return day;
}

// A picture is made to be shown to others: only the figures of the year it
// shows reach its page, never a program's name or that a snapshot exists.
TEST(PictureJson, HoldsTheYearsFiguresAndNothingElse) {
  DayMap days;
  // Days on the last day of 2024 and the first of 2026 test both edges of the chosen year.
  days["2024-12-31"] = day_of(9.0f, 10, true, {{"eve-secret", 5}});
  days["2025-01-01"] = day_of(7.5f, 3600, true, {{"secret-editor", 3000}, {"firefox", 600}});
  days["2025-06-15"] = day_of(std::nullopt, 120, false, {{"secret-chat", 120}});
  days["2025-12-31"] = day_of(4.0f, 0, false, {});
  days["2026-01-01"] = day_of(8.0f, 10, false, {{"new-year", 5}});

  // The third argument is passed through to the page as today, and it need not fall within the
  // year shown.
  const std::string text = picture_json(days, 2025, "2025-07-01");
  for (const char* hidden : {"secret", "firefox", "eve", "new-year", "\"shot\":true", "2024-",
                             "2026-"})
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;

  const auto page = nlohmann::json::parse(text);
  EXPECT_EQ(page["year"], 2025);
  EXPECT_EQ(page["today"], "2025-07-01");
  // The unrated day still counts, with a null rating, making three days of 2025.
  ASSERT_EQ(page["days"].size(), 3u);
  EXPECT_FLOAT_EQ(page["days"]["2025-01-01"]["rating"].get<float>(), 7.5f);
  EXPECT_EQ(page["days"]["2025-01-01"]["secs"], 3600);
  EXPECT_EQ(page["days"]["2025-01-01"]["clicks"], 40);
  EXPECT_TRUE(page["days"]["2025-06-15"]["rating"].is_null());
  EXPECT_EQ(page["days"]["2025-12-31"]["apps"], nlohmann::json::object());
}

TEST(PictureJson, AYearWithoutDaysGivesAnEmptyMap) {
  DayMap days;
  days["2024-03-01"] = day_of(6.0f, 0, false, {});
  const auto page = nlohmann::json::parse(picture_json(days, 2025, "2026-02-01"));
  EXPECT_EQ(page["days"], nlohmann::json::object());
  EXPECT_EQ(page["year"], 2025);
}

TEST(PictureNames, FileNameAndEnding) {
  // Only a lower-case ".png" ending counts, anywhere in a path. A bare "png" with no dot does not
  // count, nor does ".PNG" followed by another ending.
  EXPECT_EQ(picture_file_name(2025), "ostrel-2025.png");
  EXPECT_TRUE(is_picture_file("year.png"));
  EXPECT_TRUE(is_picture_file("/tmp/a b/ostrel-2025.png"));
  EXPECT_FALSE(is_picture_file("year.csv"));
  EXPECT_FALSE(is_picture_file("png"));
  EXPECT_FALSE(is_picture_file("year.PNG.json"));
}

}  // namespace
}  // namespace ostrel
