// One diary across several machines: the merge, the ratings each machine
// takes from the others, the shared folder as written and as read (what is
// skipped, and that nothing of another machine's is touched), the watch on
// it, and two installs that found themselves with one id.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "diary/store_files.h"
#include "scratch_dir.h"
#include "sharing/folder_watch.h"
#include "sharing/merge.h"
#include "sharing/shared_folder.h"
#include "sharing/sharing.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScratchDir;

// Four machine ids of 32 repeated letters in increasing order, so ties between ratings can be
// decided by the greater id.
const std::string kA(32, 'a');
const std::string kB(32, 'b');
const std::string kC(32, 'c');
const std::string kD(32, 'd');
// The time passed to the merge as now; a rating without its own time is weighed as set at this
// moment.
constexpr std::uint64_t kNow = 1'000'000;

Day counted(std::uint64_t clicks, std::uint64_t secs, std::map<std::string, std::uint64_t> apps = {}) {
  Day day;
  day.clicks = clicks;
  day.secs = secs;
  day.apps = std::move(apps);
  return day;
}

Day rated(float rating, std::optional<std::uint64_t> at, std::uint64_t secs = 0) {
  Day day;
  day.rating = rating;
  day.rated_at = at;
  day.secs = secs;
  return day;
}

// A machine's diary for the tests, named m- and the first letter of its id, so kB becomes m-b;
// shots are the days whose snapshot it shares.
MachineDiary machine(const std::string& id, DayMap days, std::set<std::string, std::less<>> shots = {}) {
  return {id, "m-" + id.substr(0, 1), std::move(days), std::move(shots)};
}

TEST(Merge, AddsUpCountsAndPicksOneRatingAndOneSnapshotPerDay) {
  Day uncounted = counted(3, 30);
  uncounted.clicks_counted = false;
  Day shot_small = counted(0, 100);
  shot_small.shot = true;
  Day shot_large = counted(0, 300);
  shot_large.shot = true;
  // Each case gives the machines, the day to look at, the merged day expected and which machine's
  // snapshot should be shown, if any.
  struct Case {
    const char* name;
    std::vector<MachineDiary> machines;
    std::string day;
    Day expected;
    std::optional<std::string> shot_from;
  };
  // In the tie case both ratings were set at 100 and kB is the greater id, so B's 5 wins whatever
  // the order of the machines; in the case without a time, A's rating counts as set at kNow, later
  // than B's kNow - 1, and stays without a time.
  const std::vector<Case> cases = {
      {"clicks, seconds and each program's seconds are summed",
       {machine(kA, {{"d", counted(10, 100, {{"zsh", 60}, {"code", 40}})}}),
        machine(kB, {{"d", counted(5, 50, {{"zsh", 10}, {"gimp", 40}})}})},
       "d",
       counted(15, 150, {{"zsh", 70}, {"code", 40}, {"gimp", 40}}),
       std::nullopt},
      {"a day of one machine only is that machine's",
       {machine(kA, {{"d", counted(1, 2)}}), machine(kB, {{"e", counted(5, 50)}})},
       "e",
       counted(5, 50),
       std::nullopt},
      {"the rating set last wins",
       {machine(kA, {{"d", rated(5, 200)}}), machine(kB, {{"d", rated(8, 100)}})},
       "d",
       rated(5, 200),
       std::nullopt},
      {"ratings set at the same time: the greater machine id wins",
       {machine(kB, {{"d", rated(5, 100)}}), machine(kA, {{"d", rated(8, 100)}})},
       "d",
       rated(5, 100),
       std::nullopt},
      {"a rating without its time counts as set now",
       {machine(kA, {{"d", rated(5, std::nullopt)}}), machine(kB, {{"d", rated(8, kNow - 1)}})},
       "d",
       rated(5, std::nullopt),
       std::nullopt},
      {"an unrated machine does not unrate the day",
       {machine(kA, {{"d", counted(1, 1)}}), machine(kB, {{"d", rated(8, 100)}})},
       "d",
       [] {
         // Counts come from A's 1 click and 1 second, the rating 8 at time 100 from B.
         Day day = rated(8, 100);
         day.clicks = 1;
         day.secs = 1;
         return day;
       }(),
       std::nullopt},
      {"clicks not counted on one machine are not counted for the day",
       {machine(kA, {{"d", counted(10, 100)}}), machine(kB, {{"d", uncounted}})},
       "d",
       [] {
         // 10 + 3 clicks and 100 + 30 seconds are still summed, but the day is marked as not
         // counting clicks.
         Day day = counted(13, 130);
         day.clicks_counted = false;
         return day;
       }(),
       std::nullopt},
      {"the snapshot of the machine with the most screen time",
       {machine(kA, {{"d", shot_large}}, {"d"}), machine(kB, {{"d", shot_small}}, {"d"})},
       "d",
       [] {
         // A's 300 seconds beat B's 100, so A's snapshot is chosen; the seconds add up to 400.
         Day day = counted(0, 400);
         day.shot = true;
         return day;
       }(),
       kA},
      {"a snapshot that is not shared is not shown",
       {machine(kA, {{"d", shot_small}}, {"d"}), machine(kB, {{"d", shot_large}})},
       "d",
       [] {
         // B has the larger 300 seconds but shares no snapshot of the day, so A's is chosen and
         // the day still shows one.
         Day day = counted(0, 400);
         day.shot = true;
         return day;
       }(),
       kA},
  };
  for (const Case& c : cases) {
    // The merged days and shot_from come from one call; shot_machine is asked separately over
    // pointers to the same machines and must name the same one.
    const MergedDiary merged = merge_diaries(c.machines, kNow);
    ASSERT_TRUE(merged.days.contains(c.day)) << c.name;
    EXPECT_EQ(merged.days.at(c.day), c.expected) << c.name;
    const auto from = merged.shot_from.find(c.day);
    // A day missing from shot_from becomes nullopt so it compares with the expected machine.
    EXPECT_EQ(from == merged.shot_from.end() ? std::nullopt : std::optional(from->second),
              c.shot_from)
        << c.name;
    std::vector<const MachineDiary*> each;
    for (const auto& m : c.machines) each.push_back(&m);
    EXPECT_EQ(shot_machine(each, c.day), c.shot_from) << c.name;
  }
}

