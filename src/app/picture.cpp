/*
 * Builds the JSON the year picture page draws from, keeping only the asked year's days with their
 * programs and snapshot flags removed, and names and recognizes picture files by their .png
 * ending.
 */
#include "app/picture.h"

#include <nlohmann/json.hpp>

namespace ostrel {
namespace {

constexpr std::string_view kPictureEnding = ".png";

}  // namespace

std::string picture_json(const DayMap& days, int year, std::string_view today) {
  const std::string from = std::to_string(year) + "-";
  DayMap shown;
  // Day keys begin "YYYY-", so for 2024 lower_bound on "2024-" lands on that year's first day and
  // the walk ends at the first key without that prefix, which is a later year's day or the end of
  // the map.
  for (auto day = days.lower_bound(from); day != days.end() && day->first.starts_with(from);
       ++day) {
    Day figures = day->second;
    figures.apps.clear();
    figures.shot = false;
    shown.emplace(day->first, std::move(figures));
  }
  // The map in its own written form, whose numbers the pages always read.
  return "{\"year\":" + std::to_string(year) + ",\"today\":" + nlohmann::json(today).dump() +
         ",\"days\":" + days_to_json(shown) + "}";
}

std::string picture_file_name(int year) {
  return "ostrel-" + std::to_string(year) + std::string(kPictureEnding);
}

bool is_picture_file(std::string_view file) {
  return file.ends_with(kPictureEnding);
}

}  // namespace ostrel
