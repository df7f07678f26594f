#include "tracker.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "shot.h"
#include "tracker_sampler.h"

namespace ostrel {

namespace {

void count_press() {
  click_counter.fetch_add(1, std::memory_order_seq_cst);
}

// Stands in when no display connection can be had: every tick is then
// inactive, while the periodic work still saves and announces what others
// changed.
class UnseenDesktop final : public Desktop {
 public:
  DesktopAbilities abilities() override {
    DesktopAbilities none;
    none.session = "no display";
    return none;
  }
  std::optional<std::uint32_t> idle_ms() override { return std::nullopt; }
  std::optional<std::uint32_t> foreground_pid() override { return std::nullopt; }
  std::uint32_t own_pid() override { return 0; }
  std::optional<std::string> image_path(std::uint32_t) override { return std::nullopt; }
  std::optional<ScreenRect> foreground_monitor() override { return std::nullopt; }
  std::optional<Capture> capture(const ScreenRect&) override { return std::nullopt; }
};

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

void start_tracker(Shell& app, StoreHandle store, std::filesystem::path data_dir,
                   std::shared_ptr<PauseState> pause) {
  start_detached([] { watch_clicks(&count_press); });
  start_detached([&app, store = std::move(store), data_dir = std::move(data_dir),
                  pause = std::move(pause)]() mutable {
    std::unique_ptr<Desktop> desktop = open_desktop();
    if (!desktop) desktop = std::make_unique<UnseenDesktop>();
    Sampler sampler({*desktop, app, std::move(store), std::move(data_dir), &today_key,
                     &take_snapshot, pause.get()});
    sampler.run();
  });
}

}  // namespace ostrel
