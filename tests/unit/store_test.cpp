// The Store on disk: what load and save leave in the data directory, and that
// no failure loses a recorded day or the user's file.

#include "diary/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "app/data_dir.h"
#include "common/private_dir.h"
#include "diary/store_files.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// One valid day in the writer's exact form. It stands for an existing, healthy days.json.
constexpr std::string_view kGoodFile =
    R"({"2025-03-04":{"rating":7.3,"clicks":5,"secs":60,"apps":{"zsh":60},"shot":true}})";

// Reads the whole file as raw bytes with no newline translation, so results can be compared with
// days_to_json output exactly.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The temporary stream truncates or creates the file and is closed at the end of the statement, so
// the bytes are on disk before the next line runs.
void write_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Collected into a sorted set, so a comparison with an expected set ignores directory order and
// also catches any temporary or set-aside file left behind.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Masks to 07777, the permission bits plus setuid, setgid and sticky. stat follows links, so the
// mode reported is the target's. A failed stat is reported as a test failure and yields 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// get_or_insert never marks the store dirty, so without mark_dirty a following save() would write
// nothing.
void rate(Store& store, const std::string& key, float rating) {
  store.get_or_insert(key).rating = rating;
  store.mark_dirty();
}

// Each test gets a fresh directory from mkdtemp, which replaces the XXXXXX in the pattern's buffer
// in place. The pattern therefore holds the real path afterwards. TearDown removes the directory
// with everything in it.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrel-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(std::string_view name) const { return dir_ / name; }

  fs::path dir_;
};

// A file layer that fails the named calls with the given errno and records
// every call it is asked to make.
class FaultyFiles : public FileLayer {
 public:
  // Maps a call string to the errno it should fail with. A call that is absent goes through to the
  // real layer.
  std::map<std::string, int> failing;
  // Every call in order, including failed ones, so a test can check the sequence of steps a save
  // took.
  std::vector<std::string> calls;

  std::expected<std::string, IoError> read_all(const fs::path& file) override {
    if (auto failed = fail("read_all " + file.filename().string())) return *failed;
    return FileLayer::read_all(file);
  }
  std::expected<int, IoError> create_private(const fs::path& file) override {
    if (auto failed = fail("create_private " + file.filename().string())) return *failed;
    return FileLayer::create_private(file);
  }
  std::expected<void, IoError> write_all(int fd, std::string_view bytes) override {
    if (auto failed = fail("write_all")) return *failed;
    return FileLayer::write_all(fd, bytes);
  }
  std::expected<void, IoError> sync(int fd) override {
    if (auto failed = fail("sync")) return *failed;
    return FileLayer::sync(fd);
  }
  std::expected<void, IoError> close(int fd) override {
    if (auto failed = fail("close")) return *failed;
    return FileLayer::close(fd);
  }
  std::expected<void, IoError> replace(const fs::path& from, const fs::path& to) override {
    const std::string call = "replace " + from.filename().string() + " " + to.filename().string();
    if (auto failed = fail(call)) return *failed;
    return FileLayer::replace(from, to);
  }
  std::expected<void, IoError> move_to_free_name(const fs::path& from,
                                                 const fs::path& to) override {
    const std::string call = "move " + from.filename().string() + " " + to.filename().string();
    if (auto failed = fail(call)) return *failed;
    return FileLayer::move_to_free_name(from, to);
  }
  std::expected<void, IoError> sync_dir(const fs::path& dir) override {
    if (auto failed = fail("sync_dir")) return *failed;
    return FileLayer::sync_dir(dir);
  }

 private:
  // The call is recorded before the lookup, so an injected failure still shows in calls.
  std::optional<std::unexpected<IoError>> fail(const std::string& call) {
    calls.push_back(call);
    const auto found = failing.find(call);
    if (found == failing.end()) return std::nullopt;
    return std::unexpected(io_error(found->second));
  }
};

// The error text is the system's message for the errno followed by "(os error N)", and code keeps
// the raw number for tests to compare.
TEST(IoErrorText, IsTheSystemMessageWithItsNumber) {
  EXPECT_EQ(io_error(EACCES).text, "Permission denied (os error 13)");
  EXPECT_EQ(io_error(ENOSPC).text, "No space left on device (os error 28)");
  EXPECT_EQ(io_error(ENOSPC).code, ENOSPC);
}