TEST(Merge, TakesOnlyNewerRatingsIntoThisMachinesDiaryAndNeverCounters) {
  struct Case {
    const char* name;
    DayMap own;
    DayMap other;  // of machine B; this machine is A unless said
    std::string own_id;
    std::vector<std::pair<float, std::optional<std::uint64_t>>> taken;
  };
  // The other machine is always kB: in the ties A is smaller and gives way, C is greater and keeps
  // its rating; the same rating at the same time is not taken again, so adopting never repeats
  // itself.
  const std::vector<Case> cases = {
      {"a newer rating is taken", {{"d", rated(5, 100)}}, {{"d", rated(8, 200)}}, kA, {{8.f, 200}}},
      {"an older one is not", {{"d", rated(5, 300)}}, {{"d", rated(8, 200)}}, kA, {}},
      {"a day this machine did not rate takes it", {}, {{"d", rated(8, 200)}}, kA, {{8.f, 200}}},
      {"the same rating is not taken again", {{"d", rated(8, 200)}}, {{"d", rated(8, 200)}}, kA, {}},
      {"a tie goes to the greater id: B over A", {{"d", rated(5, 200)}}, {{"d", rated(8, 200)}}, kA,
       {{8.f, 200}}},
      {"a tie goes to the greater id: C keeps its own", {{"d", rated(5, 200)}},
       {{"d", rated(8, 200)}}, kC, {}},
      {"an unrated day of another machine gives nothing", {{"d", rated(5, 100)}},
       {{"d", counted(99, 999)}}, kA, {}},
  };
  for (const Case& c : cases) {
    const MachineDiary other = machine(kB, c.other);
    const std::vector<const MachineDiary*> others{&other};
    // The result lists each rating to take with its day, value and time; own is read only.
    const auto taken = ratings_to_adopt(c.own, c.own_id, others, kNow);
    ASSERT_EQ(taken.size(), c.taken.size()) << c.name;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i].day, "d") << c.name;
      EXPECT_EQ(taken[i].rating, c.taken[i].first) << c.name;
      EXPECT_EQ(taken[i].rated_at, c.taken[i].second) << c.name;
    }
  }
}

