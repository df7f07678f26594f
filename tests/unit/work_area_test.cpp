// The work area made from docks' struts, for window managers that publish none.
#include "platform/x11/work_area.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

constexpr Size kScreen{3840, 1080};  // two 1920 × 1080 monitors side by side
constexpr Rect kLeftMonitor{0, 0, 1920, 1080};
constexpr Rect kRightMonitor{1920, 0, 1920, 1080};

struct Case {
  std::string name;
  Rect monitor;
  std::vector<Strut> struts;
  Rect expected;
};

TEST(WorkArea, DocksBandsComeOffTheMonitorsTheyReachInto) {
  const Case cases[] = {
      {"no docks", kLeftMonitor, {}, kLeftMonitor},
      {"i3bar at the bottom of the left monitor",
       kLeftMonitor,
       {Strut{.bottom = 24, .bottom_start_x = 0, .bottom_end_x = 1919}},
       {0, 0, 1920, 1056}},
      {"that bar leaves the right monitor alone",
       kRightMonitor,
       {Strut{.bottom = 24, .bottom_start_x = 0, .bottom_end_x = 1919}},
       kRightMonitor},
      {"a bar along the whole bottom edge takes from both",
       kRightMonitor,
       {Strut{.bottom = 30, .bottom_start_x = 0, .bottom_end_x = 3839}},
       {1920, 0, 1920, 1050}},
      {"a top bar and a bottom bar",
       kLeftMonitor,
       {Strut{.top = 20, .top_start_x = 0, .top_end_x = 1919},
        Strut{.bottom = 24, .bottom_start_x = 0, .bottom_end_x = 1919}},
       {0, 20, 1920, 1036}},
      {"the larger of two bands on one edge wins",
       kLeftMonitor,
       {Strut{.bottom = 24, .bottom_start_x = 0, .bottom_end_x = 1919},
        Strut{.bottom = 40, .bottom_start_x = 100, .bottom_end_x = 500}},
       {0, 0, 1920, 1040}},
      {"a dock on the left edge of the screen",
       kLeftMonitor,
       {Strut{.left = 48, .left_start_y = 0, .left_end_y = 1079}},
       {48, 0, 1872, 1080}},
      {"a dock on the right edge of the screen is on the right monitor",
       kRightMonitor,
       {Strut{.right = 60, .right_start_y = 0, .right_end_y = 1079}},
       {1920, 0, 1860, 1080}},
      {"...and not on the left one",
       kLeftMonitor,
       {Strut{.right = 60, .right_start_y = 0, .right_end_y = 1079}},
       kLeftMonitor},
      {"a band covering the monitor leaves it empty, not inside out",
       kLeftMonitor,
       {Strut{.bottom = 2000, .bottom_start_x = 0, .bottom_end_x = 1919}},
       {0, 0, 1920, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect got = without_struts(c.monitor, kScreen, c.struts);
    EXPECT_EQ(got.left, c.expected.left);
    EXPECT_EQ(got.top, c.expected.top);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
  }
}

}  // namespace
}  // namespace ostrel
