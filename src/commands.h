// The five commands the pages call through the script bridge.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app.h"

namespace ostrel {

// The answer as JSON text, or the text the page shows. Unknown names and
// missing or mistyped arguments are refused before any work starts.
using CommandReply = std::expected<std::string, std::string>;
CommandReply run_command(App& app, std::string_view name, std::string_view args_json);

}  // namespace ostrel
