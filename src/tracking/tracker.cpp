#include "tracking/tracker.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "tracking/tracker_sampler.h"

namespace ostrel {

namespace {

void count_press() {
  click_counter.fetch_add(1, std::memory_order_seq_cst);
}

// A tracker thread that cannot be created leaves the diary silently empty;
// the process ends instead.
template <class F>
void start_detached(F work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "ostrel: cannot start a tracker thread: %s\n", error.what());
    std::abort();
  }
}

}  // namespace

void start_tracker(Shell& app, Desktop& desktop, StoreHandle store, std::filesystem::path data_dir,
                   SnapshotFn snapshot, SnapshotFn late_snapshot, std::shared_ptr<PauseState> pause,
                   std::function<void()> on_pause_over) {
  start_detached([] { watch_clicks(&count_press); });
  start_detached([&app, &desktop, store = std::move(store), data_dir = std::move(data_dir),
                  snapshot = std::move(snapshot), late_snapshot = std::move(late_snapshot),
                  pause = std::move(pause),
                  on_pause_over = std::move(on_pause_over)]() mutable {
    Sampler sampler({desktop, app, std::move(store), std::move(data_dir), &today_key,
                     std::move(snapshot), pause.get(), &WallClock::now, std::move(on_pause_over),
                     std::move(late_snapshot)});
    sampler.run();
  });
}

}  // namespace ostrel