TEST(Merge, ARatingTakenOverOutlivesTheMachineItWasGivenOn) {
  // This machine counted 10 clicks and 100 seconds and never rated the day; the laptop rated it 9
  // at 500 with 40 seconds.
  DayMap own = {{"d", counted(10, 100)}};
  const MachineDiary laptop = machine(kB, {{"d", rated(9, 500, 40)}});
  const std::vector<const MachineDiary*> others{&laptop};
  // Taking over writes only the rating and its time into this machine's own day.
  for (const AdoptedRating& taken : ratings_to_adopt(own, kA, others, kNow)) {
    own[taken.day].rating = taken.rating;
    own[taken.day].rated_at = taken.rated_at;
  }
  // The laptop leaves the folder: its seconds go with it, its rating stays.
  const MergedDiary after = merge_diaries(std::vector<MachineDiary>{machine(kA, own)}, kNow);
  EXPECT_EQ(after.days.at("d").rating, 9.0f);
  EXPECT_EQ(after.days.at("d").secs, 100u);
  EXPECT_EQ(after.days.at("d").clicks, 10u);
}

TEST(RatingTime, IsWrittenOnlyWhereKnownAndReadBackUnchanged) {
  // The time is written after shot, and reading then writing gives back exactly the same text.
  const std::string with =
      R"({"d":{"rating":7.0,"clicks":0,"secs":0,"apps":{},"shot":false,"rated_at":1734480000123}})";
  const auto read = days_from_json(with);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->at("d").rated_at, 1734480000123u);
  EXPECT_EQ(days_to_json(*read), with);
  // Any other value is skipped like an unknown member.
  for (const char* odd : {R"("x")", "-5", "1.5", "[1]"}) {
    // Text, a negative number, a fraction and an array each leave rated_at unset while the rest of
    // the day still reads.
    const auto skipped = days_from_json(std::string(R"({"d":{"rating":7.0,"clicks":0,"secs":0,)") +
                                        R"("apps":{},"shot":false,"rated_at":)" + odd + "}}");
    ASSERT_TRUE(skipped) << odd;
    EXPECT_EQ(skipped->at("d").rated_at, std::nullopt) << odd;
  }
}

// What a machine leaves in the folder, written as another machine would.
void plant_machine(const ScratchDir& dir, const std::string& id, const std::string& days,
                   std::string machine_json = "") {
  // By default machine.json matches its folder, names the machine m- and the id's first letter,
  // and has version 1; callers pass other text to plant a mismatched or newer file.
  if (machine_json.empty())
    machine_json = R"({"id":")" + id + R"(","name":"m-)" + id.substr(0, 1) + R"(","version":1})";
  dir.write(fs::path(id) / "machine.json", machine_json);
  dir.write(fs::path(id) / "days.json", days);
}

// Every file under the folder with its bytes, to show nothing was touched.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  // The default options of recursive_directory_iterator do not descend into directory links, so a
  // link is recorded once as link and its target is not listed twice.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    tree[name] = entry.is_symlink() ? "link" : entry.is_regular_file() ? read_text(entry.path()) : "dir";
  }
  return tree;
}

constexpr std::string_view kDays =
    R"({"2025-03-04":{"rating":7.0,"clicks":5,"secs":60,"apps":{"zsh":60},"shot":false}})";

