// The diary as other programs read it: CSV for spreadsheets, or the day
// map's own JSON form.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "diary/days_json.h"

namespace ostrel {

enum class ExportFormat { csv, json };

// The form a file name asks for by its ending; "-" (standard output) is CSV.
// An error text for any other name.
std::expected<ExportFormat, std::string> export_format(std::string_view file);

// One row per day with data, oldest first, after a header: date, rating,
// tier, clicks, screen seconds, then up to five programs with their seconds
// in the order the day's tooltip ranks them. RFC 4180: CRLF line ends,
// fields with commas, quotes or line ends quoted.
std::string days_csv(const DayMap& days);

std::string export_text(const DayMap& days, ExportFormat format);

// Writes `text` whole to `file` (through a temporary, so a failed export
// leaves no half-written file), or to standard output for "-".
std::expected<void, std::string> write_export(const std::filesystem::path& file,
                                              std::string_view text);

// The day map in days.json of `data_dir`, read without changing anything
// there: empty when there is none, the reader's reason when it is refused.
std::expected<DayMap, std::string> read_diary_for_export(const std::filesystem::path& data_dir);

}  // namespace ostrel
