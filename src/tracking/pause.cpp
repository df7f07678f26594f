#include "tracking/pause.h"

#include <cerrno>
#include <charconv>
#include <ctime>
#include <system_error>

#include "common/file_io.h"

namespace ostrel {

namespace {

constexpr std::string_view kFileName = "pause";
constexpr std::string_view kTomorrowWord = "tomorrow";
constexpr std::string_view kTimeWord = "time";

std::tm local_tm(WallClock::time_point at) {
  const std::time_t t = WallClock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&t, &local);
  return local;
}

WallClock::time_point next_local_midnight(WallClock::time_point now) {
  std::tm day = local_tm(now);
  day.tm_mday += 1;
  day.tm_hour = 0;
  day.tm_min = 0;
  day.tm_sec = 0;
  // The zone's rules decide whether the new day begins in summer time.
  day.tm_isdst = -1;
  return WallClock::from_time_t(std::mktime(&day));
}

// "<seconds since the epoch> tomorrow|time", one line.
std::optional<Pause> parse(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  long long secs = 0;
  const char* first = text.data();
  const char* last = text.data() + space;
  const auto [end, error] = std::from_chars(first, last, secs);
  if (error != std::errc() || end != last) return std::nullopt;
  const std::string_view word = text.substr(space + 1);
  if (word != kTomorrowWord && word != kTimeWord) return std::nullopt;
  return Pause{WallClock::time_point(std::chrono::seconds(secs)), word == kTomorrowWord};
}

}  // namespace

Pause Pause::starting(PauseLength length, WallClock::time_point now) {
  using std::chrono::minutes;
  switch (length) {
    case PauseLength::half_hour:
      return {now + minutes(30), false};
    case PauseLength::hour:
      return {now + minutes(60), false};
    case PauseLength::until_tomorrow:
      break;
  }
  return {next_local_midnight(now), true};
}

std::string Pause::describe() const {
  if (until_tomorrow) return "Paused until " + std::string(kTomorrowWord);
  const std::tm local = local_tm(until);
  char hhmm[8] = {};
  std::strftime(hhmm, sizeof hhmm, "%H:%M", &local);
  return "Paused until " + std::string(hhmm);
}

std::filesystem::path pause_file(const std::filesystem::path& data_dir) {
  return data_dir / kFileName;
}

std::optional<Pause> read_pause(const std::filesystem::path& data_dir, WallClock::time_point now) {
  const auto text = read_file(pause_file(data_dir));
  if (!text) return std::nullopt;
  auto pause = parse(*text);
  if (!pause || !pause->holds_at(now)) return std::nullopt;
  return pause;
}

std::expected<void, int> write_pause(const std::filesystem::path& data_dir,
                                     const std::optional<Pause>& pause) {
  const auto file = pause_file(data_dir);
  if (!pause) {
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error) return std::unexpected(error.value());
    return {};
  }
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(pause->until.time_since_epoch()).count();
  const std::string_view word = pause->until_tomorrow ? kTomorrowWord : kTimeWord;
  return replace_file(file, std::to_string(secs) + ' ' + std::string(word) + '\n');
}

PauseState::PauseState(std::filesystem::path data_dir, WallClock::time_point now)
    : data_dir_(std::move(data_dir)), pause_(read_pause(data_dir_, now)) {}

std::optional<Pause> PauseState::at(WallClock::time_point now) {
  std::lock_guard hold(mutex_);
  if (pause_ && !pause_->holds_at(now)) {
    pause_.reset();
    // Unread once over; removed only so as not to linger.
    (void)write_pause(data_dir_, std::nullopt);
  }
  return pause_;
}

std::expected<void, int> PauseState::set(std::optional<Pause> pause) {
  std::lock_guard hold(mutex_);
  pause_ = pause;
  return write_pause(data_dir_, pause);
}

}  // namespace ostrel