using StoreRecords = TempDir;

// get never creates a day. get_or_insert creates a default Day and returns the same reference on
// later calls, but leaves dirty() false. all_days() returns a copy, so editing the copy leaves the
// store's day at 3 clicks.
TEST_F(StoreRecords, GetNeverCreatesAndGetOrInsertLeavesDirtyAlone) {
  Store store = Store::load(dir_);
  EXPECT_EQ(store.file_path(), file("days.json"));
  EXPECT_EQ(store.get("2025-03-05"), nullptr);
  EXPECT_TRUE(store.all_days().empty());

  Day& day = store.get_or_insert("2025-03-05");
  EXPECT_EQ(day, Day{});
  EXPECT_FALSE(store.dirty());
  day.clicks = 3;
  EXPECT_EQ(&store.get_or_insert("2025-03-05"), &day);
  ASSERT_NE(store.get("2025-03-05"), nullptr);
  EXPECT_EQ(store.get("2025-03-05")->clicks, 3u);

  DayMap copy = store.all_days();
  copy["2025-03-05"].clicks = 99;
  EXPECT_EQ(store.get("2025-03-05")->clicks, 3u);
}

using StoreFiles = TempDir;

// A day that was created but never marked dirty counts as no change: save() succeeds and, like
// save_quietly(), creates no file at all.
TEST_F(StoreFiles, RunWithoutChangesLeavesNoFileBehind) {
  Store store = Store::load(dir_);
  store.get_or_insert("2025-03-05");  // looked at, never changed
  EXPECT_TRUE(store.save());
  store.save_quietly();
  EXPECT_TRUE(names_in(dir_).empty());
}

// The directory is removed after load, so any file call from save() would fail or recreate
// something. A clean save must make no call at all. calls is cleared first to drop the read done
// by load, and the directory is recreated for TearDown.
TEST_F(StoreFiles, SaveWithNothingChangedTouchesNoFile) {
  write_bytes(file("days.json"), kGoodFile);
  FaultyFiles files;
  Store store = Store::load(dir_, files);
  files.calls.clear();
  fs::remove_all(dir_);
  EXPECT_TRUE(store.save());
  EXPECT_TRUE(files.calls.empty());
  EXPECT_FALSE(fs::exists(dir_));
  fs::create_directory(dir_);
}

// The loaded day plus the rated one make two days. Only days.json remains, holding exactly the
// writer's output with mode 0600, and a fresh load reads the same map back.
TEST_F(StoreFiles, SaveWritesTheWholeMapPrivatelyAndLoadReadsItBack) {
  write_bytes(file("days.json"), kGoodFile);
  Store store = Store::load(dir_);
  EXPECT_FALSE(store.dirty());
  rate(store, "2025-03-05", 8.0f);
  ASSERT_TRUE(store.save());
  EXPECT_FALSE(store.dirty());

  EXPECT_EQ(names_in(dir_), std::set<std::string>{"days.json"});
  EXPECT_EQ(read_bytes(file("days.json")), days_to_json(store.all_days()));
  EXPECT_EQ(store.all_days().size(), 2u);
  EXPECT_EQ(mode_of(file("days.json")), 0600u);

  const Store again = Store::load(dir_);
  EXPECT_EQ(again.all_days(), store.all_days());
}

// A umask of 0 and a stale 0666 days.tmp would both leave the file open to others if save took its
// mode from either. 0600 shows the mode is set by the save. The umask is restored before the
// ASSERT so a failure cannot leave it at 0.
TEST_F(StoreFiles, FilesArePrivateWhateverTheUmaskAndStaleModes) {
  const mode_t old_umask = ::umask(0);
  write_bytes(file("days.tmp"), "stale");
  ::chmod(file("days.tmp").c_str(), 0666);
  Store store = Store::load(dir_);
  rate(store, "2025-03-05", 5.0f);
  const auto saved = store.save();
  ::umask(old_umask);
  ASSERT_TRUE(saved);
  EXPECT_EQ(mode_of(file("days.json")), 0600u);
}

