// A stretch of time in which Ostrel counts nothing and takes no snapshot,
// chosen from the tray and kept in a small file of the data folder so that
// it outlasts a restart.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel {

using WallClock = std::chrono::system_clock;

enum class PauseLength { half_hour, hour, until_tomorrow };

struct Pause {
  WallClock::time_point until;
  bool until_tomorrow = false;  // named by the day rather than the hour

  // The pause of that length chosen at `now`; "until tomorrow" ends at the
  // next local midnight.
  static Pause starting(PauseLength length, WallClock::time_point now);

  bool holds_at(WallClock::time_point now) const { return now < until; }

  // "Paused until 14:05" in local time, or "Paused until tomorrow".
  std::string describe() const;

  bool operator==(const Pause&) const = default;
};

// The file in the data folder that keeps the pause.
std::filesystem::path pause_file(const std::filesystem::path& data_dir);

// The pause kept in the data folder when it still holds at `now`; nothing
// when there is none, it is over, or the file does not read as one.
std::optional<Pause> read_pause(const std::filesystem::path& data_dir, WallClock::time_point now);

// Keeps the pause privately (0600), or forgets it when there is none; the
// errno of a failure.
std::expected<void, int> write_pause(const std::filesystem::path& data_dir,
                                     const std::optional<Pause>& pause);

// The pause that the tray sets and the sampler and the card consult, from
// any thread. It starts with the pause kept in the data folder.
class PauseState {
 public:
  PauseState(std::filesystem::path data_dir, WallClock::time_point now);

  // The pause when it holds at `now`; one that is over is forgotten.
  std::optional<Pause> at(WallClock::time_point now);

  // Starts a pause, or ends it with nothing; kept in the data folder as well.
  // The errno when the file could not follow: the pause holds all the same
  // until this process ends.
  std::expected<void, int> set(std::optional<Pause> pause);

 private:
  std::filesystem::path data_dir_;
  std::mutex mutex_;
  std::optional<Pause> pause_;
};

}  // namespace ostrel
