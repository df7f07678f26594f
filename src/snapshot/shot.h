// The daily snapshot: one reduced picture of the screen per day.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop.h"
#include "diary/store.h"

namespace ostrel {

// A day's picture of the screen, reduced and encoded, not yet written. While one
// exists no other picture of that day is taken; dropped unkept, it leaves the
// day without one.
class HeldShot {
 public:
  HeldShot(HeldShot&&) noexcept;
  HeldShot& operator=(HeldShot&&) = delete;
  ~HeldShot();

  // Writes shots/{day}.jpg and marks the day's `shot`; every failure is quiet
  // and leaves the day unmarked.
  void keep() &&;

 private:
  struct Parts;
  explicit HeldShot(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;

  friend std::optional<HeldShot> capture_snapshot(Desktop&, const StoreHandle&,
                                                  const std::filesystem::path&, const std::string&);
};

// Captures the monitor of the foreground window, reduces it to 640 pixels
// across and encodes it, asking the desktop nothing when the day already has its picture or
// another caller is taking it; nullopt then, and on every failure. The
// writing is left to keep(), so that a caller the user waits for can do it
// after showing what the user asked for.
std::optional<HeldShot> capture_snapshot(Desktop& desktop, const StoreHandle& store,
                                         const std::filesystem::path& data_dir,
                                         const std::string& day);

// capture_snapshot and keep in one step.
void take_snapshot(Desktop& desktop, const StoreHandle& store,
                   const std::filesystem::path& data_dir, const std::string& day);

}  // namespace ostrel
