/*
 * Watches a shared folder with inotify on a background thread and calls on_change, on that thread,
 * once changes settle. watch() stores the folder and this machine's id under the mutex and wakes
 * the thread through an eventfd. The thread then rebuilds its watches: one on the root for machine
 * folders that appear or go, and one on each other machine's folder and its shots/ for file
 * changes. Each event pushes a deadline kSettle ahead. The destructor sets stopping, wakes and
 * joins the thread, and only then closes both descriptors.
 */
#include "sharing/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "sharing/machine.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Changes closer together than this are one change.
constexpr auto kSettle = std::chrono::milliseconds(250);
// While the folder is set but missing, the thread looks for it again at this interval.
constexpr int kLookAgainMs = 2000;
constexpr std::uint32_t kRootEvents = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kMachineEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE | IN_ONLYDIR;
constexpr std::string_view kConflictMark = ".sync-conflict-";
constexpr const char* kShotsFolder = "shots";

bool is_real_folder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A sync engine's temporary files and conflict copies change nothing that
// is read; neither does a half-written file of Ostrel's.
bool worth_telling(std::string_view name) {
  // Names starting with '.' (such as ".x.tmp") and names holding the conflict mark are ignored. An
  // event with no name, which concerns the watched folder itself, passes the test.
  return !name.starts_with('.') && name.find(kConflictMark) == std::string_view::npos;
}

}  // namespace

struct FolderWatch::Impl {
  std::function<void()> on_change;
  int inotify = -1;
  int wake = -1;
  std::mutex mutex;  // guards the three below
  std::optional<fs::path> folder;
  std::string own_id;
  bool stopping = false;
  std::thread thread;

  // Owned by the thread.
  int root = -1;
  std::map<int, bool> watches;  // watch -> is a machine's folder (not its shots/)
  std::optional<Clock::time_point> due;  // when the last burst of changes is told

  // Drops every watch, so that set_up starts from nothing and a cleared folder leaves no watches.
  void clear() {
    for (const auto& [wd, machine] : watches) ::inotify_rm_watch(inotify, wd);
    watches.clear();
    if (root >= 0) ::inotify_rm_watch(inotify, root);
    root = -1;
  }

  void add(const fs::path& dir, bool machine) {
    // A watch that fails, because the folder went away meanwhile or a limit was reached, just
    // leaves that folder unwatched.
    const int wd = ::inotify_add_watch(inotify, dir.c_str(), kMachineEvents);
    if (wd >= 0) watches[wd] = machine;
  }

  // Watches the folder and each other machine's folder in it; false when
  // the folder is not there.
  bool set_up(const fs::path& at, const std::string& own) {
    clear();
    // lstat does not follow links, so a link to a folder counts as no folder here.
    if (!is_real_folder(at)) return false;
    root = ::inotify_add_watch(inotify, at.c_str(), kRootEvents);
    if (root < 0) return false;
    std::error_code error;
    for (fs::directory_iterator it(at, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      // This machine's own folder is skipped, so its own writes do not trigger on_change; names
      // that are not machine ids are skipped too.
      if (!is_machine_id(name) || name == own || !is_real_folder(it->path())) continue;
      add(it->path(), true);
      if (is_real_folder(it->path() / kShotsFolder)) add(it->path() / kShotsFolder, false);
    }
    return true;
  }

  // Loops until stopping: it rebuilds the watches when asked, waits in poll, and then handles a
  // wake, inotify events or a timeout.
  void run() {
    bool rebuild = true;
    bool present = false;
    for (;;) {
      std::optional<fs::path> at;
      std::string own;
      {
        std::lock_guard guard(mutex);
        if (stopping) return;
        at = folder;
        own = own_id;
      }
      if (rebuild) {
        rebuild = false;
        const bool was = present;
        present = at && set_up(*at, own);
        if (!at) clear();
        // Gone or back: the share says so, or resumes.
        if (at && present != was) due = Clock::now() + kSettle;
      }
      // -1 makes poll wait with no limit. A pending deadline waits only for the time left, and a
      // deadline already past gives 0.
      int timeout = -1;
      if (due) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      } else if (at && !present) {
        timeout = kLookAgainMs;
      }
      pollfd fds[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      // A poll error such as EINTR just starts the next round.
      if (ready < 0) continue;
      // The wake is handled first. One read takes the whole eventfd count, so several watch()
      // calls made in a row lead to a single rebuild.
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)::read(wake, &count, sizeof count);
        rebuild = true;
        continue;
      }
      if (fds[0].revents & POLLIN) {
        if (read_events()) rebuild = true;
        continue;
      }
      // A timeout while the folder is missing makes the next round try set_up again.
      if (at && !present) rebuild = true;
      // Reached only after a poll with no events, so on_change runs once the deadline has passed
      // quietly.
      if (due && Clock::now() >= *due) {
        due.reset();
        on_change();
      }
    }
  }

  // Reads what inotify has, marking a change as due; true when the set of
  // folders to watch changed.
  bool read_events() {
    // The read does not block: when nothing is queued it returns -1 and the loop does not run.
    alignas(inotify_event) char buffer[16 * 1024];
    const ssize_t length = ::read(inotify, buffer, sizeof buffer);
    bool rebuild = false;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::string_view name = event->len ? event->name : "";
      // inotify also reports IN_IGNORED and IN_UNMOUNT for the root, even though kRootEvents does
      // not ask for them. A machine folder created or removed under the root needs new watches and
      // is also a change.
      if (event->wd == root) {
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
          rebuild = true;
        } else if (is_machine_id(name)) {
          rebuild = true;
          mark();
        }
        continue;
      }
      const auto watch = watches.find(event->wd);
      if (watch == watches.end()) continue;
      // IN_IGNORED means the kernel has dropped this watch, for example because the folder was
      // deleted, so the entry is removed from the map.
      if (event->mask & IN_IGNORED) {
        watches.erase(watch);
        continue;
      }
      // A shots/ folder created inside a machine's folder needs a watch of its own, so the watches
      // are rebuilt; events from shots/ watches never cause a rebuild.
      if (watch->second && name == kShotsFolder && (event->mask & IN_ISDIR)) rebuild = true;
      if (worth_telling(name)) mark();
    }
    return rebuild;
  }

  // Each event pushes the deadline back, so events at 0, 100 and 200 ms lead to one on_change at
  // about 450 ms.
  void mark() { due = Clock::now() + kSettle; }
};

// The thread starts with no folder: its first round clears the watches and waits with no limit
// until watch() or the destructor wakes it.
FolderWatch::FolderWatch(std::function<void()> on_change) : impl_(std::make_unique<Impl>()) {
  impl_->on_change = std::move(on_change);
  impl_->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  impl_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The thread holds a raw Impl pointer; this works because the destructor joins the thread before
  // impl_ is freed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

FolderWatch::~FolderWatch() {
  {
    std::lock_guard guard(impl_->mutex);
    // stopping is set under the lock before the wake, so the thread sees it at the top of its next
    // round and returns.
    impl_->stopping = true;
  }
  const std::uint64_t one = 1;
  (void)::write(impl_->wake, &one, sizeof one);
  impl_->thread.join();
  ::close(impl_->inotify);
  ::close(impl_->wake);
}

// Passing nullopt makes the thread drop all its watches on the next rebuild.
void FolderWatch::watch(std::optional<std::filesystem::path> folder, std::string own_id) {
  {
    std::lock_guard guard(impl_->mutex);
    impl_->folder = std::move(folder);
    impl_->own_id = std::move(own_id);
  }
  const std::uint64_t one = 1;
  (void)::write(impl_->wake, &one, sizeof one);
}

}  // namespace ostrel