// Whatever stands at days.tmp is replaced as a name: the diary never goes
// into a file elsewhere, and no file elsewhere changes its mode or appears.
TEST_F(StoreFiles, NeverWritesThroughALinkAtTheTemporaryName) {
  // The data directory is a subfolder, so victim and missing lie outside it. Each case rebuilds
  // data and resets victim to "keep" with mode 0644.
  const fs::path data = file("data");
  const fs::path victim = file("victim");
  const fs::path missing = file("missing");
  const struct {
    std::string_view what;
    std::function<void()> plant;
  } cases[] = {
      {"a link to a file", [&] { fs::create_symlink(victim, data / "days.tmp"); }},
      {"a dangling link", [&] { fs::create_symlink(missing, data / "days.tmp"); }},
      {"a hard link", [&] { fs::create_hard_link(victim, data / "days.tmp"); }},
      {"a stale file", [&] { write_bytes(data / "days.tmp", "stale"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data);
    fs::create_directory(data);
    write_bytes(victim, "keep");
    ::chmod(victim.c_str(), 0644);
    c.plant();

    Store store = Store::load(data);
    rate(store, "2025-03-06", 4.0f);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(read_bytes(victim), "keep");
    EXPECT_EQ(mode_of(victim), 0644u);
    // symlink_status does not follow links, so this shows nothing was created at the dangling
    // link's target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
    EXPECT_EQ(names_in(data), std::set<std::string>{"days.json"});
    // days.json must be a regular file in its own right, not the planted link renamed into place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data / "days.json")));
    EXPECT_EQ(read_bytes(data / "days.json"), days_to_json(store.all_days()));
    EXPECT_EQ(mode_of(data / "days.json"), 0600u);
  }
}

// The symlink itself is renamed to days.bad.json and stays a link. Its target keeps its bytes and
// its 0644 mode, and the store starts empty.
TEST_F(StoreFiles, SettingALinkAsideLeavesItsTargetAlone) {
  const fs::path data = file("data");
  fs::create_directory(data);
  write_bytes(file("elsewhere"), "not a day map");
  ::chmod(file("elsewhere").c_str(), 0644);
  fs::create_symlink(file("elsewhere"), data / "days.json");
  Store store = Store::load(data);
  EXPECT_TRUE(store.all_days().empty());
  EXPECT_TRUE(fs::is_symlink(data / "days.bad.json"));
  EXPECT_EQ(mode_of(file("elsewhere")), 0644u);
  EXPECT_EQ(read_bytes(file("elsewhere")), "not a day map");
}

// What is not a regular file of a sane size is neither waited on nor read
// whole: it is set aside, and start-up goes on with an empty diary.
TEST_F(StoreFiles, OnlyARegularFileOfASaneSizeIsRead) {
  // A FIFO would block a read until a writer appears, /dev/zero never ends, and the third file is
  // too large. read_all refuses each one by its kind or size, with the errno listed. Load then
  // sets the path aside as days.bad.json and a later save writes a new days.json.
  const struct {
    std::string_view what;
    std::function<void(const fs::path&)> make;
    int code;
  } cases[] = {
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, EINVAL},
      {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       EINVAL},
      {"a file over 64 MiB",
       [](const fs::path& at) {
         write_bytes(at, "{}");
         // resize_file pads the file with zeros past "{}". Only the size, one byte over 64 MiB,
         // triggers the refusal.
         fs::resize_file(at, 64 * 1024 * 1024 + 1);
       },
       EFBIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    c.make(file("days.json"));
    const auto read = system_files().read_all(file("days.json"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, c.code);

    Store store = Store::load(dir_);
    EXPECT_TRUE(store.all_days().empty());
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"days.bad.json"});
    rate(store, "2025-03-06", 4.0f);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(read_bytes(file("days.json")), days_to_json(store.all_days()));
  }
  // Exactly the limit is still read.
  write_bytes(file("big"), "{}");
  // The limit is inclusive. A file of exactly 64 MiB is read even though its contents are not a
  // valid day map, since read_all only reads.
  fs::resize_file(file("big"), 64 * 1024 * 1024);
  EXPECT_TRUE(system_files().read_all(file("big")));
}

// Whatever bytes a day key or an application name brings, the file written
// reads back whole, with each invalid sequence as U+FFFD.
TEST_F(StoreFiles, InvalidUtf8InKeysAndNamesNeverMakesTheFileUnreadable) {
  // The cleaned column gives the expected replacement for each byte sequence, and the NUL case
  // shows a valid sequence and a NUL kept unchanged. Adjacent literals keep a following letter
  // from being absorbed into a \x escape.
  const struct {
    std::string_view what;
    std::string bytes;
    std::string cleaned;
  } cases[] = {
      {"Latin-1", "caf\xE9", "caf\uFFFD"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "a\uFFFD"
       "b"},
      {"an overlong slash", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"a surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut short at the end", "ab\xE6\x97", "ab\uFFFD"},
      {"0xFF", "\xFF", "\uFFFD"},
      {"a NUL and a good letter", std::string("\0\xC3\xA9", 3), std::string("\0\xC3\xA9", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    Store store = Store::load(dir_);
    // The raw bytes go into both a day key and an app name. In memory the store keeps them raw,
    // which the get below shows, and cleaning happens only in the saved form.
    store.get_or_insert("2025-03-05" + c.bytes).apps[c.bytes] = 5;
    store.get_or_insert("2025-03-06").rating = 7.0f;
    store.mark_dirty();
    EXPECT_NE(store.get("2025-03-05" + c.bytes), nullptr);
    ASSERT_TRUE(store.save());

    const Store again = Store::load(dir_);
    // No days.bad.json means the reloaded file was accepted as a whole and not set aside.
    EXPECT_FALSE(fs::exists(file("days.bad.json")));
    const DayMap days = again.all_days();
    ASSERT_EQ(days.size(), 2u);
    const std::string key = "2025-03-05" + c.cleaned;
    ASSERT_EQ(days.count(key), 1u);
    EXPECT_EQ(days.at(key).apps, (std::map<std::string, std::uint64_t>{{c.cleaned, 5}}));
    EXPECT_EQ(days.at("2025-03-06").rating, 7.0f);
  }
}

// The store never rereads days.json after load. A save writes its whole map, so the day from the
// hand edit is lost and never enters the store.
TEST_F(StoreFiles, HandEditMadeDuringARunIsLostAtTheNextSave) {
  Store store = Store::load(dir_);
  rate(store, "2025-03-05", 6.0f);
  ASSERT_TRUE(store.save());
  write_bytes(file("days.json"), kGoodFile);
  rate(store, "2025-03-06", 7.0f);
  ASSERT_TRUE(store.save());
  EXPECT_EQ(read_bytes(file("days.json")), days_to_json(store.all_days()));
  EXPECT_EQ(store.get("2025-03-04"), nullptr);
}

// calls is cleared after load to drop its read. The temporary is flushed and closed before the
// rename, so days.json is only ever swapped for complete data. The directory is flushed after the
// rename so the new name itself reaches the disk.
TEST_F(StoreFiles, FlushesTheTemporaryBeforeTheRenameAndTheDirectoryAfter) {
  FaultyFiles files;
  Store store = Store::load(dir_, files);
  rate(store, "2025-03-05", 6.0f);
  files.calls.clear();
  ASSERT_TRUE(store.save());
  EXPECT_EQ(files.calls,
            (std::vector<std::string>{"create_private days.tmp", "write_all", "sync", "close",
                                      "replace days.tmp days.json", "sync_dir"}));
}

// The existing days.bad.json and days.bad.1.json force the next free name, days.bad.2.json, and
// both keep their bytes. The set-aside file ends at mode 0600 even though it was 0644. An empty
// diary after a set-aside is not dirty, so nothing is written until a real change.
TEST_F(StoreFiles, UnusableFileIsSetAsideUnderAFreeName) {
  const struct {
    std::string_view what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"only whitespace", " \n"},
      {"a record without shot",
       R"({"2025-03-04":{"rating":7.3,"clicks":5,"secs":60,"apps":{}},)"
       R"("2025-03-05":{"rating":7.3,"clicks":5,"secs":60,"apps":{},"shot":true}})"},
      {"not UTF-8", "{\"2025-03-04\":[null,0,0,{\"caf\xE9\":1},false]}"},
      {"a byte-order mark", "\xEF\xBB\xBF{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    write_bytes(file("days.bad.json"), "first");
    write_bytes(file("days.bad.1.json"), "second");
    write_bytes(file("days.json"), c.bytes);
    ::chmod(file("days.json").c_str(), 0644);

    ::testing::internal::CaptureStderr();
    Store store = Store::load(dir_);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(store.all_days().empty());
    EXPECT_FALSE(store.dirty());
    EXPECT_EQ(names_in(dir_),
              (std::set<std::string>{"days.bad.json", "days.bad.1.json", "days.bad.2.json"}));
    // One line that names both files.
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_NE(told.find(file("days.json").string() + " could not be read"), std::string::npos)
        << told;
    EXPECT_NE(told.find("kept as " + file("days.bad.2.json").string()), std::string::npos) << told;
    // set_aside_as reports where the file went until dismiss_set_aside clears it.
    EXPECT_EQ(store.set_aside_as(), file("days.bad.2.json"));
    store.dismiss_set_aside();
    EXPECT_EQ(store.set_aside_as(), std::nullopt);
    EXPECT_EQ(mode_of(file("days.bad.2.json")), 0600u);
    EXPECT_EQ(read_bytes(file("days.bad.json")), "first");
    EXPECT_EQ(read_bytes(file("days.bad.1.json")), "second");
    EXPECT_EQ(read_bytes(file("days.bad.2.json")), c.bytes);

    rate(store, "2025-03-06", 4.0f);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(read_bytes(file("days.json")), days_to_json(store.all_days()));
  }
}

TEST_F(StoreFiles, FileThatCannotBeReadIsSetAsideToo) {
  // Reading a directory fails with EISDIR: a real read error, even as root.
  fs::create_directory(file("days.json"));
  write_bytes(file("days.json") / "inside", "kept");
  Store store = Store::load(dir_);
  EXPECT_TRUE(store.all_days().empty());
  // The directory is moved whole under the free name, contents included.
  EXPECT_EQ(read_bytes(file("days.bad.json") / "inside"), "kept");
  rate(store, "2025-03-06", 4.0f);
  ASSERT_TRUE(store.save());
  EXPECT_EQ(read_bytes(file("days.json")), days_to_json(store.all_days()));
}

// If a file that load could not use also cannot be moved aside, save() refuses to overwrite it.
// The case with good bytes fails its read through the injected EIO, so it too is unusable. The
// error names days.json and EBUSY, the store stays dirty with the new day in memory, and no
// temporary is left.
TEST_F(StoreFiles, FileThatCanNeitherBeUsedNorMovedIsNeverOverwritten) {
  const struct {
    std::string_view what;
    std::string bytes;
    std::optional<int> read_error;
  } cases[] = {
      {"unparsable", "{\"2025-03-04\":", std::nullopt},
      {"unreadable", std::string(kGoodFile), EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(file("days.json"), c.bytes);
    FaultyFiles files;
    files.failing["move days.json days.bad.json"] = EBUSY;
    if (c.read_error) files.failing["read_all days.json"] = *c.read_error;

    Store store = Store::load(dir_, files);
    EXPECT_TRUE(store.all_days().empty());
    rate(store, "2025-03-06", 4.0f);
    const auto saved = store.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, EBUSY);
    EXPECT_NE(saved.error().text.find("days.json"), std::string::npos) << saved.error().text;
    EXPECT_NE(saved.error().text.find("(os error 16)"), std::string::npos) << saved.error().text;
    EXPECT_TRUE(store.dirty());
    EXPECT_NE(store.get("2025-03-06"), nullptr);
    EXPECT_EQ(read_bytes(file("days.json")), c.bytes);
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"days.json"});
  }
}

// Each fault makes one step of a save fail; the old days.json must survive
// whole, the change must stay in memory and be written once the fault is gone.
TEST_F(StoreFiles, FailedSaveKeepsEverythingAndTheNextOneWritesIt) {
  const struct {
    std::string_view what;
    std::function<void(const fs::path&)> break_dir;  // a real fault on disk
    std::string failing_call;                        // or one from the file layer
    int code;
  } cases[] = {
      {"a directory stands where days.tmp goes",
       [](const fs::path& dir) { fs::create_directory(dir / "days.tmp"); }, "", EISDIR},
      {"days.json cannot be replaced",
       [](const fs::path& dir) {
         // The healthy file is kept as held before a non-empty directory takes its name, so it can
         // still be compared afterwards. The non-empty directory is what makes the rename onto
         // days.json fail with EISDIR.
         fs::rename(dir / "days.json", dir / "held");
         fs::create_directory(dir / "days.json");
         write_bytes(dir / "days.json" / "x", "");
       },
       "", EISDIR},
      {"the disk is full", nullptr, "write_all", ENOSPC},
      {"the flush fails", nullptr, "sync", EIO},
      {"the close reports a late error", nullptr, "close", EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    write_bytes(file("days.json"), kGoodFile);
    FaultyFiles files;
    Store store = Store::load(dir_, files);
    rate(store, "2025-03-06", 9.0f);
    // The reference bytes are taken after load, so they show what the failed save must not change.
    const std::string old_bytes = read_bytes(file("days.json"));

    if (c.break_dir) c.break_dir(dir_);
    if (!c.failing_call.empty()) files.failing[c.failing_call] = c.code;
    const auto saved = store.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, c.code);
    EXPECT_EQ(saved.error().text, io_error(c.code).text);
    EXPECT_TRUE(store.dirty());
    EXPECT_EQ(store.all_days().size(), 2u);
    // If days.json was replaced by a directory, the old bytes live in held.
    const fs::path old_file =
        fs::is_directory(file("days.json")) ? file("held") : file("days.json");
    EXPECT_EQ(read_bytes(old_file), old_bytes);

    files.failing.clear();
    if (c.break_dir) {
      fs::remove_all(file("days.tmp"));
      // The directory standing at days.json is removed so the retried replace can succeed.
      if (fs::exists(file("held"))) fs::remove_all(file("days.json"));
    }
    ASSERT_TRUE(store.save());
    EXPECT_FALSE(store.dirty());
    EXPECT_EQ(read_bytes(file("days.json")), days_to_json(store.all_days()));
    // A fresh load reads exactly the map that the retried save wrote.
    EXPECT_EQ(Store::load(dir_).all_days(), store.all_days());
  }
}

// After the rename days.json holds the map: a folder that will not flush
// makes no failed save, is told once, and is flushed again by later saves.
TEST_F(StoreFiles, AFailedFolderFlushAfterTheRenameStillCountsAsSaved) {
  // Every sync_dir fails. The rename has already put the new map in place, so save() still
  // succeeds and clears dirty, and the failure is reported once on stderr.
  FaultyFiles files;
  Store store = Store::load(dir_, files);
  files.failing["sync_dir"] = EIO;
  // Captures stderr around a single save, so each message can be tied to the save that printed it.
  const auto save_and_tell = [&store] {
    ::testing::internal::CaptureStderr();
    const auto saved = store.save();
    return std::pair(saved.has_value(), ::testing::internal::GetCapturedStderr());
  };

  rate(store, "2025-03-06", 9.0f);
  const auto [first, told] = save_and_tell();
  EXPECT_TRUE(first);
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(read_bytes(file("days.json")), days_to_json(store.all_days()));
  EXPECT_EQ(told, "ostrel: days.json was saved, but its folder could not be flushed to disk: " +
                      io_error(EIO).text + "\n");

  // Still failing: tried again by a save with nothing to write, not told again.
  files.calls.clear();
  const auto [second, told_again] = save_and_tell();
  EXPECT_TRUE(second);
  // A clean save that still has a directory flush pending repeats only sync_dir, and reports
  // nothing new.
  EXPECT_EQ(files.calls, std::vector<std::string>{"sync_dir"});
  EXPECT_EQ(told_again, "");

  // Once it flushes, a save with nothing to write touches nothing again.
  files.failing.clear();
  EXPECT_TRUE(store.save());
  files.calls.clear();
  EXPECT_TRUE(store.save());
  EXPECT_TRUE(files.calls.empty());
}

// The data path runs through a regular file. Load yields an empty diary, save() fails with ENOTDIR
// and stays dirty, and the file on the way is left empty.
TEST_F(StoreFiles, PathThroughARegularFileFailsCleanly) {
  write_bytes(file("plain"), "");
  Store store = Store::load(file("plain") / "data");
  EXPECT_TRUE(store.all_days().empty());
  rate(store, "2025-03-06", 2.0f);
  const auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, ENOTDIR);
  EXPECT_TRUE(store.dirty());
  EXPECT_EQ(read_bytes(file("plain")), "");
}

