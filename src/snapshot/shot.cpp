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
// The user's refusal of the desktop's question whether Ostrel may take
// pictures, kept in the data directory so that it is not asked again after a
// restart; it holds "said" once the year view has told the user.
constexpr std::string_view kRefusalFile = "snapshot-refused";
constexpr std::string_view kRefusalSaid = "said\n";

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

std::filesystem::path refusal_path(const std::filesystem::path& data_dir) {
  return data_dir / kRefusalFile;
}

void forget_snapshot_refusal(const std::filesystem::path& data_dir) {
  std::error_code ignored;
  std::filesystem::remove(refusal_path(data_dir), ignored);
}

// Where the desktop asks the user first, a refusal stands until the user asks
// for the snapshot again; elsewhere nobody was asked and nothing stands.
bool refusal_stands(Desktop& desktop, const std::filesystem::path& data_dir) {
  return desktop.abilities().snapshot_asks && snapshot_refusal(data_dir).has_value();
}

// Kept the first time the desktop reports it, so that what the year view
// said of it stays said.
void note_refusal(Desktop& desktop, const std::filesystem::path& data_dir) {
  if (desktop.capture_refused() && !snapshot_refusal(data_dir))
    (void)replace_file(refusal_path(data_dir), "");
}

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

std::optional<HeldShot> HeldShot::hold(const StoreHandle& store,
                                       const std::filesystem::path& data_dir,
                                       const std::string& day) {
  if (has_shot(store, day) || !take_in_hand(day)) return std::nullopt;
  HeldShot held(std::make_unique<Parts>(Parts{store, day, {}, {}}));
  // Another caller may have written the picture just before this one took
  // the day in hand.
  if (has_shot(store, day)) return std::nullopt;
  const std::filesystem::path folder = data_dir / kShotsFolder;
  // A link or someone else's folder there is refused: the picture would land
  // outside the data directory.
  if (!prepare_private_subdir(folder)) return std::nullopt;
  held.parts_->target = folder / (day + std::string(kShotExtension));
  return held;
}

std::optional<HeldShot> capture_snapshot(Desktop& desktop, const StoreHandle& store,
                                         const std::filesystem::path& data_dir,
                                         const std::string& day) {
  if (has_shot(store, day) || refusal_stands(desktop, data_dir)) return std::nullopt;
  auto held = HeldShot::hold(store, data_dir, day);
  if (!held) return std::nullopt;
  auto jpeg = picture_of_screen(desktop);
  if (!jpeg) {
    note_refusal(desktop, data_dir);
    return std::nullopt;
  }
  held->parts_->jpeg = std::move(*jpeg);
  return held;
}

void keep_late_snapshot(Desktop& desktop, const StoreHandle& store,
                        const std::filesystem::path& data_dir, const std::string& day) {
  const std::optional<Capture> late = desktop.late_capture();
  note_refusal(desktop, data_dir);
  if (!late) return;
  auto held = HeldShot::hold(store, data_dir, day);
  if (!held) return;
  // Whole in memory already, so reduced whole too.
  const auto reduced = reduce_to_width(*late, kShotWidth);
  auto jpeg = reduced ? encode_jpeg(*reduced) : std::nullopt;
  if (!jpeg) return;
  held->parts_->jpeg = std::move(*jpeg);
  std::move(*held).keep();
}

void ask_for_snapshot(Desktop& desktop, const StoreHandle& store,
                      const std::filesystem::path& data_dir, const std::string& day) {
  forget_snapshot_refusal(data_dir);
  if (auto held = capture_snapshot(desktop, store, data_dir, day)) {
    std::move(*held).keep();
    return;
  }
  // A day that has its picture still asks: the question is the point, and
  // the picture goes unused. Any other failure has asked already.
  if (!has_shot(store, day)) return;
  (void)desktop.capture(desktop.foreground_monitor().value_or(kFallbackRect));
  note_refusal(desktop, data_dir);
}

std::optional<bool> snapshot_refusal(const std::filesystem::path& data_dir) {
  const auto text = read_file(refusal_path(data_dir));
  if (!text) return std::nullopt;
  return *text == kRefusalSaid;
}

void refusal_said(const std::filesystem::path& data_dir) {
  if (snapshot_refusal(data_dir)) (void)replace_file(refusal_path(data_dir), kRefusalSaid);
}

void take_snapshot(Desktop& desktop, const StoreHandle& store,
                   const std::filesystem::path& data_dir, const std::string& day) {
  if (auto held = capture_snapshot(desktop, store, data_dir, day)) std::move(*held).keep();
}

}  // namespace ostrel
