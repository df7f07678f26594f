// Capture of a whole 1920 x 1080 screen on Xvfb, as the daily snapshot takes
// it: in bands through the desktop's kept shared segment. Its floor is one
// XShmGetImage of the whole screen into a segment that already exists. The
// snapshot reduces each band as it comes and encodes each reduced row as it
// is made; the floor of that is the same XShmGetImage followed by the
// reduction of the whole picture in place and its encoding.
// Beside them, a desktop's opening and its first capture, and a whole
// capture() into one buffer.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/x11/x11_desktop.h"
#include "snapshot/jpeg.h"
#include "snapshot/reduce.h"
#include "x11_bench_support.h"

namespace ostrel::bench {
namespace {

constexpr ScreenRect kScreen{0, 0, 1920, 1080};
constexpr std::uint32_t kShotWidth = 640;
// The goals of bench/README.md: the banded capture over its floor, and the
// shared memory held between captures.
constexpr double kBandedGoal = 3.0;
constexpr std::size_t kHeldGoal = std::size_t{1} << 20;

// Each run is timed twice: in wall time, and in the processor time it costs
// this thread and the X server together, which other work on a shared machine
// moves far less (every round trip waits for the server to be scheduled).
struct Costs {
  Timings wall;
  Timings cpu;

  void restart() {
    wall.restart();
    cpu.restart();
  }
  template <class Work>
  void time(Work&& work) {
    const double before = cpu_seconds();
    wall.time(work);
    cpu.time([] {});
    cpu.replace_last(cpu_seconds() - before);
  }
  static double cpu_seconds();
};

pid_t server_pid = -1;

// The X server's run time so far, from the scheduler's count in nanoseconds.
double server_cpu_seconds() {
  std::ifstream stat("/proc/" + std::to_string(server_pid) + "/schedstat");
  double nanoseconds = 0;
  stat >> nanoseconds;
  return nanoseconds * 1e-9;
}

double Costs::cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9 + server_cpu_seconds();
}

Costs floor_timings;
Costs floor_reduced;
Costs banded;
Costs banded_reduced;
Costs opening;
Costs first_capture;
Costs whole;

// The segment of the floor: the whole screen, made once.
class WholeSegment {
 public:
  WholeSegment() : display_(XOpenDisplay(nullptr)) {
    if (!display_ || !XShmQueryExtension(display_)) return;
    const int screen = DefaultScreen(display_);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                             static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap,
                             nullptr, &info_, 1920, 1080);
    info_.shmid =
        shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    XShmAttach(display_, &info_);
    XSync(display_, False);
    shmctl(info_.shmid, IPC_RMID, nullptr);
    // Every page of the segment touched once, as a kept segment would be.
    (void)get();
  }
  ~WholeSegment() {
    if (image_) {
      XShmDetach(display_, &info_);
      XSync(display_, False);
      shmdt(info_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
    }
    if (display_) XCloseDisplay(display_);
  }
  WholeSegment(const WholeSegment&) = delete;
  WholeSegment& operator=(const WholeSegment&) = delete;

  bool ready() const { return image_ != nullptr; }
  bool get() {
    return XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes);
  }
  CaptureBand whole() const {
    return {0, 1080, reinterpret_cast<const std::uint8_t*>(image_->data), 1920, 1080};
  }

 private:
  Display* display_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
};

bool get_only(WholeSegment& segment) {
  return segment.get();
}

bool get_and_encode(WholeSegment& segment) {
  Reduction reduction(1920, 1080, kShotWidth);
  const bool done = segment.get() && reduction.take(segment.whole());
  const auto picture = std::move(reduction).finish();
  auto jpeg = picture ? encode_jpeg(*picture) : std::nullopt;
  benchmark::DoNotOptimize(jpeg);
  return done && jpeg.has_value();
}

template <bool (*Work)(WholeSegment&)>
void time_floor(benchmark::State& state, Costs& costs) {
  WholeSegment segment;
  if (!segment.ready()) {
    state.SkipWithError("no display with MIT-SHM");
    return;
  }
  costs.restart();
  for (auto _ : state) {
    costs.time([&] {
      if (!Work(segment)) state.SkipWithError("failed");
    });
  }
}

// XShmGetImage of the whole screen into a segment made once, outside the
// timed runs: the least a capture through shared memory can cost.
void BM_FloorKeptSegment(benchmark::State& state) {
  time_floor<get_only>(state, floor_timings);
}

// The same, and the whole picture reduced where it lies and encoded.
void BM_FloorThenReduced(benchmark::State& state) {
  time_floor<get_and_encode>(state, floor_reduced);
}

// As the snapshot captures: each band reduced as it comes, each reduced row
// encoded as it is made.
bool capture_and_encode(Desktop& desktop) {
  ReducedJpeg reduced(1920, 1080, kShotWidth);
  const bool captured =
      desktop.capture_bands(kScreen, [&](const CaptureBand& band) { (void)reduced.take(band); });
  auto jpeg = std::move(reduced).finish();
  benchmark::DoNotOptimize(jpeg);
  return captured && jpeg.has_value();
}