// A process killed at any moment of its saves leaves a days.json that reads
// whole: the old map or the new one, never a torn one.
TEST_F(StoreFiles, KillDuringSavesNeverTearsTheFile) {
  // Each round, a forked child saves in an endless loop over 20 day keys and 50 app names, so the
  // file keeps changing and growing. It signals through the pipe once its first save is complete.
  // The parent waits for that signal, sleeps round × 700 µs (0 to 7.7 ms) so that the kill lands
  // at varying points of a save, and then kills the child.
  constexpr int kKills = 12;
  for (int round = 0; round < kKills; ++round) {
    int first_save[2];
    ASSERT_EQ(::pipe(first_save), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Store store = Store::load(dir_);
      for (std::uint64_t tick = 0;; ++tick) {
        Day& day = store.get_or_insert("2025-03-" + std::to_string(10 + tick % 20));
        day.clicks += 1;
        day.apps["app" + std::to_string(tick % 50)] += 1;
        store.mark_dirty();
        // _exit leaves the forked copy without running the test framework's exit handlers. A
        // failed save therefore ends the child by itself, which the WIFSIGNALED check then
        // reports.
        if (!store.save()) ::_exit(1);
        // Only the first save signals, so the parent never kills a child that has not yet produced
        // a complete days.json.
        if (tick == 0 && ::write(first_save[1], "s", 1) != 1) ::_exit(1);
      }
    }
    ::close(first_save[1]);
    char signal_byte = 0;
    ASSERT_EQ(::read(first_save[0], &signal_byte, 1), 1) << "the saving child failed";
    ::close(first_save[0]);
    ::usleep(static_cast<useconds_t>(round * 700));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped on its own";

    const Store store = Store::load(dir_);
    // After any kill, the file must load without being set aside and must hold days, whether it is
    // the old map or the new one.
    EXPECT_FALSE(fs::exists(file("days.bad.json"))) << "round " << round;
    EXPECT_FALSE(store.all_days().empty()) << "round " << round;
  }
}