TEST(SharedFolder, ReadsTheOthersAndSkipsWhatIsNotAMachinesDiaryTouchingNothing) {
  ScratchDir folder;
  plant_machine(folder, kA, std::string(kDays));  // this machine: left out
  plant_machine(folder, kB, std::string(kDays));
  // The engine's temporary files and conflict copies beside B's files.
  folder.write(fs::path(kB) / ".syncthing.days.json.tmp", "{\"2025-03-04\":{");
  folder.write(fs::path(kB) / "days.sync-conflict-20250304-101010-ABCDEFG.json", "{}");
  // A folder whose name is an id with a conflict suffix is not a machine id, and neither are notes
  // and .stfolder; none of these adds a problem.
  folder.write(kC + ".sync-conflict-20250304-101010-ABCDEFG/days.json", std::string(kDays));
  folder.write("notes/days.json", std::string(kDays));
  folder.write(".stfolder/x", "");
  // A partly written diary, a machine.json naming another machine, a newer format.
  plant_machine(folder, kC, R"({"2025-03-04":{"rating":7.0,"cli)");
  // D's folder holds a machine.json with B's id, and E's says version 2.
  plant_machine(folder, kD, std::string(kDays), R"({"id":")" + kB + R"(","name":"x","version":1})");
  const std::string kE(32, 'e');
  plant_machine(folder, kE, std::string(kDays), R"({"id":")" + kE + R"(","name":"x","version":2})");
  // A machine folder that is a link is never followed.
  const std::string kF(32, 'f');
  fs::create_directory_symlink(folder.path() / kB, folder.path() / kF);
  const auto before = tree_of(folder.path());

  FolderReader reader;
  const FolderRead read = reader.read(folder.path(), kA);
  ASSERT_TRUE(read.folder_ok);
  // Only B remains: A is this machine, and the others are skipped quietly or with a problem.
  ASSERT_EQ(read.machines.size(), 1u);
  EXPECT_EQ(read.machines[0]->diary.id, kB);
  EXPECT_EQ(read.machines[0]->diary.name, "m-b");
  EXPECT_EQ(read.machines[0]->diary.days, *days_from_json(kDays));
  // One problem each for C, D and E, in that order: the broken diary, the id naming B, the newer
  // version.
  ASSERT_EQ(read.problems.size(), 3u);
  EXPECT_NE(read.problems[0].find("damaged or partly written"), std::string::npos) << read.problems[0];
  EXPECT_NE(read.problems[1].find("names another machine"), std::string::npos) << read.problems[1];
  EXPECT_NE(read.problems[2].find("newer"), std::string::npos) << read.problems[2];
  // Comparing every path and every byte shows that reading changed, added and removed nothing.
  EXPECT_EQ(tree_of(folder.path()), before);

  // A machine whose file is fixed is read again; a folder gone is said so.
  plant_machine(folder, kC, std::string(kDays));
  // The same reader reads C once its days.json is whole, so a machine skipped once is not skipped
  // for good.
  EXPECT_EQ(reader.read(folder.path(), kA).machines.size(), 2u);
  fs::remove_all(folder.path() / kB);
  // With B's folder gone only C is left.
  EXPECT_EQ(reader.read(folder.path(), kA).machines.size(), 1u);
  EXPECT_FALSE(reader.read(folder.path() / "gone", kA).folder_ok);
}

TEST(SharedFolder, WritesOwnFilesWholeAndSharesSnapshotsOnlyWhenAsked) {
  ScratchDir folder;
  ScratchDir data;
  data.write("shots/2025-03-04.jpg", "jpeg");
  data.write("shots/notes.txt", "not a snapshot");
  // A snapshot and a text file sit in the data's shots directory, and share_shots asks for
  // snapshots to be copied.
  OwnFiles own{.machine_id = kA, .name = "desk", .mark = "m1", .days_text = kDays,
               .share_shots = true, .shots_dir = data.path() / "shots"};
  ASSERT_TRUE(write_own_files(system_files(), folder.path(), own));
  const fs::path mine = folder.path() / kA;
  EXPECT_EQ(read_text(mine / "days.json"), kDays);
  EXPECT_EQ(read_text(mine / "shots/2025-03-04.jpg"), "jpeg");
  // Only the snapshot is copied; the text file stays behind.
  EXPECT_FALSE(fs::exists(mine / "shots/notes.txt"));
  // The mark given in OwnFiles can be read back from the folder under this machine's id.
  EXPECT_EQ(mark_in_folder(folder.path(), kA), "m1");
  // Only the real names are left: the temporaries were renamed.
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(mine))
    names.insert(fs::relative(entry.path(), mine).string());
  EXPECT_EQ(names, (std::set<std::string>{"days.json", "machine.json", "shots",
                                           "shots/2025-03-04.jpg"}));
  // Read back as another machine would.
  FolderReader reader;
  // Read as machine kB, the files just written are kA's: its name and its one shared snapshot day.
  const auto read = reader.read(folder.path(), kB);
  ASSERT_EQ(read.machines.size(), 1u);
  EXPECT_EQ(read.machines[0]->diary.name, "desk");
  EXPECT_EQ(read.machines[0]->diary.shots, (std::set<std::string, std::less<>>{"2025-03-04"}));

  own.share_shots = false;
  ASSERT_TRUE(write_own_files(system_files(), folder.path(), own));
  // Turning snapshots off removes the shots folder from this machine's part of the share.
  EXPECT_FALSE(fs::exists(mine / "shots"));
  // An id from elsewhere never names a folder.
  own.machine_id = "../escape";
  // An id that leads out of the folder is refused, and so are an id or a day with ../ when a
  // shared snapshot is looked up.
  EXPECT_FALSE(write_own_files(system_files(), folder.path(), own));
  EXPECT_EQ(shared_shot_path(folder.path(), "../../etc", "2025-03-04"), std::nullopt);
  EXPECT_EQ(shared_shot_path(folder.path(), kA, "../../x.jp"), std::nullopt);
}

