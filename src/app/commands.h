// The five commands the pages call through the script bridge.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace ostrel {

// Sent to every page when a pause starts or ends, with pause_payload.
inline constexpr std::string_view kPauseChanged = "pause-changed";

// A requested rating as it is stored: clamped to 1..10 and rounded to one
// decimal, halves away from zero, all in float; nullopt when not finite.
std::optional<float> rating_from(float value);

// The pause as the pages read it: null when there is none, else when it
// ends (milliseconds since the epoch) and the words that say so.
std::string pause_payload(const std::optional<Pause>& pause);

// Tells every page the pause as it holds now ("pause-changed"); the tray's
// own announcement of a pause started, resumed or over calls it.
void emit_pause_changed(App& app);

// The answer as JSON text, or the text the page shows. Unknown names and
// missing or mistyped arguments are refused before any work starts.
using CommandReply = std::expected<std::string, std::string>;
// args_json is a JSON object of the named arguments, "{}" when there are none.
CommandReply run_command(App& app, std::string_view name, std::string_view args_json);

// Takes the days of `file` into the diary (Store::restore) and redraws the
// pages: the text that tells the user it was done, or why it was not.
std::expected<std::string, std::string> restore_diary(App& app, const std::filesystem::path& file);

// The diary from memory, saved first, in the form `file`'s name asks for
// (export_format); the reason when there is none.
std::expected<std::string, std::string> export_diary(App& app, std::string_view file);

// The picture of `year` from memory (Shell::render_year_picture): the PNG's
// bytes, or the reason there are none.
std::expected<std::string, std::string> year_picture(App& app, int year);

}  // namespace ostrel
