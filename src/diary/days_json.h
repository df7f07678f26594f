// The day record, the day map and its one JSON form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct Day {
  std::optional<float> rating;
  std::uint64_t clicks = 0;
  std::uint64_t secs = 0;
  std::map<std::string, std::uint64_t> apps;
  bool shot = false;
  // False once any of the day was spent where clicks cannot be counted, so
  // that `clicks` is not shown as the day's figure. Written as a sixth
  // member only when false, which readers that know five members skip.
  bool clicks_counted = true;
  // When the rating was given, in milliseconds since the epoch, where it is
  // known: between machines sharing one diary the latest rating of a day
  // wins. Written as a member of its own only when known; a rating without
  // it counts as given now.
  std::optional<std::uint64_t> rated_at;

  bool operator==(const Day&) const = default;
};

// Keyed by day key (YYYY-MM-DD); byte order is calendar order.
using DayMap = std::map<std::string, Day>;

// Today's key from the local clock, read afresh on every call.
std::string today_key();

// The exact written form of days.json and of the `days` command.
std::string days_to_json(const DayMap& days);

// Applies every reading rule of days.json; nullopt when the text is refused.
std::optional<DayMap> days_from_json(std::string_view text);

// The payload of "days-changed": the store's revision after the change and
// today's key, so that a page which already drew that revision on that day
// need not fetch the map again, and a new day is news.
std::string days_changed_payload(std::uint64_t revision, std::string_view today);

}  // namespace ostrel
