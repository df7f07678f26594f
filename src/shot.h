// The daily snapshot: one reduced picture of the screen per day.
#pragma once

#include <filesystem>
#include <string>

#include "platform/desktop.h"
#include "store.h"

namespace ostrel {

// Captures the monitor of the foreground window, reduces it to 640 pixels
// across, writes shots/{day}.jpg and marks the day's `shot`. Returns at once
// when the day already has its picture; every failure is quiet.
void take_snapshot(Desktop& desktop, const StoreHandle& store,
                   const std::filesystem::path& data_dir, const std::string& day);

}  // namespace ostrel
