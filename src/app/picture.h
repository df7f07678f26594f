// The year as a picture: what its page is handed, and the names around it.
// The drawing itself is the shell's (Shell::render_year_picture).
#pragma once

#include <string>
#include <string_view>

#include "diary/days_json.h"

namespace ostrel {

// Years a picture can be asked for, as the year view counts them.
inline constexpr int kFirstPictureYear = 1970;
inline constexpr int kLastPictureYear = 9999;

// The JSON the picture page draws from: {"year":Y,"today":KEY,"days":MAP},
// where the map holds only that year's days, without their programs or
// snapshots, which a picture made to be shown must never carry.
std::string picture_json(const DayMap& days, int year, std::string_view today);

// The name the save dialog offers: ostrel-YYYY.png.
std::string picture_file_name(int year);

// Whether `file` asks for a picture (a name ending in .png).
bool is_picture_file(std::string_view file);

}  // namespace ostrel
