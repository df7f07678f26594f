// take_snapshot against a fake desktop and a real store in a scratch folder.
#include "snapshot/shot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_desktop.h"
#include "scratch_dir.h"
#include "snapshot/jpeg.h"
#include "snapshot/reduce.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::FakeDesktop;
using testing::ScratchDir;

// Every record lookup uses this day as its key, and the expected picture is named after it with a
// .jpg suffix.
constexpr char kDay[] = "2025-03-05";

// Builds a BGRX buffer of width*height*4 bytes. Blue holds the low byte of x, green holds the low
// byte of y, and red is 200 on the left half and 20 on the right; the fourth byte stays zero. At
// width 1920, x=300 gives blue 44 and red 200, and x=960 gives red 20.
Capture screen_of(std::uint32_t width, std::uint32_t height) {
  // Widening width to size_t before multiplying keeps large sizes from wrapping in 32-bit
  // arithmetic.
  Capture c{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::uint8_t* p = c.bgrx.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x, p += 4) {
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = x < width / 2 ? 200 : 20;
    }
  }
  return c;
}

// The bytes take_snapshot should write are the capture narrowed to 640 wide and then JPEG-encoded.
// The tests expect both steps to succeed for these pictures.
std::vector<std::uint8_t> expected_file(const Capture& capture) {
  return *encode_jpeg(*reduce_to_width(capture, 640));
}

// Reads the file as text and copies its characters into bytes, so they compare directly with
// expected_file.
std::vector<std::uint8_t> file_bytes(const fs::path& file) {
  const std::string text = testing::read_text(file);
  return {text.begin(), text.end()};
}

