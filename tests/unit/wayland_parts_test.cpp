// The parts of the Wayland desktop that need no compositor: reading sway's
// tree and naming a process by an application id.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/wayland/app_id.h"
#include "platform/wayland/sway_ipc.h"

namespace ostrel::wayland {
namespace {

std::string tree_with(const std::string& workspace_nodes, bool workspace_focused = false) {
  return R"({"type":"root","focused":false,"nodes":[
    {"type":"output","name":"__i3","focused":false,"nodes":[]},
    {"type":"output","name":"HEADLESS-1","focused":false,"nodes":[
      {"type":"workspace","name":"1","focused":)" +
         std::string(workspace_focused ? "true" : "false") + R"(,"nodes":[)" + workspace_nodes +
         R"(],"floating_nodes":[]}]}]})";
}

TEST(SwayTree, NamesTheFocusedWindowsProcessAndOutput) {
  const struct {
    const char* name;
    std::string tree;
    std::optional<std::uint32_t> pid;  // nullopt: no window in front
  } cases[] = {
      {"focused window", tree_with(R"({"type":"con","focused":false,"pid":11,"nodes":[]},
                                      {"type":"con","focused":true,"pid":42,"nodes":[]})"),
       42},
      {"nested in a split", tree_with(R"({"type":"con","focused":false,"nodes":[
                                          {"type":"con","focused":true,"pid":7,"nodes":[]}]})"),
       7},
      {"window without a pid", tree_with(R"({"type":"con","focused":true,"nodes":[]})"), 0},
      {"empty workspace focused", tree_with("", true), std::nullopt},
      {"nothing focused", tree_with(R"({"type":"con","focused":false,"pid":3,"nodes":[]})"),
       std::nullopt},
      {"not JSON", "{\"type\":", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto focus = focus_from_tree(c.tree);
    ASSERT_EQ(focus.has_value(), c.pid.has_value()) << c.name;
    if (!focus) continue;
    EXPECT_EQ(focus->pid, *c.pid) << c.name;
    EXPECT_EQ(focus->output, "HEADLESS-1") << c.name;
  }
  const auto floating = focus_from_tree(
      R"({"type":"root","nodes":[{"type":"output","name":"DP-2","nodes":[{"type":"workspace",
          "nodes":[],"floating_nodes":[{"type":"floating_con","focused":true,"pid":9}]}]}]})");
  ASSERT_TRUE(floating.has_value());
  EXPECT_EQ(floating->pid, 9u);
  EXPECT_EQ(floating->output, "DP-2");
}

TEST(AppId, NamesAnExecutableByTheWholeIdOrOneOfItsParts) {
  const struct {
    const char* app_id;
    const char* stem;
    bool names;
  } cases[] = {
      {"foot", "foot", true},
      {"Foot", "foot", true},
      {"org.mozilla.firefox", "firefox", true},
      {"com.ostrel.app", "ostrel", true},
      {"org.gnome.Nautilus", "nautilus", true},
      {"footclient", "foot", false},
      {"", "foot", false},
      {"foot", "", false},
      {"a..b", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app_id_names(c.app_id, c.stem), c.names) << c.app_id << " / " << c.stem;
}

TEST(AppId, FindsTheRunningProcessOurOwnFirst) {
  const auto own = static_cast<std::uint32_t>(getpid());
  EXPECT_EQ(process_of_app_id("wayland_parts_test", own), own);
  EXPECT_EQ(process_of_app_id("no-program-has-this-name", own), std::nullopt);
  EXPECT_EQ(process_of_app_id("", own), std::nullopt);
}

}  // namespace
}  // namespace ostrel::wayland
