/*
 * Connects the diary store to the shared folder: it starts sharing at setup, rereads the other
 * machines' diaries, adopts their later ratings, and builds the JSON replies the pages ask for
 * about the machines, one day per machine, and whose snapshot to show. Reads and changes of the
 * Sharing object and the store happen under the store's lock, while folder watching and telling
 * the pages happen after it is released. It also serves the command line: changing the share in
 * the running Ostrel or, with none running, in the data folder's settings, and merging the other
 * machines' days for an export.
 */
#include "app/share.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "diary/export.h"
#include "diary/store_files.h"
#include "sharing/folder_watch.h"
#include "sharing/sharing.h"

namespace ostrel {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kFolderNotText = "The argument \"folder\" of \"set_sharing\" must be a string or null.";
constexpr std::string_view kNameNotText = "The argument \"name\" of \"set_sharing\" must be a string.";
constexpr std::string_view kShotsNotBool =
    "The argument \"share_shots\" of \"set_sharing\" must be true or false.";
constexpr std::string_view kNoFolderArgument = "\"set_sharing\" needs the argument \"folder\".";
constexpr const char* kShotsFolder = "shots";
constexpr const char* kShotExtension = ".jpg";

// An absent value becomes JSON null, so the page finds the key either way.
json text_or_null(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json time_or_null(std::optional<std::uint64_t> ms) {
  return ms ? json(*ms) : json(nullptr);
}

// Under the store lock: this machine's own record of the day, as a diary
// of that one day, for the per-machine views.
MachineDiary own_day(const Registered& state, std::string_view day) {
  // Its caller holds the store lock; the diary's id and name are this machine's own, as the
  // Sharing object gives them.
  MachineDiary mine;
  mine.id = state.sharing->settings().machine_id;
  mine.name = state.sharing->name();
  // A day with no record leaves the diary without days; the shot set holds the day only when its
  // record says a snapshot was taken.
  if (const Day* record = state.store->store.get(std::string(day))) {
    mine.days.emplace(std::string(day), *record);
    if (record->shot) mine.shots.insert(std::string(day));
  }
  return mine;
}

// The shared pointers keep the other machines' reads alive, so the raw pointers all() hands out
// stay valid as long as the view; this machine always comes first.
struct DayView {
  MachineDiary mine;
  std::vector<std::shared_ptr<const MachineRead>> others;
  std::vector<const MachineDiary*> all() const {
    std::vector<const MachineDiary*> machines{&mine};
    for (const auto& other : others) machines.push_back(&other->diary);
    return machines;
  }
};

// This machine's day and the list of the others' reads are taken under one lock, so both come from
// the same moment; the view is then used without the lock.
DayView day_view(const Registered& state, std::string_view day) {
  std::lock_guard guard(state.store->lock);
  return {own_day(state, day), state.sharing->others()};
}

// A missing name or share_shots keeps the current setting, and the folder goes to Sharing::change
// as given, nullopt included. The change, and writing this machine's whole diary into the new
// folder, happen under the store lock.
std::expected<std::string, std::string> apply_settings(App& app, std::optional<fs::path> folder,
                                                       std::optional<std::string> name,
                                                       std::optional<bool> share_shots) {
  const auto state = app.registered();
  if (!state || !state->sharing) return std::unexpected(std::string(kNotReady));
  std::optional<fs::path> watch_folder;
  std::string id;
  {
    std::lock_guard guard(state->store->lock);
    Sharing& sharing = *state->sharing;
    auto changed = sharing.change(std::move(folder), name.value_or(sharing.settings().name),
                                  share_shots.value_or(sharing.settings().share_shots));
    if (!changed) return std::unexpected(changed.error());
    // The whole diary is written now, so the other machines see this one without waiting for its
    // next save.
    if (sharing.is_on()) sharing.write_own(days_to_json(state->store->store.all_days()));
    watch_folder = sharing.settings().folder;
    id = sharing.settings().machine_id;
  }
  // Outside the block: refresh_share takes the store lock itself.
  state->share_watch->watch(watch_folder, id);
  refresh_share(app);
  // An empty text on success; set_sharing then answers with machines_reply.
  return std::string();
}

// kShareOff means no folder. Otherwise a relative path is made absolute against this process's
// working folder, or kept as given when that fails, then normalized, so "a/../b" becomes the
// working folder joined with "b".
std::optional<fs::path> folder_named(const std::string& dir) {
  if (dir == kShareOff) return std::nullopt;
  std::error_code error;
  const fs::path absolute = fs::absolute(dir, error);
  return (error ? fs::path(dir) : absolute).lexically_normal();
}

std::string shared_text(const std::optional<fs::path>& folder, std::string_view name) {
  if (!folder) return "This diary is no longer shared with other machines.";
  // The path goes through valid_utf8 because it may hold bytes that are not valid UTF-8, while the
  // text is shown to the user.
  return "This diary is now shared through " + valid_utf8(folder->string()) + " as \"" +
         std::string(name) + "\".";
}

}  // namespace

// Opens the data folder's sharing settings, hooks every later save of the store to write its text
// into the shared folder, registers both with the App, and rereads once before watching begins.
// The watch's callback holds app by reference.
void start_sharing(App& app, const fs::path& data_dir) {
  const auto state = app.registered();
  // Without registered state there is no store to hook, so sharing stays unset.
  if (!state) return;
  auto sharing = Sharing::open(data_dir);
  auto watch = std::make_shared<FolderWatch>([&app] { refresh_share(app); });
  std::optional<fs::path> folder;
  std::string id;
  {
    std::lock_guard guard(state->store->lock);
    // The hook captures the Sharing pointer by copy, so the store keeps it for as long as it keeps
    // the hook.
    state->store->store.after_each_save(
        [sharing](std::string_view text) { sharing->write_own(text); });
    folder = sharing->settings().folder;
    id = sharing->settings().machine_id;
  }
  app.register_sharing(sharing, watch);
  refresh_share(app);
  watch->watch(folder, id);
}

// The machine id is taken before reread because reread may change it; a new id moves the watch to
// that id. Ratings the others made are adopted into this store and saved; this machine's copy is
// rewritten when Sharing wants it, and the pages hear days-changed only when the reread or an
// adoption changed something.
void refresh_share(App& app) {
  const auto state = app.registered();
  if (!state || !state->sharing) return;
  std::unique_lock lock(state->store->lock);
  Sharing& sharing = *state->sharing;
  Store& store = state->store->store;
  const std::string id_before = sharing.settings().machine_id;
  bool changed = sharing.reread();
  if (sharing.is_on() && !sharing.others().empty()) {
    std::vector<const MachineDiary*> others;
    for (const auto& other : sharing.others()) others.push_back(&other->diary);
    // id_before is the id this store's days were written under before the reread, and now_ms is
    // the moment of comparing.
    const auto adopted = ratings_to_adopt(store.all_days(), id_before, others, now_ms());
    for (const AdoptedRating& rating : adopted) {
      Day& day = store.get_or_insert(rating.day);
      day.rating = rating.rating;
      day.rated_at = rating.rated_at;
    }
    if (!adopted.empty()) {
      store.mark_dirty();
      store.save_quietly();  // the shared copy follows through the hook
      changed = true;
    }
  }
  if (sharing.is_on() && sharing.folder_ok() && sharing.wants_write())
    sharing.write_own(days_to_json(store.all_days()));
  // The revision is read after the change is noted, so the payload carries the store's newest
  // revision.
  if (changed) store.note_outside_change();
  const std::uint64_t revision = store.revision();
  const std::string id_after = sharing.settings().machine_id;
  const auto folder = sharing.settings().folder;
  // Released before watching and emitting, so neither runs while the store is held.
  lock.unlock();
  if (id_after != id_before) state->share_watch->watch(folder, id_after);
  if (changed) app.shell().emit_all(kDaysChanged, days_changed_payload(revision, today_key()));
}

// The own days, the id and the others' reads are copied under the lock and merged outside it.
// Without sharing the id stays empty and there are no others, so merged_diary gets only this
// machine's days.
MergedDiary shown_days(const Registered& state) {
  DayMap own;
  std::string id;
  std::vector<std::shared_ptr<const MachineRead>> others;
  {
    std::lock_guard guard(state.store->lock);
    own = state.store->store.all_days();
    if (state.sharing) {
      id = state.sharing->settings().machine_id;
      others = state.sharing->others();
    }
  }
  return merged_diary(own, id, others);
}

std::expected<std::string, std::string> machines_reply(App& app) {
  // Refreshes first, so the list shows the folder as it is now.
  refresh_share(app);
  const auto state = app.registered();
  if (!state || !state->sharing) return std::unexpected(std::string(kNotReady));
  std::lock_guard guard(state->store->lock);
  const Sharing& sharing = *state->sharing;
  const ShareSettings& settings = sharing.settings();
  json machines = json::array();
  // This machine comes first, with this set to true, its day count taken from the store and
  // last_written null until this machine has written a copy.
  machines.push_back({{"id", settings.machine_id},
                      {"name", sharing.name()},
                      {"days", state->store->store.all_days().size()},
                      {"last_written", time_or_null(sharing.last_written_ms())},
                      {"this", true}});
  for (const auto& other : sharing.others())
    machines.push_back({{"id", other->diary.id},
                        {"name", other->diary.name},
                        {"days", other->diary.days.size()},
                        {"last_written", other->last_written_ms},
                        {"this", false}});
  const json reply = {
      {"folder", settings.folder ? json(settings.folder->string()) : json(nullptr)},
      {"folder_ok", sharing.is_on() && sharing.folder_ok()},
      {"this",
       {{"id", settings.machine_id}, {"name", sharing.name()}, {"share_shots", settings.share_shots}}},
      {"machines", machines},
      {"problems", sharing.problems()},
      {"notice", text_or_null(sharing.notice())},
  };
  // Names and paths may hold bytes that are not valid UTF-8; the replace handler puts U+FFFD in
  // their place instead of throwing.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The folder argument must be present and be a string or null; name and share_shots may be missing
// or null to keep their current values, and otherwise must be a string and a boolean.
std::expected<std::string, std::string> set_sharing(App& app, const json& args) {
  const auto folder = args.find("folder");
  if (folder == args.end()) return std::unexpected(std::string(kNoFolderArgument));
  if (!folder->is_null() && !folder->is_string()) return std::unexpected(std::string(kFolderNotText));
  std::optional<std::string> name;
  if (const auto given = args.find("name"); given != args.end() && !given->is_null()) {
    if (!given->is_string()) return std::unexpected(std::string(kNameNotText));
    name = given->get<std::string>();
  }
  std::optional<bool> shots;
  if (const auto given = args.find("share_shots"); given != args.end() && !given->is_null()) {
    if (!given->is_boolean()) return std::unexpected(std::string(kShotsNotBool));
    shots = given->get<bool>();
  }
  std::optional<fs::path> chosen;
  // An empty or null folder hands no folder to apply_settings. Unlike folder_named, a folder from
  // the page is only normalized, not made absolute.
  if (folder->is_string() && !folder->get_ref<const std::string&>().empty())
    chosen = fs::path(folder->get<std::string>()).lexically_normal();
  if (auto applied = apply_settings(app, std::move(chosen), std::move(name), shots); !applied)
    return applied;
  return machines_reply(app);
}

// Without sharing the reply is an empty array. Otherwise there is one entry per machine that
// machines_on gives for the day.
std::expected<std::string, std::string> day_machines_reply(const Registered& state,
                                                           std::string_view day) {
  if (!state.sharing) return std::string("[]");
  const DayView view = day_view(state, day);
  const auto machines = view.all();
  json reply = json::array();
  for (const MachineDay& each : machines_on(machines, day)) {
    const Day& record = *each.day;
    json apps = json::object();
    for (const auto& [name, secs] : record.apps) apps[name] = secs;
    // This machine is found by address, against the view's own diary; the shot flag comes from the
    // machine's shot set.
    reply.push_back({{"id", each.machine->id},
                     {"name", each.machine->name},
                     {"this", each.machine == &view.mine},
                     {"rating", record.rating ? json(*record.rating) : json(nullptr)},
                     {"clicks", record.clicks},
                     {"clicks_counted", record.clicks_counted},
                     {"secs", record.secs},
                     {"apps", apps},
                     {"shot", each.machine->shots.contains(day)}});
  }
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<fs::path> shot_file(const Registered& state, std::string_view day,
                                  const std::string* machine) {
  // This machine's snapshot of a day is data_dir/shots/<day>.jpg, for example shots/2024-05-01.jpg
  // for the day "2024-05-01".
  const fs::path own = state.data_dir.path / kShotsFolder / (std::string(day) + kShotExtension);
  if (!state.sharing) return own;
  const DayView view = day_view(state, day);
  std::optional<std::string> from;
  if (machine) {
    from = *machine;
  } else {
    // With no machine named, shot_machine picks one from all the machines for that day.
    from = shot_machine(view.all(), day);
  }
  // No pick, or this machine's own id, gives the own file even when that file may not exist.
  if (!from || *from == view.mine.id) return own;
  std::optional<fs::path> folder;
  {
    std::lock_guard guard(state.store->lock);
    folder = state.sharing->settings().folder;
  }
  // Another machine's snapshot lies only in the shared folder; without one there is no file to
  // show.
  if (!folder) return std::nullopt;
  return shared_shot_path(*folder, *from, day);
}

// The running Ostrel's side of --share: the launching process has already made the folder
// absolute, so folder_named only normalizes it. Name and share_shots stay as they are.
std::expected<std::string, std::string> share_from_command_line(App& app, const std::string& dir) {
  const auto folder = folder_named(dir);
  if (auto applied = apply_settings(app, folder, std::nullopt, std::nullopt); !applied)
    return applied;
  // apply_settings has already failed when no state or sharing was registered, so both are there.
  const auto state = app.registered();
  std::lock_guard guard(state->store->lock);
  return shared_text(folder, state->sharing->name());
}

// With no Ostrel running, a Sharing object of its own changes the data folder's settings, keeping
// the name and share_shots. A diary that cannot be read leaves only the settings changed.
std::expected<std::string, std::string> share_on_disk(const fs::path& data_dir,
                                                      const std::string& dir) {
  Sharing sharing(data_dir, load_share_settings(data_dir), system_files());
  const auto folder = folder_named(dir);
  const ShareSettings& now = sharing.settings();
  if (auto changed = sharing.change(folder, now.name, now.share_shots); !changed)
    return std::unexpected(changed.error());
  // The other machines see this one at once, not only at its next start.
  if (const auto days = read_diary_for_export(data_dir); days && sharing.is_on())
    sharing.write_own(days_to_json(*days));
  return shared_text(folder, sharing.name());
}

// For an export with no Ostrel running: settings that cannot be read, or no folder, give back the
// own days unchanged. Otherwise the other machines are read once from the folder and merged in
// under this machine's id.
DayMap merged_on_disk(const fs::path& data_dir, DayMap own) {
  auto settings = read_share_settings(data_dir);
  if (!settings || !settings->folder) return own;
  Sharing sharing(data_dir, LoadedSettings{std::move(*settings), std::nullopt}, system_files());
  sharing.reread();
  return merged_diary(own, sharing.settings().machine_id, sharing.others()).days;
}

}  // namespace ostrel
