// One diary across the user's machines, as the application wires it: the
// share started with the store, the watch on the shared folder, the diary
// the pages are shown, and the commands of the Machines dialog.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "sharing/merge.h"

namespace ostrel {

// Opens this machine's share settings, has each save of the store write the
// shared copy, reads the other machines and starts watching their folder.
void start_sharing(App& app, const std::filesystem::path& data_dir);

// Reads the other machines again, takes their newer ratings into this
// machine's diary, writes this machine's files when they are due, and tells
// the pages when what they show changed.
void refresh_share(App& app);

// This machine's diary with the other machines' merged in.
MergedDiary shown_days(const Registered& state);

// The commands of the Machines dialog and the day panel.
std::expected<std::string, std::string> machines_reply(App& app);
std::expected<std::string, std::string> set_sharing(App& app, const nlohmann::json& args);
std::expected<std::string, std::string> day_machines_reply(const Registered& state,
                                                           std::string_view day);
// The snapshot file of `day` that the pages show: `machine`'s when named,
// else the one the merged day shows. Nullopt when there is none.
std::optional<std::filesystem::path> shot_file(const Registered& state, std::string_view day,
                                               const std::string* machine);

// ostrel --share DIR | off: in the running Ostrel, or on the data folder
// when none runs. The text for the user, or the reason it was not done.
inline constexpr std::string_view kShareOff = "off";
std::expected<std::string, std::string> share_from_command_line(App& app, const std::string& dir);
std::expected<std::string, std::string> share_on_disk(const std::filesystem::path& data_dir,
                                                      const std::string& dir);

// The merged diary from the files on disk, for an export with no Ostrel running.
DayMap merged_on_disk(const std::filesystem::path& data_dir, DayMap own);

}  // namespace ostrel
