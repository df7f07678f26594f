// The patterns in words: the sentences a person reads, and the JSON the
// "Patterns" dialog and `ostrel --patterns --json` receive, which carries
// the same sentences beside the numbers the charts are drawn from.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "patterns/patterns.h"

namespace ostrel {

// The desktop's name of a program by the key the day map holds; nullopt
// when it knows none.
using ProgramNameOf = std::function<std::optional<std::string>(std::string_view key)>;

std::string patterns_json(const Patterns& patterns, const ProgramNameOf& name_of);

// The findings as lines for a terminal, section by section.
std::string patterns_report(const Patterns& patterns, const ProgramNameOf& name_of);

}  // namespace ostrel