using DataDirTest = TempDir;

// OSTREL_DATA, when it is set at all, is used verbatim, even if empty or relative. Otherwise an
// absolute XDG_DATA_HOME gets the app folder appended. In every other case the path is built from
// HOME plus .local/share and the app folder. HOME is saved and restored after the cases.
TEST_F(DataDirTest, ResolvesFromTheEnvironment) {
  const struct {
    std::optional<std::string> ostrel_data, xdg_data_home, home;
    std::string expected;
  } cases[] = {
      {"/srv/diary", "/x", "/h", "/srv/diary"},
      {"", "/x", "/h", ""},
      {"relative/dir/", "/x", "/h", "relative/dir/"},
      {std::nullopt, "/x/data", "/h", "/x/data/com.ostrel.app"},
      {std::nullopt, "", "/h", "/h/.local/share/com.ostrel.app"},
      {std::nullopt, "not/absolute", "/h", "/h/.local/share/com.ostrel.app"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/com.ostrel.app"},
  };
  const auto set = [](const char* name, const std::optional<std::string>& value) {
    // An empty optional unsets the variable, which differs from setting it to an empty string.
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  };
  const std::optional<std::string> saved_home =
      std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  for (const auto& c : cases) {
    set("OSTREL_DATA", c.ostrel_data);
    set("XDG_DATA_HOME", c.xdg_data_home);
    set("HOME", c.home);
    const auto dir = resolve_data_dir();
    ASSERT_TRUE(dir) << c.expected;
    EXPECT_EQ(dir->string(), c.expected);
  }
  set("HOME", saved_home);
  ::unsetenv("OSTREL_DATA");
  ::unsetenv("XDG_DATA_HOME");
}

// The umask is 0, so the 0700 on each new level comes from the code. The existing parent keeps its
// 0755, and a second call on the existing path succeeds.
TEST_F(DataDirTest, CreatesMissingDirectoriesPrivateAndLeavesExistingOnes) {
  const mode_t old_umask = ::umask(0);
  ::chmod(dir_.c_str(), 0755);
  const auto made = create_private_dir(dir_ / "a" / "b" / "c");
  const auto again = create_private_dir(dir_ / "a" / "b" / "c");
  ::umask(old_umask);
  ASSERT_TRUE(made);
  EXPECT_TRUE(again);
  EXPECT_EQ(mode_of(dir_), 0755u);
  for (const auto& sub : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir_ / sub), 0700u) << sub;
}