TEST(SharedFolder, AddsTheIgnoreLineToASyncthingFolderOnce) {
  ScratchDir plain;
  // A folder without .stfolder gets no .stignore, and the call answers false.
  EXPECT_EQ(add_stignore_line(plain.path()), false);
  EXPECT_FALSE(fs::exists(plain.path() / ".stignore"));

  ScratchDir synced;
  synced.write(".stfolder/.keep", "");
  synced.write(".stignore", "*.bak");  // the user's, without a final line break
  // The first call adds the line and answers true, the second finds it there and answers false;
  // the user's last line gets its missing line break so the new line stands alone.
  EXPECT_EQ(add_stignore_line(synced.path()), true);
  EXPECT_EQ(add_stignore_line(synced.path()), false);
  EXPECT_EQ(read_text(synced.path() / ".stignore"), "*.bak\n" + std::string(kStignoreLine) + "\n");
}

// Settings text for a data directory, with only the id and the folder set.
std::string settings_json(const std::string& id, const fs::path& folder) {
  ShareSettings settings;
  settings.machine_id = id;
  settings.folder = folder;
  return settings_to_json(settings);
}

TEST(Sharing, TheSecondOfTwoInstallsWithOneIdToNoticeTakesANewOne) {
  ScratchDir folder;
  ScratchDir first_data;
  ScratchDir copy_data;
  // A data folder copied to a second machine: the same settings, the same id.
  first_data.write("sharing.json", settings_json(kA, folder.path()));
  // The copy's sharing.json is byte for byte the first's, as copying the data folder would leave
  // it.
  copy_data.write("sharing.json", read_text(first_data.path() / "sharing.json"));
  auto first = Sharing::open(first_data.path());
  auto copy = Sharing::open(copy_data.path());

  first->write_own(kDays);
  // The first to write under kA notices nothing.
  EXPECT_EQ(first->notice(), std::nullopt);
  copy->write_own(kDays);
  // The copy writes second under the same id, notices it, and moves to a new id of the valid form,
  // with its own days.json in the folder.
  ASSERT_TRUE(copy->notice());
  EXPECT_NE(copy->settings().machine_id, kA);
  EXPECT_TRUE(is_machine_id(copy->settings().machine_id));
  EXPECT_TRUE(fs::exists(folder.path() / copy->settings().machine_id / "days.json"));
  // The new id is kept; the first keeps its own and sees the copy as another machine.
  EXPECT_EQ(load_share_settings(copy_data.path()).settings.machine_id, copy->settings().machine_id);
  first->write_own(kDays);
  first->reread();
  EXPECT_EQ(first->notice(), std::nullopt);
  EXPECT_EQ(first->settings().machine_id, kA);
  // Rereading the folder, the first finds one other machine: the copy under its new id.
  ASSERT_EQ(first->others().size(), 1u);

  // A later run of the first install knows its own earlier mark.
  auto again = Sharing::open(first_data.path());
  again->write_own(kDays);
  EXPECT_EQ(again->notice(), std::nullopt);
  EXPECT_EQ(again->settings().machine_id, kA);
}

TEST(Sharing, AFolderThatGoesAwayLeavesTheDiaryAloneAndTheShareResumes) {
  ScratchDir root;
  ScratchDir data;
  const fs::path folder = root.path() / "shared";
  data.write("sharing.json", settings_json(kA, folder));
  auto sharing = Sharing::open(data.path());

  sharing->write_own(kDays);  // nothing there: nothing written, no folder made
  EXPECT_FALSE(fs::exists(folder));
  sharing->reread();
  EXPECT_FALSE(sharing->folder_ok());
  ASSERT_FALSE(sharing->problems().empty());
  // The problem says the folder cannot be reached, and wants_write stays true because the write
  // has not happened.
  EXPECT_NE(sharing->problems()[0].find("cannot be reached"), std::string::npos);
  EXPECT_TRUE(sharing->wants_write());

  fs::create_directory(folder);
  // Once the folder exists a reread clears the problem, and the next write_own puts the days there
  // and clears wants_write.
  sharing->reread();
  EXPECT_TRUE(sharing->folder_ok());
  EXPECT_TRUE(sharing->problems().empty());
  sharing->write_own(kDays);
  EXPECT_FALSE(sharing->wants_write());
  EXPECT_EQ(read_text(folder / kA / "days.json"), kDays);
}

TEST(Sharing, SettingsAreKeptAndAFolderMustBeNamedInFull) {
  ScratchDir data;
  auto sharing = Sharing::open(data.path());
  const std::string id = sharing->settings().machine_id;
  // A data directory without settings gets a new valid id, sharing off, snapshots not shared and
  // the host's name.
  EXPECT_TRUE(is_machine_id(id));
  EXPECT_FALSE(sharing->is_on());
  EXPECT_FALSE(sharing->settings().share_shots);
  EXPECT_EQ(sharing->name(), host_name());
  // A relative folder is refused; with a full path the blanks around the name are dropped and the
  // tab inside becomes one space, giving Desk Top.
  EXPECT_FALSE(sharing->change(fs::path("relative/dir"), "", false));
  ASSERT_TRUE(sharing->change(data.path() / "share", " Desk\tTop ", true));
  // Loading the settings from disk shows the change was kept together with the id made at open.
  const ShareSettings kept = load_share_settings(data.path()).settings;
  EXPECT_EQ(kept.machine_id, id);
  EXPECT_EQ(kept.folder, data.path() / "share");
  EXPECT_EQ(kept.name, "Desk Top");
  EXPECT_TRUE(kept.share_shots);
}

TEST(FolderWatch, TellsOfAnotherMachinesFileButNotOfTemporaryOrOwnFiles) {
  ScratchDir folder;
  plant_machine(folder, kA, std::string(kDays));
  plant_machine(folder, kB, std::string(kDays));
  // The callback counts under the mutex and wakes wait_for, which gives up after ten seconds.
  std::mutex mutex;
  std::condition_variable changed;
  int told = 0;
  FolderWatch watch([&] {
    std::lock_guard guard(mutex);
    ++told;
    changed.notify_all();
  });
  watch.watch(folder.path(), kA);
  const auto wait_for = [&](int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return told >= count; });
  };
  ASSERT_TRUE(wait_for(1));  // the folder found at the start
  const int at_start = told;

  // A write to this machine's own files, a temporary and a conflict copy of B's, and then B's
  // days.json: only the last is expected to be told.
  folder.write(fs::path(kA) / "days.json", "{}");
  folder.write(fs::path(kB) / ".syncthing.days.json.tmp", "{");
  folder.write(fs::path(kB) / "days.sync-conflict-20250304-101010-ABCDEFG.json", "{}");
  folder.write(fs::path(kB) / "days.json", "{}");
  ASSERT_TRUE(wait_for(at_start + 1));
  // Only the one change of B's days.json was told.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  {
    // The pause before this check gives any call for the other writes time to arrive.
    std::lock_guard guard(mutex);
    EXPECT_EQ(told, at_start + 1);
  }
  // A machine that arrives later is watched too.
  plant_machine(folder, kC, std::string(kDays));
  // Planting C is told at least once; after the pause the count is taken again, so the last check
  // needs just one more call for C's days.json.
  ASSERT_TRUE(wait_for(at_start + 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const int after_c = [&] {
    std::lock_guard guard(mutex);
    return told;
  }();
  folder.write(fs::path(kC) / "days.json", "{}");
  ASSERT_TRUE(wait_for(after_c + 1));
}

}  // namespace
}  // namespace ostrel
