/*
 * Answers the named commands that the pages send through the script bridge, and does the restore,
 * export and picture work that the command line asks for. run_command looks the name up in the
 * kCommands table and parses the JSON arguments. It checks the one required argument and the one
 * optional string argument against the row, and refuses before any handler runs when the row needs
 * the registered state but the app has none. Handlers reach the diary through the store's lock,
 * holding it only while they read or change the store. They release it before they tell every page
 * that the days changed or call on the desktop shell.
 */
#include "app/commands.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <span>

#include "common/base64.h"
#include "diary/export.h"
#include "common/file_io.h"
#include "diary/store_files.h"
#include "common/utf8.h"
#include "app/picture.h"
#include "app/session_offers.h"
#include "app/share.h"
#include "sharing/sharing.h"
#include "patterns/patterns_text.h"
#include "app/windows.h"

namespace ostrel {

namespace {

using nlohmann::json;

constexpr std::string_view kRatingRefused = "Choose a rating between 1 and 10.";
constexpr std::string_view kSaveFailed = "Could not save your day: ";
constexpr std::string_view kDayMalformed = "Choose a real day, written as YYYY-MM-DD.";
constexpr std::string_view kDayToCome = "A day that has not come yet cannot be rated.";
constexpr std::string_view kDayTooOld = "Only days of the last ten years can be rated.";
// Used for the ten-year rule of day_refusal, while kDayTooOld spells the same limit out in words,
// so the two change together.
constexpr int kYearsBack = 10;
constexpr std::string_view kNoBackupOffered = "There is no backup to restore.";
constexpr std::string_view kDataUrlPrefix = "data:image/jpeg;base64,";
constexpr std::string_view kShotsFolder = "shots";
constexpr std::string_view kShotExtension = ".jpg";
constexpr std::string_view kExportPrefix = "ostrel-";
constexpr std::string_view kExportExtension = ".csv";
constexpr std::string_view kNoSuchYear = "There is no such year to picture.";
// A key YYYY-MM-DD is ten characters long.
constexpr std::size_t kDayKeyLength = 10;
constexpr float kLowestRating = 1.0f;
constexpr float kHighestRating = 10.0f;
constexpr float kRatingSteps = 10.0f;  // one decimal place
constexpr std::string_view kYearRefused = "Choose a year, or null for all years.";
constexpr double kLastYear = 9999;  // the widest a day key's year can be

// number_or_null: present, and a number or null.
enum class ArgType { none, number, string, number_or_null };

using Handler = CommandReply (*)(App& app, const Registered* state, const json& argument);
// option: the optional string argument, nullptr when absent or null.
using OptionHandler = CommandReply (*)(App& app, const Registered* state, const json& argument,
                                       const std::string* option);
// For a command of several arguments, which it checks itself.
using ArgsHandler = CommandReply (*)(App& app, const json& args);

// One row of the command table. A row with no argument has type none and an empty argument name.
// It is answered by run_with_args when that is set, else by run_with_option when that is set, else
// by run, so a row with an option passes nullptr for run.
struct Command {
  std::string_view name;
  std::string_view argument;  // the one named argument, if any
  ArgType type;
  // When true, run_command refuses the call while the app has no registered state, so the handler
  // may dereference state.
  bool needs_state;
  Handler run;
  std::string_view option = {};  // an optional string argument, for run_with_option
  OptionHandler run_with_option = nullptr;
  ArgsHandler run_with_args = nullptr;
};

// Adds the quotes without escaping; the JSON answers built with it wrap day keys and base64 text.
std::string in_quotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Merged with the days of this diary's other machines, where it is shared.
CommandReply days(const Registered& state) {
  return days_to_json(shown_days(state).days);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly length characters starting at from; if from_chars cannot parse them, value keeps
// its starting 0.
int number_at(std::string_view text, std::size_t from, std::size_t length) {
  int value = 0;
  std::from_chars(text.data() + from, text.data() + from + length, value);
  return value;
}

// Keys compare as text in date order, so the oldest day that may be rated is
// today's key with its year ten less.
std::optional<std::string_view> day_refusal(std::string_view day, std::string_view today) {
  // Checks the shape YYYY-MM-DD one character at a time, with hyphens at positions 4 and 7 and
  // digits elsewhere, before any number is read.
  bool shaped = day.size() == kDayKeyLength;
  for (std::size_t i = 0; shaped && i < day.size(); ++i)
    shaped = (i == 4 || i == 7) ? day[i] == '-' : is_digit(day[i]);
  if (!shaped) return kDayMalformed;
  const std::chrono::year_month_day date{
      std::chrono::year{number_at(day, 0, 4)},
      std::chrono::month{static_cast<unsigned>(number_at(day, 5, 2))},
      std::chrono::day{static_cast<unsigned>(number_at(day, 8, 2))}};
  // year_month_day::ok rejects dates such as 2025-02-30 or month 13, which pass the shape check.
  if (!date.ok()) return kDayMalformed;
  if (day > today) return kDayToCome;
  // For today 2025-03-01 the oldest key is 2015-03-01, so 2015-02-28 is too old. On 2024-02-29 the
  // bound is 2014-02-29, which is no real date but still works as text.
  const std::string oldest =
      std::to_string(number_at(today, 0, 4) - kYearsBack) + std::string(today.substr(4));
  if (day < oldest) return kDayTooOld;
  return std::nullopt;
}

CommandReply set_rating(App& app, const Registered& state, double value, const std::string* day) {
  // The rating is checked before the day, so a bad rating is the error reported when both are bad.
  const auto rating = rating_from(static_cast<float>(value));
  if (!rating) return std::unexpected(std::string(kRatingRefused));
  if (day)
    if (const auto refused = day_refusal(*day, today_key()))
      return std::unexpected(std::string(*refused));
  // Held through the save so that the revision read below belongs to this change; it is released
  // before emit_all.
  std::unique_lock lock(state.store->lock);
  Store& store = state.store->store;
  // With no day the rating goes under today's key, and get_or_insert creates the day when the
  // store has none yet.
  Day& rated = store.get_or_insert(day ? *day : today_key());
  rated.rating = *rating;
  // Between machines sharing the diary, the rating given last wins.
  rated.rated_at = now_ms();
  store.mark_dirty();
  const auto saved = store.save();
  const std::uint64_t revision = store.revision();
  lock.unlock();
  // On a failed save the rating stays set in memory, the error is returned after the lock is
  // dropped, and no days-changed event is sent.
  if (!saved) return std::unexpected(std::string(kSaveFailed) + saved.error().text);
  app.shell().emit_all(kDaysChanged, days_changed_payload(revision, today_key()));
  return std::string(kNullPayload);
}

// The desktop's names of the programs the diary holds, for the pages to show
// before their own table of names.
CommandReply app_names(App& app, const Registered& state) {
  // Keys are gathered under the lock into a set, which drops keys repeated across days, and names
  // are looked up only after the lock is released.
  std::set<std::string, std::less<>> keys;
  {
    std::lock_guard guard(state.store->lock);
    for (const auto& [day, record] : state.store->store.all_days())
      for (const auto& [key, secs] : record.apps) keys.insert(key);
  }
  json names = json::object();
  // With no ProgramNames, or no name for a key, that key is left out, so the answer may be an
  // empty object.
  if (ProgramNames* programs = app.program_names())
    for (const std::string& key : keys)
      if (auto name = programs->display_name(key)) names[key] = std::move(*name);
  // A desktop entry's name need not be valid UTF-8; the pages get it mended.
  return names.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Digits and hyphens only, so no separator or dot can reach the file name.
bool is_day_key_shaped(std::string_view day) {
  return day.size() == kDayKeyLength &&
         std::ranges::all_of(day, [](char c) { return is_digit(c) || c == '-'; });
}

// machine: whose snapshot, when not the one the merged day shows.
CommandReply shot(const Registered& state, std::string_view day, const std::string* machine) {
  // Every refusal answers null rather than an error: a key of the wrong shape, no snapshot file,
  // or a file that cannot be read.
  if (!is_day_key_shaped(day)) return std::string(kNullPayload);
  const auto file = shot_file(state, day, machine);
  if (!file) return std::string(kNullPayload);
  const auto bytes = read_file(*file);
  if (!bytes) return std::string(kNullPayload);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  // Base64 needs no escaping inside a JSON string.
  return in_quotes(std::string(kDataUrlPrefix) + base64_encode({data, bytes->size()}));
}

// Without a day, or for today, the card's own show-or-hide; another day's
// card is shown for that day.
CommandReply open_log(App& app, const std::string* day) {
  // Read once, so the comparison and the day check both use the same today.
  const std::string today = today_key();
  if (day && *day != today) {
    if (const auto refused = day_refusal(*day, today))
      return std::unexpected(std::string(*refused));
    open_log_window_for(app, *day);
  } else {
    toggle_log_window(app);
  }
  return std::string(kNullPayload);
}

// A path is bytes; the page is handed text.
json path_text(const std::optional<std::filesystem::path>& path) {
  return path ? json(valid_utf8(path->string())) : json(nullptr);
}

CommandReply diary_notice(const Store& store) {
  // Null unless the store set a diary aside; even then the backup field is null when no backup is
  // offered.
  if (!store.set_aside_as()) return std::string(kNullPayload);
  return json{{"kept", path_text(store.set_aside_as())},
              {"backup", path_text(store.offered_backup())}}
      .dump();
}

std::optional<Pause> pause_now(const App& app) {
  const auto state = app.registered();
  // Null when the app is not registered or holds no pause.
  if (!state || !state->pause) return std::nullopt;
  return state->pause->at(WallClock::now());
}

// What reaches an export is also on disk, as far as a save can make it so.
DayMap saved_days(const Registered& state) {
  {
    std::lock_guard guard(state.store->lock);
    // The save runs under the lock, and the export is built afterwards from shown_days, the merged
    // days, without the lock.
    state.store->store.save_quietly();
  }
  return shown_days(state).days;
}

// The CSV that `ostrel --export` writes, to where the desktop's save dialog
// says; a cancelled dialog answers null and writes nothing.
CommandReply export_days(App& app, const Registered& state) {
  // Offers ostrel-YYYY-MM-DD.csv, named with today's key, as the default file name.
  const auto file = app.shell().choose_save_file(std::string(kExportPrefix) + today_key() +
                                                 std::string(kExportExtension));
  if (!file) return std::string(kNullPayload);
  if (auto written = write_export(*file, days_csv(saved_days(state))); !written)
    return std::unexpected(valid_utf8(written.error()));
  return json{{"file", path_text(file)}}.dump();
}

// A copy of this machine's store only, taken under the lock, unlike the merged days of shown_days.
DayMap days_now(const Registered& state) {
  std::lock_guard guard(state.store->lock);
  return state.store->store.all_days();
}

std::expected<std::string, std::string> picture_of(App& app, const Registered& state, int year) {
  return app.shell().render_year_picture(picture_json(days_now(state), year, today_key()));
}

// The year shown as a PNG, to where the desktop's save dialog says; a
// cancelled dialog answers null and draws nothing.
CommandReply save_picture(App& app, const Registered& state, double year) {
  // The year must be a whole number inside the picture years, and it is checked before the dialog
  // opens; 2024.5 is refused.
  if (year != std::floor(year) || year < kFirstPictureYear || year > kLastPictureYear)
    return std::unexpected(std::string(kNoSuchYear));
  const int shown = static_cast<int>(year);
  // Dialog, then rendering, then writing: a cancelled dialog renders nothing, and a failed
  // rendering writes no file.
  const auto file = app.shell().choose_save_file(picture_file_name(shown));
  if (!file) return std::string(kNullPayload);
  const auto png = picture_of(app, state, shown);
  if (!png) return std::unexpected(valid_utf8(png.error()));
  if (auto written = write_export(*file, *png); !written)
    return std::unexpected(valid_utf8(written.error()));
  return json{{"file", path_text(file)}}.dump();
}

CommandReply restore_offered(App& app, const Registered& state) {
  std::optional<std::filesystem::path> offered;
  {
    // Only the path is read under the lock; restore_diary takes the same lock itself, so the lock
    // is released first.
    std::lock_guard guard(state.store->lock);
    offered = state.store->store.offered_backup();
  }
  if (!offered) return std::unexpected(std::string(kNoBackupOffered));
  auto done = restore_diary(app, *offered);
  if (!done) return std::unexpected(valid_utf8(done.error()));
  return json(valid_utf8(*done)).dump();
}

// The patterns of one year's rated days, or of all years' when `year` is
// null, with the desktop's names of the programs they name.
CommandReply patterns(App& app, const Registered& state, const json& year) {
  // Stays empty for a null year, which asks for all years.
  std::optional<int> span;
  if (!year.is_null()) {
    const double asked = year.get<double>();
    // Written so that a NaN fails as well; only whole numbers from 1 to 9999 pass, and 2024.0
    // becomes 2024.
    if (!(asked >= 1 && asked <= kLastYear) || asked != std::floor(asked))
      return std::unexpected(std::string(kYearRefused));
    span = static_cast<int>(asked);
  }
  DayMap copy;
  {
    std::lock_guard guard(state.store->lock);
    // The days are copied under the lock so that find_patterns runs without holding it.
    copy = state.store->store.all_days();
  }
  ProgramNames* names = app.program_names();
  // The lookup captures names, which may be null, and then no key gets a desktop name.
  return patterns_json(find_patterns(copy, span), [names](std::string_view key) {
    return names ? names->display_name(key) : std::nullopt;
  });
}

// Searched by name one row at a time. Each row gives its argument, the argument's type, whether it
// needs state, and its handler.
constexpr std::array kCommands{
    Command{"days", "", ArgType::none, true,
            [](App&, const Registered* state, const json&) { return days(*state); }},
    Command{"set_rating", "value", ArgType::number, true, nullptr, "day",
            [](App& app, const Registered* state, const json& value, const std::string* day) {
              // run_command has already checked that value is a number and that day, when given,
              // is a string.
              return set_rating(app, *state, value.get<double>(), day);
            }},
    Command{"shot", "day", ArgType::string, true, nullptr, "machine",
            [](App&, const Registered* state, const json& day, const std::string* machine) {
              return shot(*state, day.get_ref<const std::string&>(), machine);
            }},
    Command{"open_log", "", ArgType::none, false, nullptr, "day",
            [](App& app, const Registered*, const json&, const std::string* day) {
              return open_log(app, day);
            }},
    Command{"close_log", "", ArgType::none, false,
            [](App& app, const Registered*, const json&) -> CommandReply {
              hide_log_window(app.shell());
              return std::string(kNullPayload);
            }},
    Command{"app_names", "", ArgType::none, true,
            [](App& app, const Registered* state, const json&) { return app_names(app, *state); }},
    Command{"diary_notice", "", ArgType::none, true,
            [](App&, const Registered* state, const json&) -> CommandReply {
              std::lock_guard guard(state->store->lock);
              return diary_notice(state->store->store);
            }},
    Command{"restore_backup", "", ArgType::none, true,
            [](App& app, const Registered* state, const json&) -> CommandReply {
              return restore_offered(app, *state);
            }},
    Command{"dismiss_diary_notice", "", ArgType::none, true,
            [](App&, const Registered* state, const json&) -> CommandReply {
              std::lock_guard guard(state->store->lock);
              state->store->store.dismiss_set_aside();
              return std::string(kNullPayload);
            }},
    // The pages take today from here, so the day their card names is the day
    // its rating is stored under, whatever zone the web engine holds.
    Command{"today", "", ArgType::none, false,
            [](App&, const Registered*, const json&) -> CommandReply {
              return in_quotes(today_key());
            }},
    Command{"session_facts", "", ArgType::none, false,
            [](App& app, const Registered*, const json&) { return session_facts_answer(app); }},
    Command{"dismiss_session_facts", "", ArgType::none, false,
            [](App& app, const Registered*, const json&) -> CommandReply {
              dismiss_session_facts(app);
              return std::string(kNullPayload);
            }},
    Command{"count_programs", "", ArgType::none, false,
            [](App& app, const Registered*, const json&) { return count_programs(app); }},
    Command{"allow_snapshot", "", ArgType::none, true,
            [](App& app, const Registered*, const json&) { return allow_snapshot(app); }},
    Command{
        "export_days", "", ArgType::none, true,
        [](App& app, const Registered* state, const json&) { return export_days(app, *state); }},
    Command{"save_picture", "year", ArgType::number, true,
            [](App& app, const Registered* state, const json& year) {
              return save_picture(app, *state, year.get<double>());
            }},
    Command{"pause", "", ArgType::none, false,
            [](App& app, const Registered*, const json&) -> CommandReply {
              return pause_payload(pause_now(app));
            }},
    Command{"shortcut_hint", "", ArgType::none, false,
            [](App& app, const Registered*, const json&) -> CommandReply {
              const auto hint = app.shortcut_hint();
              return hint ? json(*hint).dump() : std::string(kNullPayload);
            }},
    Command{"machines", "", ArgType::none, true,
            [](App& app, const Registered*, const json&) { return machines_reply(app); }},
    Command{"set_sharing", "", ArgType::none, true, nullptr, {}, nullptr,
            [](App& app, const json& args) { return set_sharing(app, args); }},
    Command{"day_machines", "day", ArgType::string, true,
            [](App&, const Registered* state, const json& day) {
              return day_machines_reply(*state, day.get_ref<const std::string&>());
            }},
    Command{"patterns", "year", ArgType::number_or_null, true,
            [](App& app, const Registered* state, const json& year) {
              return patterns(app, *state, year);
            }},
};

// Never called with ArgType::none; any type other than the two number kinds is checked as a
// string.
bool has_type(const json& value, ArgType type) {
  if (type == ArgType::number_or_null) return value.is_number() || value.is_null();
  return type == ArgType::number ? value.is_number() : value.is_string();
}

std::string_view type_name(ArgType type) {
  if (type == ArgType::number_or_null) return "a number or null";
  return type == ArgType::number ? "a number" : "a string";
}

std::string mistyped(std::string_view name, std::string_view argument, ArgType type) {
  return "The argument " + in_quotes(argument) + " of " + in_quotes(name) + " must be " +
         std::string(type_name(type)) + ".";
}

}  // namespace

// until is the pause's end as a count of milliseconds since its clock's epoch.
std::string pause_payload(const std::optional<Pause>& pause) {
  if (!pause) return std::string(kNullPayload);
  const auto until =
      std::chrono::duration_cast<std::chrono::milliseconds>(pause->until.time_since_epoch());
  return json{{"until", until.count()}, {"text", pause->describe()}}.dump();
}

// The result of emit_all is discarded.
void emit_pause_changed(App& app) {
  (void)app.shell().emit_all(kPauseChanged, pause_payload(pause_now(app)));
}

// Non-finite values are refused; others are clamped and then rounded to tenths. So 0 becomes 1, 12
// becomes 10, and 7.25 becomes 72.5, then 73, then 7.3.
std::optional<float> rating_from(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  const float clamped = std::clamp(value, kLowestRating, kHighestRating);
  return std::round(clamped * kRatingSteps) / kRatingSteps;
}

std::expected<std::string, std::string> restore_diary(App& app, const std::filesystem::path& file) {
  const auto state = app.registered();
  if (!state) return std::unexpected(std::string(kNotReady));
  // The backup is read before the lock is taken, so a file that cannot be read leaves the store
  // untouched.
  const auto backup = read_day_map(system_files(), file);
  if (!backup) return std::unexpected(unreadable_text(file, backup.error()));
  std::unique_lock lock(state->store->lock);
  const auto saved = state->store->store.restore(*backup);
  const std::uint64_t revision = state->store->store.revision();
  lock.unlock();
  // The pages are told of the restore even when the save failed; the failure is returned
  // afterwards.
  app.shell().emit_all(kDaysChanged, days_changed_payload(revision, today_key()));
  if (!saved) return std::unexpected(unsaved_text(file, saved.error()));
  // The success text carries the number of days the backup held.
  return restored_text(file, backup->size());
}

std::expected<std::string, std::string> export_diary(App& app, std::string_view file) {
  // The format is checked first, so a name with no known format is refused even before the app is
  // registered.
  const auto format = export_format(file);
  if (!format) return std::unexpected(format.error());
  const auto state = app.registered();
  if (!state) return std::unexpected(std::string(kNotReady));
  // Built from saved_days, which saves first and returns the merged days.
  return export_text(saved_days(*state), *format);
}

std::expected<std::string, std::string> year_picture(App& app, int year) {
  const auto state = app.registered();
  if (!state) return std::unexpected(std::string(kNotReady));
  return picture_of(app, *state, year);
}

CommandReply run_command(App& app, std::string_view name, std::string_view args_json) {
  const auto command = std::ranges::find(kCommands, name, &Command::name);
  if (command == kCommands.end())
    return std::unexpected("Ostrel has no command called " + in_quotes(name) + ".");

  // Parsed without exceptions. Malformed text yields a discarded value, which is not an object, so
  // it is refused like any other non-object.
  const json args = json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  if (!args.is_object())
    return std::unexpected("The arguments of " + in_quotes(name) + " are not a JSON object.");

  // A shared null handed to handlers that take no argument, so argument never points nowhere.
  static const json kNoArgument;
  const json* argument = &kNoArgument;
  if (command->type != ArgType::none) {
    const auto found = args.find(command->argument);
    if (found == args.end())
      return std::unexpected(in_quotes(name) + " needs the argument " +
                             in_quotes(command->argument) + ".");
    if (!has_type(*found, command->type))
      return std::unexpected(mistyped(name, command->argument, command->type));
    // argument and option point into args, which lives until the handler returns.
    argument = &*found;
  }

  // An optional argument given as null counts as not given.
  const std::string* option = nullptr;
  if (!command->option.empty()) {
    const auto found = args.find(command->option);
    if (found != args.end() && !found->is_null()) {
      if (!found->is_string())
        return std::unexpected(mistyped(name, command->option, ArgType::string));
      option = &found->get_ref<const std::string&>();
    }
  }

  const auto state = app.registered();
  // Commands that need no state get a null state pointer when the app is not registered.
  if (command->needs_state && !state) return std::unexpected(std::string(kNotReady));
  const Registered* registered = state ? &*state : nullptr;
  // run_with_args gets the whole object, and its row declares no argument or option, so the checks
  // above leave it to the handler.
  if (command->run_with_args) return command->run_with_args(app, args);
  if (command->run_with_option) return command->run_with_option(app, registered, *argument, option);
  return command->run(app, registered, *argument);
}

}  // namespace ostrel