// A folder owned by someone else: made by chown when the tests run as root,
// else the root folder, which then belongs to another user.
fs::path foreign_folder(const fs::path& scratch) {
  if (::geteuid() != 0) return "/";
  constexpr uid_t kNobody = 65534;
  const fs::path folder = scratch / "foreign";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  // 65534 is used as another owner, so the folder belongs to someone other than root, which runs
  // the tests.
  EXPECT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  return folder;
}

// prepare_data_dir returns an error for a refused folder, or an optional warning. A folder
// writable by group or others, including a sticky one, is always refused. One that is only
// readable is tightened to 0700 when it is not named, but left as is with a warning naming the
// path when it is named. A folder owned by another user is refused either way, and a missing one
// is created at 0700 without a warning.
TEST_F(DataDirTest, TheDataFolderMustBeTheUsersAlone) {
  const struct {
    std::string_view what;
    mode_t mode;
    bool named;
    bool refused;
    mode_t mode_after;
    bool warned;
  } cases[] = {
      {"private", 0700, false, false, 0700, false},
      {"private, named", 0700, true, false, 0700, false},
      {"readable by others", 0755, false, false, 0700, false},
      {"readable by the group", 0750, false, false, 0700, false},
      {"readable by others, named", 0755, true, false, 0755, true},
      {"writable by the group", 0770, false, true, 0770, false},
      {"writable by others, named", 0757, true, true, 0757, false},
      {"sticky and writable by all", 01777, true, true, 01777, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path data = file("data");
    fs::remove_all(data);
    fs::create_directory(data);
    ::chmod(data.c_str(), c.mode);
    const auto prepared = prepare_data_dir(data, c.named);
    EXPECT_EQ(mode_of(data), c.mode_after);
    if (c.refused) {
      ASSERT_FALSE(prepared);
      EXPECT_NE(prepared.error().find(data.string()), std::string::npos) << prepared.error();
      EXPECT_NE(prepared.error().find("written by other users"), std::string::npos)
          << prepared.error();
      continue;
    }
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->has_value(), c.warned);
    if (c.warned) {
      EXPECT_NE((*prepared)->find(data.string()), std::string::npos) << **prepared;
    }
  }

  const fs::path foreign = foreign_folder(dir_);
  for (const bool named : {false, true}) {
    const auto prepared = prepare_data_dir(foreign, named);
    ASSERT_FALSE(prepared);
    EXPECT_NE(prepared.error().find("belongs to another user"), std::string::npos)
        << prepared.error();
  }

  const mode_t old_umask = ::umask(0);
  const auto made = prepare_data_dir(file("new") / "data", false);
  ::umask(old_umask);
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->has_value());
  EXPECT_EQ(mode_of(file("new") / "data"), 0700u);
}

