// The share as the pages and the command line reach it: set_sharing and
// machines, the merged `days`, each machine's part of a day, another
// machine's snapshot, and a newer rating arriving from another machine
// taken into this one's diary and shared copy.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/share.h"
#include "common/base64.h"
#include "fake_shell.h"
#include "platform/xdg/autostart.h"
#include "scratch_dir.h"
#include "sharing/machine.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeShell;
using testing::ScratchDir;

// The laptop's machine id, used both as its folder name in the share and as the id inside its
// machine.json.
const std::string kLaptop(32, 'b');

// Members are built in declaration order: data comes before login and store because both take
// their paths from it.
class ShareCommandsTest : public ::testing::Test {
 protected:
  ScratchDir data;
  ScratchDir folder;
  FakeShell shell;
  AutostartEntry login{data.path() / "autostart", "/usr/bin/ostrel"};
  App app{shell, login, nullptr};
  StoreHandle store = std::make_shared<SharedStore>(Store::load(data.path()));

  void SetUp() override {
    app.register_state(store, DataDir{data.path()});
    start_sharing(app, data.path());
  }

  // Runs a command as the pages do, with its arguments as JSON text; a refusal is recorded as a
  // test failure with the command's name and message, and a null json is returned so the test can
  // go on.
  json command(std::string_view name, const json& args = json::object()) {
    const auto reply = run_command(app, name, args.dump());
    EXPECT_TRUE(reply) << name << ": " << reply.error();
    return reply ? json::parse(*reply) : json();
  }

  // Leaves the laptop's two files in the share as another machine would: a machine.json whose id
  // matches its folder, with version 1, and the given days text unchanged.
  void plant_laptop(std::string_view days) {
    folder.write(fs::path(kLaptop) / "machine.json",
                 R"({"id":")" + kLaptop + R"(","name":"laptop","version":1})");
    folder.write(fs::path(kLaptop) / "days.json", days);
  }
};

TEST_F(ShareCommandsTest, SharingMergesTheOtherMachinesAndTakesTheirNewerRatings) {
  {
    // The store is changed under its lock; this machine's part of the day is 100 seconds, 10
    // clicks and a rating of 5 set at time 1000.
    std::lock_guard guard(store->lock);
    Day& day = store->store.get_or_insert("2025-03-04");
    day.secs = 100;
    day.clicks = 10;
    day.rating = 5.0f;
    day.rated_at = 1000;
    day.shot = true;
    store->store.mark_dirty();
  }
  data.write("shots/2025-03-04.jpg", "desk jpeg");
  // The laptop rated the same day 9 at time 2000, later than this machine's 1000, and counted 400
  // seconds and 1 click.
  plant_laptop(R"({"2025-03-04":{"rating":9.0,"clicks":1,"secs":400,"apps":{},"shot":true,)"
               R"("rated_at":2000}})");
  folder.write(fs::path(kLaptop) / "shots/2025-03-04.jpg", "laptop jpeg");

  // The reply of set_sharing is the machines summary, with the laptop listed second.
  const json machines = command("set_sharing", {{"folder", folder.path().string()},
                                                {"name", "desk"},
                                                {"share_shots", false}});
  EXPECT_EQ(machines["folder"], folder.path().string());
  EXPECT_EQ(machines["folder_ok"], true);
  EXPECT_EQ(machines["this"]["name"], "desk");
  EXPECT_EQ(machines["this"]["share_shots"], false);
  ASSERT_EQ(machines["machines"].size(), 2u);
  EXPECT_EQ(machines["machines"][1]["name"], "laptop");
  EXPECT_EQ(machines["machines"][1]["days"], 1);
  EXPECT_TRUE(machines["problems"].empty());

  // The laptop's later rating is now this machine's own, on disk and shared.
  const std::string id = machines["this"]["id"];
  const auto own = days_from_json(testing::read_text(data.path() / "days.json"));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->at("2025-03-04").rating, 9.0f);
  EXPECT_EQ(own->at("2025-03-04").secs, 100u) << "counters stay this machine's";
  EXPECT_EQ(testing::read_text(folder.path() / id / "days.json"),
            testing::read_text(data.path() / "days.json"));
  EXPECT_FALSE(fs::exists(folder.path() / id / "shots")) << "snapshots stay home unless asked";

  // The merged day adds the two machines' counts, 100 + 400 = 500 seconds and 10 + 1 = 11 clicks,
  // and shows the later rating, 9.
  const json days = command("days");
  EXPECT_EQ(days["2025-03-04"]["secs"], 500);
  EXPECT_EQ(days["2025-03-04"]["clicks"], 11);
  EXPECT_EQ(days["2025-03-04"]["rating"], 9.0);

  const json parts = command("day_machines", {{"day", "2025-03-04"}});
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["name"], "desk");
  EXPECT_EQ(parts[0]["this"], true);
  EXPECT_EQ(parts[0]["secs"], 100);
  EXPECT_EQ(parts[1]["name"], "laptop");
  EXPECT_EQ(parts[1]["shot"], true);

  // The merged day shows the snapshot of the machine with most screen time.
  const auto jpeg = [](std::string_view bytes) {
    // Builds the data URL that the shot command answers with: the JPEG bytes in base64 behind the
    // image/jpeg prefix.
    return "data:image/jpeg;base64," +
           base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  };
  // The laptop's 400 seconds beat this machine's 100, so without a machine argument the laptop's
  // snapshot comes back; naming this machine's id gives its own.
  EXPECT_EQ(command("shot", {{"day", "2025-03-04"}}), jpeg("laptop jpeg"));
  EXPECT_EQ(command("shot", {{"day", "2025-03-04"}, {"machine", id}}), jpeg("desk jpeg"));
  // A machine argument that climbs out of the folder gets null instead of a file.
  EXPECT_EQ(command("shot", {{"day", "2025-03-04"}, {"machine", "../" + kLaptop}}), nullptr);

  // Sharing snapshots puts this machine's in its own folder; off stops the share.
  command("set_sharing", {{"folder", folder.path().string()}, {"share_shots", true}});
  EXPECT_EQ(testing::read_text(folder.path() / id / "shots/2025-03-04.jpg"), "desk jpeg");
  // With the folder set to null sharing stops, and days shows only this machine's 100 seconds
  // again.
  const json off = command("set_sharing", {{"folder", nullptr}});
  EXPECT_EQ(off["folder"], nullptr);
  EXPECT_EQ(command("days")["2025-03-04"]["secs"], 100);
}