// Keeps only the permission and special bits, so results compare with plain modes such as 0700 and
// 0600.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Rectangles match only when all four edges are equal.
bool same_rect(const ScreenRect& a, const ScreenRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A data folder, its store and a desktop showing a 1920x1080 screen.
struct World {
  // Members are built in declaration order, so dir exists before Store::load reads its path. The
  // picture is set in the body, after desktop is built.
  World() : store(std::make_shared<SharedStore>(Store::load(dir.path()))) {
    desktop.picture = screen_of(1920, 1080);
  }

  void take() { take_snapshot(desktop, store, dir.path(), kDay); }

  // Returns a copy taken under the store lock rather than a pointer into the store; nullopt means
  // the day has no record.
  std::optional<Day> record() {
    std::lock_guard guard(store->lock);
    const Day* day = store->store.get(kDay);
    return day ? std::optional(*day) : std::nullopt;
  }
  bool dirty() {
    std::lock_guard guard(store->lock);
    return store->store.dirty();
  }
  fs::path shots() const { return dir.path() / "shots"; }
  fs::path target() const { return shots() / (std::string(kDay) + ".jpg"); }

  // Nothing marked, nothing dirty, and no temporary file left in shots/.
  void expect_untouched() {
    EXPECT_FALSE(record().has_value());
    EXPECT_FALSE(dirty());
    // A shots folder that was never made counts as untouched. The target name itself is allowed,
    // because one failure case puts a folder there.
    if (!fs::is_directory(shots())) return;
    for (const auto& entry : fs::directory_iterator(shots())) {
      EXPECT_EQ(entry.path(), target()) << "left behind";
    }
  }

  // dir is declared first because store's initialiser depends on it.
  ScratchDir dir;
  StoreHandle store;
  FakeDesktop desktop;
};

TEST(Snapshot, WritesThePictureAndMarksTheDayWithoutSaving) {
  World w;
  w.take();
  ASSERT_TRUE(fs::exists(w.target()));
  EXPECT_EQ(file_bytes(w.target()), expected_file(*w.desktop.picture));
  // The folder is private to the owner, and so is the picture.
  EXPECT_EQ(mode_of(w.shots()), 0700u);
  EXPECT_EQ(mode_of(w.target()), 0600u);
  // Exactly one entry means no temporary file was left next to the picture.
  EXPECT_EQ(std::distance(fs::directory_iterator(w.shots()), fs::directory_iterator()), 1);

  Day expected;
  expected.shot = true;
  EXPECT_EQ(w.record(), expected);
  // The day is marked in memory and the store is dirty, yet days.json is absent: take_snapshot
  // marks but never saves.
  EXPECT_TRUE(w.dirty());
  EXPECT_FALSE(fs::exists(w.dir.path() / "days.json"));
}

TEST(Snapshot, KeepsTheRestOfAnExistingRecord) {
  World w;
  Day before;
  before.rating = 7.0f;
  before.clicks = 12;
  before.secs = 1800;
  before.apps = {{"editor", 1800}};
  {
    std::lock_guard guard(w.store->lock);
    w.store->store.get_or_insert(kDay) = before;
  }
  // Only the shot flag may change; rating, clicks, secs and apps must survive as they were.
  w.take();
  Day after = before;
  after.shot = true;
  EXPECT_EQ(w.record(), after);
}

TEST(Snapshot, DoesNothingWhenTheDayAlreadyHasItsPicture) {
  World w;
  {
    std::lock_guard guard(w.store->lock);
    w.store->store.get_or_insert(kDay).shot = true;
  }
  // A marked day means no capture, no shots folder and a clean store, even though the picture is
  // missing.
  w.take();  // the file is missing, and stays so
  EXPECT_TRUE(w.desktop.captured().empty());
  EXPECT_FALSE(fs::exists(w.shots()));
  EXPECT_FALSE(w.dirty());
}

TEST(Snapshot, ReplacesAnEarlierFileOfAnUnmarkedDay) {
  // The file was written but the mark never saved before the process ended.
  World w;
  // The stale bytes must be overwritten by the real picture and the day marked.
  w.dir.write("shots/" + std::string(kDay) + ".jpg", "stale picture");
  w.take();
  EXPECT_EQ(file_bytes(w.target()), expected_file(*w.desktop.picture));
  EXPECT_TRUE(w.record()->shot);
}

TEST(Snapshot, CapturesTheForegroundMonitorOrTheFallbackRectangle) {
  // Each case pairs the rectangle the desktop reports with the rectangle the capture must use. A
  // negative top must pass through unchanged, and no monitor means 0,0,1920,1080 is expected.
  const struct {
    const char* name;
    std::optional<ScreenRect> monitor;
    ScreenRect captured;
  } cases[] = {
      {"second monitor, at its own position", ScreenRect{1920, -200, 4480, 1240},
       ScreenRect{1920, -200, 4480, 1240}},
      {"monitors cannot be queried", std::nullopt, ScreenRect{0, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.desktop.monitor = c.monitor;
    w.take();
    const auto captured = w.desktop.captured();
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_TRUE(same_rect(captured[0], c.captured));
    EXPECT_TRUE(fs::exists(w.target()));
  }
}

TEST(Snapshot, AnEmptyMonitorRectangleCapturesNothing) {
  // Each rectangle has right <= left or bottom <= top. The last one, with left at the int maximum
  // and right at the int minimum, would overflow if its width were computed as right - left in
  // int, and must still count as empty.
  const ScreenRect cases[] = {{0, 0, 0, 1080},
                              {0, 0, 1920, 0},
                              {100, 0, 50, 1080},
                              {0, 500, 1920, 400},
                              {2147483647, 0, -2147483647 - 1, 1080}};
  for (const auto& rect : cases) {
    World w;
    w.desktop.monitor = rect;
    w.take();
    EXPECT_TRUE(w.desktop.captured().empty())
        << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom;
    w.expect_untouched();
  }
}

TEST(Snapshot, FailuresLeaveTheDayUnmarkedAndNoHalfFile) {
  // Each failure is arranged on a fresh world. Afterwards the day must be unmarked, the store
  // clean and shots/ free of partial files.
  const struct {
    const char* name;
    std::function<void(World&)> arrange;
  } cases[] = {
      {"capture fails", [](World& w) { w.desktop.picture.reset(); }},
      {"capture buffer shorter than its size",
       [](World& w) { w.desktop.picture->bgrx.resize(w.desktop.picture->bgrx.size() - 4); }},
      {"shots is a file", [](World& w) { w.dir.write("shots", "not a folder"); }},
      {"the picture's name is taken by a folder",
       [](World& w) { fs::create_directories(w.target() / "inside"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.arrange(w);
    w.take();
    w.expect_untouched();
  }
}

TEST(Snapshot, NeverWritesThroughALinkAtShots) {
  World w;
  const fs::path elsewhere = w.dir.path() / "elsewhere";
  fs::create_directory(elsewhere);
  // shots is a symlink to a real folder. take must neither write through it nor replace it, and it
  // must leave the day unmarked.
  fs::create_directory_symlink(elsewhere, w.shots());
  w.take();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_symlink(w.shots()));
  EXPECT_FALSE(w.record().has_value());
  EXPECT_FALSE(w.dirty());
}

TEST(Snapshot, AShotsFolderOthersCanReadIsMadePrivate) {
  World w;
  fs::create_directory(w.shots());
  // An existing folder with 0755 is tightened to 0700 and then used.
  fs::permissions(w.shots(), fs::perms(0755));
  w.take();
  EXPECT_EQ(mode_of(w.shots()), 0700u);
  EXPECT_TRUE(fs::exists(w.target()));
}

TEST(Snapshot, CapturesWithoutHoldingTheStoreLock) {
  World w;
  bool store_free = false;
  // Runs during the capture; store_free turns true only if the store lock could be taken at that
  // moment.
  w.desktop.on_capture = [&] {
    std::unique_lock probe(w.store->lock, std::try_to_lock);
    store_free = probe.owns_lock();
  };
  w.take();
  EXPECT_TRUE(store_free);
}

TEST(Snapshot, TwoCallersAtOnceCaptureOnce) {
  World w;
  std::mutex m;
  std::condition_variable cv;
  int captures = 0;
  std::promise<void> first_in_capture;
  // The first capture announces itself, then waits up to 500 ms for a second one. A second entry
  // would raise captures past 1 and fail the final count.
  w.desktop.on_capture = [&] {
    std::unique_lock lock(m);
    // A second entry wakes the first waiter and returns at once, so neither thread hangs.
    if (++captures > 1) {
      cv.notify_all();
      return;
    }
    first_in_capture.set_value();
    // Long enough for the second caller to reach the capture, were nothing
    // holding it back.
    cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return captures > 1; });
  };
  std::thread first([&] { w.take(); });
  // The second caller starts only once the first is inside its capture, so the two calls really
  // overlap.
  first_in_capture.get_future().wait();
  std::thread second([&] { w.take(); });
  first.join();
  second.join();
  EXPECT_EQ(w.desktop.captured().size(), 1u);
  EXPECT_TRUE(w.record()->shot);
  EXPECT_EQ(file_bytes(w.target()), expected_file(*w.desktop.picture));
}

TEST(Snapshot, AHeldPictureKeepsOtherCallersOffTheDayUntilKeptOrDropped) {
  World w;
  // capture_snapshot returns a held picture without writing it. While it is held, take must
  // neither capture nor mark the day.
  auto held = capture_snapshot(w.desktop, w.store, w.dir.path(), kDay);
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(fs::exists(w.target())) << "nothing is written before keep()";
  w.take();
  EXPECT_EQ(w.desktop.captured().size(), 1u) << "the day is in hand";
  w.expect_untouched();

  // Dropping the held picture releases the day, so the next take captures (count 2) and marks it.
  held.reset();
  w.take();
  EXPECT_EQ(w.desktop.captured().size(), 2u) << "a dropped picture frees the day";
  EXPECT_TRUE(w.record()->shot);

  // Kept: the day is marked and no caller captures it again.
  World kept;
  auto second = capture_snapshot(kept.desktop, kept.store, kept.dir.path(), kDay);
  ASSERT_TRUE(second.has_value());
  // keep receives the held picture as an rvalue; it writes the file and marks the day. A later
  // capture_snapshot then returns nothing and captures nothing.
  std::move(*second).keep();
  EXPECT_EQ(file_bytes(kept.target()), expected_file(*kept.desktop.picture));
  EXPECT_FALSE(capture_snapshot(kept.desktop, kept.store, kept.dir.path(), kDay).has_value());
  EXPECT_EQ(kept.desktop.captured().size(), 1u);
}

// A desktop that asks the user first (the Screenshot portal): the user took
// longer to allow it than the capture waited.
TEST(LateSnapshot, APictureAllowedLateBecomesTheDaysSnapshot) {
  World w;
  // The desktop asks first and has no picture ready, so take fails and changes nothing.
  w.desktop.can.snapshot_asks = true;
  w.desktop.picture.reset();
  w.take();
  w.expect_untouched();

  // The late picture is 1280x1024, so the expected file is its 640-wide reduction.
  const Capture late = screen_of(1280, 1024);
  w.desktop.late = late;
  keep_late_snapshot(w.desktop, w.store, w.dir.path(), kDay);
  ASSERT_TRUE(w.record().has_value());
  EXPECT_TRUE(w.record()->shot);
  EXPECT_EQ(file_bytes(w.target()), expected_file(late));

  // Later pictures never replace the day's, late or not.
  w.desktop.late = screen_of(1920, 1080);
  // The day already has its picture, so this late one is consumed but not written.
  keep_late_snapshot(w.desktop, w.store, w.dir.path(), kDay);
  EXPECT_EQ(file_bytes(w.target()), expected_file(late));
  EXPECT_FALSE(w.desktop.late.has_value()) << "handed over, and dropped";
  // Nothing waiting: nothing done.
  World quiet;
  // With no late picture waiting, keep_late_snapshot marks nothing and writes nothing.
  keep_late_snapshot(quiet.desktop, quiet.store, quiet.dir.path(), kDay);
  quiet.expect_untouched();
}

// A refusal, whether it came in time or late, is kept in the data folder:
// no question is put again where the desktop asks first, until the user asks
// for the snapshot. The year view says it once.
TEST(SnapshotRefusal, IsRememberedAndStopsTheQuestionsUntilTheUserAsks) {
  const struct {
    const char* name;
    std::function<void(World&)> refuse;
  } cases[] = {
      {"refused in time", [](World& w) { w.take(); }},
      {"refused late",
       [](World& w) { keep_late_snapshot(w.desktop, w.store, w.dir.path(), kDay); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.desktop.can.snapshot_asks = true;
    w.desktop.picture.reset();
    w.desktop.refused = true;
    // snapshot_refusal has three states: nullopt when nothing is stored, false when a refusal is
    // kept but not yet said, and true once said.
    EXPECT_EQ(snapshot_refusal(w.dir.path()), std::nullopt);
    c.refuse(w);
    EXPECT_EQ(snapshot_refusal(w.dir.path()), false) << "kept, not yet said";
    // Both refusal paths may ask the desktop a different number of times, so later counts are
    // measured from this one.
    const std::size_t asked = w.desktop.captured().size();

    w.desktop.picture = screen_of(1920, 1080);
    w.desktop.refused = false;
    w.take();
    // A kept refusal stops take before it asks, even with a picture available.
    EXPECT_EQ(w.desktop.captured().size(), asked) << "no question after a refusal";
    w.expect_untouched();

    refusal_said(w.dir.path());
    EXPECT_EQ(snapshot_refusal(w.dir.path()), true);
    w.desktop.refused = true;
    w.take();
    EXPECT_EQ(snapshot_refusal(w.dir.path()), true) << "said stays said";

    // The user asks again from the year view: the question is put, and the
    // picture allowed this time is the day's.
    w.desktop.refused = false;
    // ask_for_snapshot asks despite the refusal, clears it back to nullopt and marks the day with
    // the allowed picture.
    ask_for_snapshot(w.desktop, w.store, w.dir.path(), kDay);
    EXPECT_EQ(w.desktop.captured().size(), asked + 1);
    EXPECT_EQ(snapshot_refusal(w.dir.path()), std::nullopt);
    ASSERT_TRUE(w.record().has_value());
    EXPECT_TRUE(w.record()->shot);
  }
}

// Where nobody is asked (X11, screencopy) a note left by another session
// stops nothing, and a failed capture is no refusal.
TEST(SnapshotRefusal, MeansNothingWhereTheDesktopAsksNobody) {
  World w;
  // On a desktop that asks nobody, this refusal note does not stop the capture.
  w.dir.write("snapshot-refused", "said\n");
  w.take();
  ASSERT_TRUE(w.record().has_value());
  EXPECT_TRUE(w.record()->shot);

  World failing;
  failing.desktop.can.snapshot_asks = true;
  failing.desktop.picture.reset();
  // A failed capture with no refusal from the desktop stores nothing, so snapshot_refusal stays
  // nullopt.
  failing.take();
  EXPECT_EQ(snapshot_refusal(failing.dir.path()), std::nullopt);
}

// The year view's request on a day that has its picture still puts the
// question, and leaves the picture as it was.
TEST(SnapshotRefusal, AskingOnADayWithItsPictureKeepsThePicture) {
  World w;
  w.desktop.can.snapshot_asks = true;
  w.take();
  const auto first = file_bytes(w.target());
  w.desktop.picture = screen_of(1280, 1024);
  // The question is put again, giving a second capture, but the marked day's file keeps its first
  // bytes.
  ask_for_snapshot(w.desktop, w.store, w.dir.path(), kDay);
  EXPECT_EQ(w.desktop.captured().size(), 2u);
  EXPECT_EQ(file_bytes(w.target()), first);
}

}  // namespace
}  // namespace ostrel
