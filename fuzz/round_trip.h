// The property the days.json fuzzer checks and its seed replay repeats:
// whatever text is accepted, its map written and read again is the same map,
// and writing that map again gives the same text.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "diary/days_json.h"

namespace ostrel {

// An infinite rating is kept in memory but written as null, so it comes back
// absent; that is the one change a round trip may make.
inline DayMap without_infinite_ratings(DayMap days) {
  for (auto& [key, day] : days) {
    if (day.rating && !std::isfinite(*day.rating)) day.rating.reset();
  }
  return days;
}

// Empty when the property holds for `text`, else what broke.
inline std::string round_trip_fault(std::string_view text) {
  const auto days = days_from_json(text);
  if (!days) return {};
  const std::string written = days_to_json(*days);
  const auto again = days_from_json(written);
  if (!again) return "the written form of an accepted text is refused: " + written;
  if (*again != without_infinite_ratings(*days)) return "reading back changes the map: " + written;
  if (days_to_json(*again) != written) return "writing again changes the text: " + written;
  return {};
}

}  // namespace ostrel