TEST_F(ShareCommandsTest, ASkippedMachineIsToldAndTheRestOfTheDiaryShows) {
  // The laptop's days.json breaks off in the middle, as a half-synchronised file would.
  plant_laptop(R"({"2025-03-04":{"rating":9.0,"clicks":1,)");
  const json machines = command("set_sharing", {{"folder", folder.path().string()}});
  ASSERT_EQ(machines["problems"].size(), 1u);
  EXPECT_NE(machines["problems"][0].get<std::string>().find("laptop"), std::string::npos);
  EXPECT_EQ(machines["machines"].size(), 1u);
  EXPECT_EQ(command("days"), json::object());
}

TEST_F(ShareCommandsTest, SetSharingRefusesWhatItCannotUse) {
  // Each case must be refused with exactly this text, so any change of wording shows here.
  for (const auto& [args, refusal] : std::vector<std::pair<json, std::string>>{
           {json::object(), "\"set_sharing\" needs the argument \"folder\"."},
           {{{"folder", 5}}, "The argument \"folder\" of \"set_sharing\" must be a string or null."},
           {{{"folder", "relative"}}, "Choose the shared folder by its full path."},
           {{{"folder", nullptr}, {"share_shots", "yes"}},
            "The argument \"share_shots\" of \"set_sharing\" must be true or false."},
       }) {
    EXPECT_EQ(run_command(app, "set_sharing", args.dump()), std::unexpected(refusal)) << args;
  }
}

TEST_F(ShareCommandsTest, TheCommandLineSharesAndStopsWithOrWithoutARunningOstrel) {
  // With the app running, the command line changes the live share, which the machines command then
  // reports.
  const auto shared = share_from_command_line(app, folder.path().string());
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_NE(shared->find("now shared through"), std::string::npos);
  EXPECT_EQ(command("machines")["folder"], folder.path().string());
  EXPECT_EQ(share_from_command_line(app, "off"),
            "This diary is no longer shared with other machines.");

  // A second data directory with a diary but no app stands for a machine where the program is not
  // running; share_on_disk writes its settings and puts a copy of its days.json under its own id
  // in the folder.
  ScratchDir other_data;
  other_data.write("days.json", R"({"2025-03-04":{"rating":7.0,"clicks":1,"secs":2,"apps":{},"shot":false}})");
  ASSERT_TRUE(share_on_disk(other_data.path(), folder.path().string()));
  const auto settings = load_share_settings(other_data.path()).settings;
  EXPECT_EQ(settings.folder, folder.path());
  EXPECT_EQ(testing::read_text(folder.path() / settings.machine_id / "days.json"),
            testing::read_text(other_data.path() / "days.json"));
}

}  // namespace
}  // namespace ostrel
