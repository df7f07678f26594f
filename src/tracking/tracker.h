// The click counter and the activity sampler.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "tracking/pause.h"
#include "tracking/tracker_sampler.h"
#include "platform/desktop.h"
#include "platform/shell.h"
#include "diary/store.h"

namespace ostrel {

// Presses not yet credited to a day: the hook thread only increments it, the
// sampler only exchanges it with 0.
extern std::atomic<std::uint64_t> click_counter;

// Starts the hook thread, then the sampler thread; both detached, living as
// long as the process, as must `desktop`, which the sampler shares with
// others (a SharedDesktop). A thread that cannot be created ends the process.
// `snapshot` takes the day's picture when the sampler asks for one, and
// `late_snapshot` takes up one the desktop gave after the asking stopped;
// on_pause_over runs on the sampler thread once a pause has ended.
void start_tracker(Shell& app, Desktop& desktop, StoreHandle store, std::filesystem::path data_dir,
                   SnapshotFn snapshot, SnapshotFn late_snapshot, std::shared_ptr<PauseState> pause,
                   std::function<void()> on_pause_over);

}  // namespace ostrel