// The bands handed over and left where they lie, as the floor leaves its
// picture.
bool capture_only(Desktop& desktop) {
  std::uint32_t rows = 0;
  const bool captured =
      desktop.capture_bands(kScreen, [&](const CaptureBand& band) { rows += band.rows; });
  return captured && rows == 1080;
}

template <bool (*Capture)(Desktop&)>
void time_banded(benchmark::State& state, Costs& costs) {
  const auto desktop = x11::open_x11_desktop(x11::CaptureMethod::shared_memory);
  if (!desktop || !Capture(*desktop)) {
    state.SkipWithError("no capture");
    return;
  }
  costs.restart();
  for (auto _ : state) {
    costs.time([&] {
      if (!Capture(*desktop)) state.SkipWithError("capture failed");
    });
  }
}

void BM_Banded(benchmark::State& state) {
  time_banded<capture_only>(state, banded);
}

void BM_BandedAndReduced(benchmark::State& state) {
  time_banded<capture_and_encode>(state, banded_reduced);
}

// A desktop opened, then its first capture, each timed: what a running
// Ostrel's first card of a day captures through was made when it opened.
void BM_OpenedThenFirstCapture(benchmark::State& state) {
  opening.restart();
  first_capture.restart();
  for (auto _ : state) {
    std::unique_ptr<Desktop> desktop;
    opening.time([&] { desktop = x11::open_x11_desktop(x11::CaptureMethod::best); });
    first_capture.time([&] {
      if (!desktop || !capture_and_encode(*desktop)) state.SkipWithError("capture failed");
    });
  }
}

void BM_WholeCapture(benchmark::State& state) {
  const auto desktop = x11::open_x11_desktop(x11::CaptureMethod::shared_memory);
  if (!desktop) {
    state.SkipWithError("no display");
    return;
  }
  whole.restart();
  for (auto _ : state) {
    whole.time([&] {
      auto capture = desktop->capture(kScreen);
      if (!capture) state.SkipWithError("capture failed");
      benchmark::DoNotOptimize(capture);
    });
  }
}

BENCHMARK(BM_FloorKeptSegment)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Banded)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FloorThenReduced)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BandedAndReduced)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenedThenFirstCapture)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WholeCapture)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Bytes of the shared segments this process made that are still in use.
std::size_t shared_bytes_held() {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the column names
  std::size_t bytes = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long long key = 0, id = 0, perms = 0, size = 0, cpid = 0;
    fields >> key >> id >> perms >> size >> cpid;
    if (cpid == getpid()) bytes += static_cast<std::size_t>(size);
  }
  return bytes;
}

// What one desktop keeps between two captures.
std::size_t held_between_captures() {
  const auto desktop = x11::open_x11_desktop(x11::CaptureMethod::shared_memory);
  if (!desktop || !capture_and_encode(*desktop)) return 0;
  return shared_bytes_held();
}

void print_row(const char* name, Costs& costs, Costs& floor) {
  const double wall = costs.wall.median(), cpu = costs.cpu.median();
  std::printf("  %-44s %7.2f ms %6.2fx   %7.2f ms %6.2fx\n", name, wall * 1e3,
              wall / floor.wall.median(), cpu * 1e3, cpu / floor.cpu.median());
}

}  // namespace
}  // namespace ostrel::bench

int main(int argc, char** argv) {
  using namespace ostrel::bench;
  ostrel::testing::Xvfb xvfb;
  server_pid = xvfb.pid();
  if (!run_benchmarks_on(xvfb, "capture_bench", &argc, argv)) return 1;

  for (Costs* costs : {&floor_timings, &floor_reduced, &banded, &banded_reduced, &opening,
                       &first_capture, &whole}) {
    if (costs->wall.median() <= 0 || costs->cpu.median() <= 0) return 1;
  }
  const std::size_t held = held_between_captures();
  const double ratio = banded.cpu.median() / floor_timings.cpu.median();
  const bool held_ok = held > 0 && held <= kHeldGoal;
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("\ncapture of 1920x1080 on Xvfb, medians of the timed runs (load average %.1f):\n",
              load[0]);
  std::printf("  %-44s %10s %7s   %10s %7s\n", "", "wall", "ratio", "CPU*", "ratio");
  print_row("floor: XShmGetImage into a kept segment", floor_timings, floor_timings);
  print_row("banded through the desktop's kept segment", banded, floor_timings);
  print_row("floor, then reduced in place and encoded", floor_reduced, floor_reduced);
  print_row("banded, reduced and encoded as it comes", banded_reduced, floor_reduced);
  print_row("a desktop opened (segment made, touched)", opening, floor_timings);
  print_row("its first capture, reduced and encoded", first_capture, floor_reduced);
  print_row("whole capture() into one buffer", whole, floor_timings);
  std::printf(
      "  * this thread and the X server together; each ratio is against the floor "
      "above it\n");
  std::printf("  banded capture against the floor, CPU: %.2fx (goal in bench/README.md: %s)\n",
              ratio, ratio <= kBandedGoal ? "met" : "missed");
  std::printf("  shared memory held between captures: %.1f KiB (goal in bench/README.md: %s)\n",
              held / 1024.0, held_ok ? "met" : "missed");
  return ratio <= kBandedGoal && held_ok ? 0 : 1;
}
