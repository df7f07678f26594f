/*
 * Parses desktop entries and builds name tables from them. On its first call,
 * DesktopEntryNames::display_name picks the message locale from LC_ALL, LC_MESSAGES or LANG, turns
 * it into locale forms and builds an EntryNames. That constructor walks each applications folder
 * through entries_under, parses every entry with desktop_entry_keys, and stores the localised Name
 * under key_of of the TryExec and Exec programs and under the StartupWMClass in lower case. Later
 * calls only look names up in those two maps.
 */
#include "platform/xdg/desktop_entries.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

#include "common/file_io.h"
#include "platform/xdg/data_dirs.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGroup = "[Desktop Entry]";
constexpr std::string_view kEntrySuffix = ".desktop";
// An entry of several megabytes is no desktop entry; reading stops short of it.
constexpr std::uintmax_t kLargestEntry = 1 << 20;

// Leading spaces and tabs are dropped, and at the end a '\r' is dropped as well, so lines of a
// CRLF file still compare equal to kGroup.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The escapes of a string value: \s \n \t \r and \\.
std::string unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += value[i];
    }
  }
  return out;
}

}  // namespace

// Lines before the main group, comment lines and lines without '=' are skipped.
std::map<std::string, std::string, std::less<>> desktop_entry_keys(std::string_view text) {
  std::map<std::string, std::string, std::less<>> keys;
  bool in_group = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with('[')) {
      if (in_group) break;  // the main group comes first; later groups are actions
      in_group = line == kGroup;
      continue;
    }
    // The key and the value are each trimmed, so "Name = Foo" stores "Foo" under "Name".
    const auto eq = line.find('=');
    if (!in_group || line.starts_with('#') || eq == std::string_view::npos) continue;
    // The first of a repeated key counts.
    keys.try_emplace(std::string(trim(line.substr(0, eq))), unescaped(trim(line.substr(eq + 1))));
  }
  return keys;
}

namespace {

// The words of an Exec value, as the Exec rules quote them.
std::vector<std::string> exec_words(std::string_view exec) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) {
        word += exec[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      quoted = in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// The program an Exec value runs: past `env` and its assignments.
std::optional<std::string> exec_program(std::string_view exec) {
  const auto words = exec_words(exec);
  auto word = words.begin();
  if (word != words.end() && fs::path(*word).filename() == "env") {
    ++word;
    while (word != words.end() && word->find('=') != std::string::npos) ++word;
  }
  if (word == words.end()) return std::nullopt;
  return *word;
}

// Tries each locale form in order, such as Name[de_AT@euro] down to Name[de], and then the plain
// key.
std::optional<std::string> localised(const std::map<std::string, std::string, std::less<>>& keys,
                                     std::string_view key,
                                     const std::vector<std::string>& locales) {
  for (const std::string& locale : locales)
    if (auto found = keys.find(std::string(key) + "[" + locale + "]"); found != keys.end())
      return found->second;
  if (auto found = keys.find(key); found != keys.end()) return found->second;
  return std::nullopt;
}

bool says_true(const std::map<std::string, std::string, std::less<>>& keys, std::string_view key) {
  const auto found = keys.find(key);
  return found != keys.end() && found->second == "true";
}

struct Entry {
  std::string id;
  fs::path file;
};

// Every entry file under one applications/ folder, by desktop-file id
// (the path below the folder with '/' turned into '-'), in id order.
std::vector<Entry> entries_under(const fs::path& dir) {
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    // is_regular_file follows links, so a link to an entry file counts; links to anything else and
    // folders named *.desktop do not.
    if (!file.native().ends_with(kEntrySuffix) || !it->is_regular_file(ec)) continue;
    std::string id = file.lexically_relative(dir).string();
    std::ranges::replace(id, '/', '-');
    entries.push_back({std::move(id), file});
  }
  std::ranges::sort(entries, {}, &Entry::id);
  return entries;
}

}  // namespace

std::vector<fs::path> application_dirs() {
  std::vector<fs::path> dirs = data_dirs();
  for (fs::path& dir : dirs) dir /= "applications";
  return dirs;
}

