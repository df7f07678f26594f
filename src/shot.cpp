#include "shot.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "data_dir.h"
#include "file_io.h"
#include "shot_image.h"

namespace ostrel {
namespace {

constexpr std::uint32_t kShotWidth = 640;
// Where the picture comes from when the monitors cannot be queried.
constexpr ScreenRect kFallbackRect{0, 0, 1920, 1080};
constexpr std::string_view kShotsFolder = "shots";
constexpr std::string_view kShotExtension = ".jpg";

// The sampler and the quick-log window may ask for the same day's picture at
// the same moment; this lets only one of them capture and write it. It is
// held across the capture, which the store lock never is.
std::mutex snapshot_lock;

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

std::optional<std::vector<std::uint8_t>> picture_of_screen(Desktop& desktop) {
  const ScreenRect rect = desktop.foreground_monitor().value_or(kFallbackRect);
  const std::int64_t width = std::int64_t{rect.right} - rect.left;
  const std::int64_t height = std::int64_t{rect.bottom} - rect.top;
  if (width <= 0 || height <= 0) return std::nullopt;
  // Each band is reduced as it arrives, so the full-size picture is never
  // held: only the desktop's band and the rows the filter still needs. The
  // picture has the size the desktop gives, which may differ from the
  // rectangle's where its pixels are not the screen's coordinates.
  std::optional<Reduction> reduction;
  const bool captured = desktop.capture_bands(rect, [&](const CaptureBand& band) {
    if (!reduction) reduction.emplace(band.width, band.height, kShotWidth);
    (void)reduction->take(band);
  });
  if (!captured || !reduction) return std::nullopt;
  const std::optional<RgbImage> reduced = std::move(*reduction).finish();
  if (!reduced) return std::nullopt;
  return encode_jpeg(*reduced);
}

}  // namespace

void take_snapshot(Desktop& desktop, const StoreHandle& store,
                   const std::filesystem::path& data_dir, const std::string& day) {
  if (has_shot(store, day)) return;
  std::lock_guard serial(snapshot_lock);
  // Another caller may have taken the picture while this one waited.
  if (has_shot(store, day)) return;

  const std::filesystem::path folder = data_dir / kShotsFolder;
  // A link or someone else's folder there is refused: the picture would land
  // outside the data directory.
  if (!prepare_private_subdir(folder)) return;
  const std::filesystem::path target = folder / (day + std::string(kShotExtension));

  const auto jpeg = picture_of_screen(desktop);
  if (!jpeg) return;
  // Written through a temporary file and renamed, so that a crash never
  // leaves half a picture that the page would later be handed.
  const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  if (!replace_file(target, bytes)) return;
  mark_shot(store, day);
}

}  // namespace ostrel
