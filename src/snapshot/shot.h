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

  // The day in hand, with the file its picture goes to; nullopt when the day
  // has its picture, another caller holds it, or the folder cannot be had.
  static std::optional<HeldShot> hold(const StoreHandle& store,
                                      const std::filesystem::path& data_dir,
                                      const std::string& day);

  friend std::optional<HeldShot> capture_snapshot(Desktop&, const StoreHandle&,
                                                  const std::filesystem::path&, const std::string&);
  friend void keep_late_snapshot(Desktop&, const StoreHandle&, const std::filesystem::path&,
                                 const std::string&);
};

// Captures the monitor of the foreground window, reduces it to 640 pixels
// across and encodes it, asking the desktop nothing when the day already has its picture,
// another caller is taking it, or the user refused the desktop's question whether Ostrel
// may take pictures; nullopt then, and on every failure, a refusal being noted. The
// writing is left to keep(), so that a caller the user waits for can do it
// after showing what the user asked for.
std::optional<HeldShot> capture_snapshot(Desktop& desktop, const StoreHandle& store,
                                         const std::filesystem::path& data_dir,
                                         const std::string& day);

// capture_snapshot and keep in one step.
void take_snapshot(Desktop& desktop, const StoreHandle& store,
                   const std::filesystem::path& data_dir, const std::string& day);

// Keeps as the day's picture one the desktop handed over late (the user
// allowed it after a capture gave up waiting), unless the day has one, and
// notes a refusal that came late.
void keep_late_snapshot(Desktop& desktop, const StoreHandle& store,
                        const std::filesystem::path& data_dir, const std::string& day);

// Asks the desktop for a picture of `day` where the user asked for the
// snapshot, a refusal of theirs withdrawn: kept as the day's when it has
// none, else only the question is put; a new refusal is noted.
void ask_for_snapshot(Desktop& desktop, const StoreHandle& store,
                      const std::filesystem::path& data_dir, const std::string& day);

// The user's refusal as the data directory keeps it: nullopt when there is
// none, else whether the year view has said it.
std::optional<bool> snapshot_refusal(const std::filesystem::path& data_dir);
void refusal_said(const std::filesystem::path& data_dir);

}  // namespace ostrel
