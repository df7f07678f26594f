// Tells when another machine's files in the shared folder change, or the
// folder goes away or comes back, so that an open year view follows at once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class FolderWatch {
 public:
  // `on_change` runs on the watch's own thread, a moment after the last of
  // a burst of changes (a sync engine renames several files in a row).
  explicit FolderWatch(std::function<void()> on_change);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches `folder` from now on, leaving this machine's own files out;
  // none: watches nothing. A folder that is not there is looked for every
  // two seconds, and its return is a change.
  void watch(std::optional<std::filesystem::path> folder, std::string own_id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel
