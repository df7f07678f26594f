/*
 * Reads, writes and checks this machine's sharing settings. make_machine_id spells 16 random bytes
 * as 32 lowercase hex digits, the only form is_machine_id accepts, and names go through
 * clean_machine_name before they are kept or shown. settings_to_json and settings_from_json turn
 * ShareSettings into sharing.json and back. load_share_settings builds on them and returns the
 * kept settings, or fresh ones with a new id that it saves at once.
 */
#include "sharing/machine.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "common/file_io.h"
#include "common/utf8.h"

namespace ostrel {
namespace {

using nlohmann::json;

constexpr const char* kSettingsFile = "sharing.json";
constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kIdLength = kIdBytes * 2;
constexpr std::size_t kMarksKept = 2;
constexpr std::string_view kNoHostName = "This computer";

std::string hex_of(const unsigned char* bytes, std::size_t count) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xf];
  }
  return text;
}

}  // namespace

std::string make_machine_id() {
  unsigned char bytes[kIdBytes];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop asks again for the rest; an
  // interrupted call is simply tried again.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // getrandom cannot fail for so few bytes once the pool is ready, and
    // blocks until it is; a kernel without it is older than Ostrel supports.
    if (n < 0) std::abort();
    got += static_cast<std::size_t>(n);
  }
  return hex_of(bytes, sizeof bytes);
}

bool is_machine_id(std::string_view text) {
  // Only lowercase digits pass: a 32-character id with an "A" in it is refused.
  return text.size() == kIdLength && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string clean_machine_name(std::string_view name) {
  std::string text;
  // Each byte of valid_utf8's result is looked at on its own; bytes below 0x20 and DEL become
  // spaces, so "\tDesk\n" turns into " Desk ".
  for (const char c : valid_utf8(name)) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte < 0x20 || byte == 0x7f ? ' ' : c;
  }
  // Spaces are trimmed from both ends, and a name of nothing but spaces or control bytes comes
  // back empty.
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (text.size() > kLongestName) {
    // Cut before a continuation byte's lead, so the name stays UTF-8.
    std::size_t cut = kLongestName;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

std::string host_name() {
  char buffer[256] = {};
  // Passing one byte less than the size of the zeroed buffer leaves a terminating zero even when
  // the name fills it.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string(kNoHostName);
  std::string name = clean_machine_name(buffer);
  return name.empty() ? std::string(kNoHostName) : name;
}

std::string machine_name(const ShareSettings& settings) {
  return settings.name.empty() ? host_name() : settings.name;
}

std::string settings_to_json(const ShareSettings& settings) {
  json marks = json::array();
  for (const auto& mark : settings.marks) marks.push_back(mark);
  // No folder and an empty name are written as null, which settings_from_json reads back as none
  // and empty.
  const json text = {
      {"machine_id", settings.machine_id},
      {"folder", settings.folder ? json(settings.folder->string()) : json(nullptr)},
      {"name", settings.name.empty() ? json(nullptr) : json(settings.name)},
      {"share_shots", settings.share_shots},
      {"marks", marks},
  };
  // Indented by two, with bytes that are not valid UTF-8 replaced instead of throwing, and ended
  // by a newline.
  return text.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<ShareSettings> settings_from_json(std::string_view text) {
  // With exceptions off, text that does not parse yields a discarded value, which is not an object
  // and so gives nullopt.
  const json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  const auto id = value.find("machine_id");
  // Only the id is required; every other member falls back to its default when it is missing or of
  // another type.
  if (id == value.end() || !id->is_string() || !is_machine_id(id->get_ref<const std::string&>()))
    return std::nullopt;
  ShareSettings settings;
  settings.machine_id = id->get<std::string>();
  if (const auto folder = value.find("folder"); folder != value.end() && folder->is_string() &&
                                                !folder->get_ref<const std::string&>().empty())
    settings.folder = std::filesystem::path(folder->get<std::string>());
  if (const auto name = value.find("name"); name != value.end() && name->is_string())
    settings.name = clean_machine_name(name->get_ref<const std::string&>());
  if (const auto shots = value.find("share_shots"); shots != value.end() && shots->is_boolean())
    settings.share_shots = shots->get<bool>();
  if (const auto marks = value.find("marks"); marks != value.end() && marks->is_array())
    for (const auto& mark : *marks)
      if (mark.is_string() && settings.marks.size() < kMarksKept)
        settings.marks.push_back(mark.get<std::string>());
  return settings;
}

std::optional<ShareSettings> read_share_settings(const std::filesystem::path& data_dir) {
  const auto text = read_file(data_dir / kSettingsFile);
  if (!text) return std::nullopt;
  return settings_from_json(*text);
}

LoadedSettings load_share_settings(const std::filesystem::path& data_dir) {
  LoadedSettings loaded;
  const auto text = read_file(data_dir / kSettingsFile);
  if (text) {
    if (auto settings = settings_from_json(*text)) {
      loaded.settings = std::move(*settings);
      return loaded;
    }
    loaded.problem = std::string(kSettingsFile) + " could not be read; this machine has a new id";
  } else if (text.error() != ENOENT) {
    loaded.problem = std::string(kSettingsFile) + " could not be read (" +
                     io_error(text.error()).text + "); this machine has a new id";
  }
  loaded.settings.machine_id = make_machine_id();
  // A failed save is reported only when no earlier problem is set, so the first reason is the one
  // shown.
  if (auto saved = save_share_settings(data_dir, loaded.settings); !saved && !loaded.problem)
    loaded.problem = std::string(kSettingsFile) + " could not be written: " + saved.error().text;
  return loaded;
}

std::expected<void, IoError> save_share_settings(const std::filesystem::path& data_dir,
                                                 const ShareSettings& settings) {
  auto replaced = replace_file(data_dir / kSettingsFile, settings_to_json(settings));
  if (!replaced) return std::unexpected(io_error(replaced.error()));
  return {};
}

}  // namespace ostrel
