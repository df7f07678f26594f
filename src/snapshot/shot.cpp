#include "snapshot/shot.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/private_dir.h"
#include "common/file_io.h"
#include "snapshot/jpeg.h"

namespace ostrel {
namespace {

constexpr std::uint32_t kShotWidth = 640;
// Where the picture comes from when the monitors cannot be queried.
constexpr ScreenRect kFallbackRect{0, 0, 1920, 1080};
constexpr std::string_view kShotsFolder = "shots";
constexpr std::string_view kShotExtension = ".jpg";

// The sampler and the quick-log window may ask for the same day's picture at
// the same moment; only the first takes it, and the day stays in hand from
// before its capture until its picture is written or dropped.
std::mutex hand_lock;
std::set<std::string> days_in_hand;

bool take_in_hand(const std::string& day) {
  std::lock_guard guard(hand_lock);
  return days_in_hand.insert(day).second;
}

void let_go(const std::string& day) {
  std::lock_guard guard(hand_lock);
  days_in_hand.erase(day);
}

bool has_shot(const StoreHandle& store, const std::string& day) {
  std::lock_guard guard(store->lock);
  const Day* record = store->store.get(day);
  return record != nullptr && record->shot;
}

void mark_shot(const StoreHandle& store, const std::string& day) {
  std::lock_guard guard(store->lock);
  store->store.get_or_insert(day).shot = true;
  store->store.mark_dirty();
}

using JpegBytes = std::vector<std::uint8_t>;

std::optional<JpegBytes> picture_of_screen(Desktop& desktop) {
  const ScreenRect rect = desktop.foreground_monitor().value_or(kFallbackRect);
  const std::int64_t width = std::int64_t{rect.right} - rect.left;
  const std::int64_t height = std::int64_t{rect.bottom} - rect.top;
  if (width <= 0 || height <= 0) return std::nullopt;
  // Each band is reduced as it arrives and each reduced row encoded as it is
  // made, so neither picture is ever whole in memory: only the desktop's
  // band, the rows the filter still needs and the file's bytes, none of them
  // kept from one day to the next. The picture has the size the desktop
  // gives, which may differ from the rectangle's where its pixels are not the
  // screen's coordinates.
  std::optional<ReducedJpeg> jpeg;
  const bool captured = desktop.capture_bands(rect, [&](const CaptureBand& band) {
    if (!jpeg) jpeg.emplace(band.width, band.height, kShotWidth);
    (void)jpeg->take(band);
  });
  if (!captured || !jpeg) return std::nullopt;
  return std::move(*jpeg).finish();
}

}  // namespace

struct HeldShot::Parts {
  StoreHandle store;
  std::string day;
  std::filesystem::path target;
  JpegBytes jpeg;
};

HeldShot::HeldShot(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
HeldShot::HeldShot(HeldShot&&) noexcept = default;

HeldShot::~HeldShot() {
  if (parts_) let_go(parts_->day);
}

void HeldShot::keep() && {
  const std::unique_ptr<Parts> parts = std::move(parts_);
  const JpegBytes& jpeg = parts->jpeg;
  // Written through a temporary file and renamed, so that a crash never
  // leaves half a picture that the page would later be handed.
  if (replace_file(parts->target, {reinterpret_cast<const char*>(jpeg.data()), jpeg.size()})) {
    mark_shot(parts->store, parts->day);
  }
  // Marked before it leaves the hand, so that no caller finds the day with
  // neither.
  let_go(parts->day);
}

std::optional<HeldShot> capture_snapshot(Desktop& desktop, const StoreHandle& store,
                                         const std::filesystem::path& data_dir,
                                         const std::string& day) {
  if (has_shot(store, day) || !take_in_hand(day)) return std::nullopt;
  auto parts = std::make_unique<HeldShot::Parts>(HeldShot::Parts{store, day, {}, {}});
  HeldShot held(std::move(parts));
  // Another caller may have written the picture just before this one took
  // the day in hand.
  if (has_shot(store, day)) return std::nullopt;
  const std::filesystem::path folder = data_dir / kShotsFolder;
  // A link or someone else's folder there is refused: the picture would land
  // outside the data directory.
  if (!prepare_private_subdir(folder)) return std::nullopt;
  held.parts_->target = folder / (day + std::string(kShotExtension));
  auto jpeg = picture_of_screen(desktop);
  if (!jpeg) return std::nullopt;
  held.parts_->jpeg = std::move(*jpeg);
  return held;
}

void take_snapshot(Desktop& desktop, const StoreHandle& store,
                   const std::filesystem::path& data_dir, const std::string& day) {
  if (auto held = capture_snapshot(desktop, store, data_dir, day)) std::move(*held).keep();
}

}  // namespace ostrel
