// The file calls the store makes, behind one interface so that tests can make
// any of them fail the way a full disk or a failing device would, and watch
// the order in which they happen.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "diary/store.h"

namespace ostrel {

class FileLayer {
 public:
  virtual ~FileLayer() = default;

  // The whole file; IoError{ENOENT} when it does not exist.
  virtual std::expected<std::string, IoError> read_all(const std::filesystem::path& file);
  // Creates the file anew, private to the user (0600) whatever the umask;
  // whatever stood at the name before (a file, a link) is removed, never
  // opened.
  virtual std::expected<int, IoError> create_private(const std::filesystem::path& file);
  virtual std::expected<void, IoError> write_all(int fd, std::string_view bytes);
  virtual std::expected<void, IoError> sync(int fd);
  virtual std::expected<void, IoError> close(int fd);
  // Replaces `to` in one step.
  virtual std::expected<void, IoError> replace(const std::filesystem::path& from,
                                               const std::filesystem::path& to);
  // Renames only when `to` does not exist yet; IoError{EEXIST} when it does.
  virtual std::expected<void, IoError> move_to_free_name(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);
  // Mode 0600 for the file itself; a link is left as it is.
  virtual std::expected<void, IoError> make_private(const std::filesystem::path& file);
  // Makes the directory's entries (a rename) reach stable storage.
  virtual std::expected<void, IoError> sync_dir(const std::filesystem::path& dir);
};

// The real file system.
FileLayer& system_files();

// Writes the file whole through a private temporary beside it (the same name
// with .tmp), flushed to stable storage before it is renamed over the file;
// the caller flushes the folder after.
std::expected<void, IoError> write_through_temporary(FileLayer& files,
                                                     const std::filesystem::path& file,
                                                     std::string_view text);
// The same through a temporary of the caller's naming, in the same folder.
std::expected<void, IoError> write_through_temporary(FileLayer& files,
                                                     const std::filesystem::path& file,
                                                     std::string_view text,
                                                     const std::filesystem::path& temporary);

// The day map a file holds; "not a valid day map" when its text is refused.
std::expected<DayMap, IoError> read_day_map(FileLayer& files, const std::filesystem::path& file);

}  // namespace ostrel