// For "sr@latin" there is no '.' or '_', so base is "sr" and the forms are "sr@latin" and "sr". An
// empty locale and "C.UTF-8" give no forms, and then only unlocalised keys are used.
std::vector<std::string> locale_forms(std::string_view locale) {
  const auto at = locale.find('@');
  const std::string modifier = at == std::string_view::npos ? "" : std::string(locale.substr(at));
  const std::string_view base = locale.substr(0, std::min(at, locale.find('.')));
  const auto underscore = base.find('_');
  const std::string lang(base.substr(0, underscore));
  if (lang.empty() || lang == "C" || lang == "POSIX") return {};
  std::vector<std::string> forms;
  if (underscore != std::string_view::npos) {
    if (!modifier.empty()) forms.push_back(std::string(base) + modifier);
    forms.emplace_back(base);
  }
  if (!modifier.empty()) forms.push_back(lang + modifier);
  forms.push_back(lang);
  return forms;
}

EntryNames::EntryNames(const std::vector<fs::path>& dirs, const std::vector<std::string>& locales,
                       const ProgramKey& key_of) {
  std::set<std::string, std::less<>> seen;  // ids met so far
  std::map<std::string, std::string, std::less<>> hidden_from_menus;
  for (const fs::path& dir : dirs) {
    for (const Entry& entry : entries_under(dir)) {
      if (!seen.insert(entry.id).second) continue;  // an earlier folder's entry wins
      std::error_code ec;
      // When file_size fails it returns the largest uintmax_t, so such a file is skipped by either
      // test.
      if (fs::file_size(entry.file, ec) > kLargestEntry || ec) continue;
      const auto text = read_file(entry.file);
      if (!text) continue;
      const auto keys = desktop_entry_keys(*text);
      const auto type = keys.find("Type");
      const auto name = localised(keys, "Name", locales);
      // An entry counts only if it has Type=Application, is not Hidden and has a non-empty Name in
      // some form.
      if (type == keys.end() || type->second != "Application" || says_true(keys, "Hidden") ||
          !name || name->empty())
        continue;
      auto& by_program = says_true(keys, "NoDisplay") ? hidden_from_menus : by_program_;
      // TryExec is taken whole and Exec goes through exec_program, so TryExec=/usr/bin/foo and
      // Exec=foo %U record key_of("/usr/bin/foo") and key_of("foo"). try_emplace keeps the first
      // entry's name for any key.
      for (const char* program_key : {"TryExec", "Exec"}) {
        const auto value = keys.find(program_key);
        if (value == keys.end()) continue;
        const auto program =
            std::string_view(program_key) == "Exec" ? exec_program(value->second) : value->second;
        if (program && !program->empty()) by_program.try_emplace(key_of(*program), *name);
      }
      // Window classes are not split by NoDisplay: the first entry with a given class names it,
      // whether it is shown in menus or not.
      if (const auto window_class = keys.find("StartupWMClass"); window_class != keys.end())
        by_window_class_.try_emplace(lower(window_class->second), *name);
    }
  }
  // An entry shown in menus names the program before one kept out of them.
  by_program_.merge(hidden_from_menus);
}

// A program key must match exactly; only when none does is the key lower-cased and tried as a
// window class, so "Firefox" matches StartupWMClass=firefox.
std::optional<std::string> EntryNames::find(std::string_view key) const {
  if (const auto found = by_program_.find(key); found != by_program_.end()) return found->second;
  if (const auto found = by_window_class_.find(lower(key)); found != by_window_class_.end())
    return found->second;
  return std::nullopt;
}

DesktopEntryNames::DesktopEntryNames(ProgramKey key_of) : key_of_(std::move(key_of)) {}

DesktopEntryNames::DesktopEntryNames(std::vector<fs::path> dirs, std::vector<std::string> locales,
                                     ProgramKey key_of)
    : dirs_(std::move(dirs)), locales_(std::move(locales)), key_of_(std::move(key_of)) {}

// call_once makes concurrent first calls wait until one build is done; after that, calls only read
// names_. Folders and locales given to the constructor are used instead of the environment's.
std::optional<std::string> DesktopEntryNames::display_name(std::string_view key) {
  std::call_once(read_, [this] {
    if (!locales_) {
      std::string_view locale;
      for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(variable); value && *value) {
          locale = value;
          break;
        }
      locales_ = locale_forms(locale);
    }
    names_ = EntryNames(dirs_ ? *dirs_ : application_dirs(), *locales_, key_of_);
  });
  return names_.find(key);
}

}  // namespace ostrel