// prepare_private_subdir creates a missing folder or tightens a loose one to 0700. It refuses a
// symlink with ELOOP without touching its target, a file with ENOTDIR, and a foreign folder with
// EPERM.
TEST_F(DataDirTest, ASubfolderIsAPrivateFolderOfTheUsersOrNothing) {
  fs::create_directory(file("elsewhere"));
  ::chmod(file("elsewhere").c_str(), 0755);
  fs::create_directory_symlink(file("elsewhere"), file("link"));
  write_bytes(file("plain"), "");
  fs::create_directory(file("loose"));
  ::chmod(file("loose").c_str(), 0755);
  const struct {
    fs::path folder;
    int code;  // 0: accepted
  } cases[] = {
      {file("made"), 0},
      {file("loose"), 0},
      {file("link"), ELOOP},
      {file("plain"), ENOTDIR},
      {foreign_folder(dir_), EPERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto prepared = prepare_private_subdir(c.folder);
    if (c.code == 0) {
      ASSERT_TRUE(prepared) << prepared.error().text;
      EXPECT_EQ(mode_of(c.folder), 0700u);
    } else {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error().code, c.code);
    }
  }
  EXPECT_EQ(mode_of(file("elsewhere")), 0755u);
}

TEST_F(DataDirTest, RefusesAPathThatIsOrPassesThroughAFile) {
  write_bytes(file("plain"), "");
  // create_private_dir fails with ENOTDIR both when the target is a file and when a file sits on
  // the way to it.
  for (const auto& target : {file("plain"), file("plain") / "data"}) {
    const auto made = create_private_dir(target);
    ASSERT_FALSE(made) << target;
    EXPECT_EQ(made.error().code, ENOTDIR);
  }
}

}  // namespace
}  // namespace ostrel
