// The parts of the Wayland desktop that need no compositor: reading sway's
// tree, naming a process by an application id, cutting a monitor out of
// the portal's picture of the whole desktop, and reading KWin's raw pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <span>
#include <vector>

#include "platform/wayland/app_id.h"
#include "platform/wayland/kwin_screenshot.h"
#include "platform/wayland/screenshot_portal.h"
#include "platform/wayland/sway_ipc.h"

namespace ostrel::wayland {
namespace {

// Builds a sway tree as JSON: a root holding an "__i3" output with no nodes, then a HEADLESS-1
// output with one workspace "1". The caller's text is pasted unchanged into that workspace's
// nodes, so it must be empty or a comma-separated list of JSON objects. workspace_focused sets the
// workspace's own focused flag.
std::string tree_with(const std::string& workspace_nodes, bool workspace_focused = false) {
  return R"({"type":"root","focused":false,"nodes":[
    {"type":"output","name":"__i3","focused":false,"nodes":[]},
    {"type":"output","name":"HEADLESS-1","focused":false,"nodes":[
      {"type":"workspace","name":"1","focused":)" +
         std::string(workspace_focused ? "true" : "false") + R"(,"nodes":[)" + workspace_nodes +
         R"(],"floating_nodes":[]}]}]})";
}

TEST(SwayTree, NamesTheFocusedWindowsProcessAndOutput) {
  // Each case pairs a tree with the pid focus_from_tree should report. A focused con with no pid
  // key still counts as a window and gives pid 0, while a focused workspace with no windows gives
  // no focus at all.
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
  // The output is always HEADLESS-1 here because tree_with puts the only workspace under it and
  // leaves the "__i3" output empty.
  for (const auto& c : cases) {
    const auto focus = focus_from_tree(c.tree);
    ASSERT_EQ(focus.has_value(), c.pid.has_value()) << c.name;
    if (!focus) continue;
    EXPECT_EQ(focus->pid, *c.pid) << c.name;
    EXPECT_EQ(focus->output, "HEADLESS-1") << c.name;
  }
  // The focused window sits only in the workspace's floating_nodes and under an output other than
  // HEADLESS-1. Finding pid 9 on "DP-2" shows floating windows are searched and the output name is
  // read from the enclosing output. The root, output and workspace carry no focused key at all.
  const auto floating = focus_from_tree(
      R"({"type":"root","nodes":[{"type":"output","name":"DP-2","nodes":[{"type":"workspace",
          "nodes":[],"floating_nodes":[{"type":"floating_con","focused":true,"pid":9}]}]}]})");
  ASSERT_TRUE(floating.has_value());
  EXPECT_EQ(floating->pid, 9u);
  EXPECT_EQ(floating->output, "DP-2");
}

TEST(AppId, NamesAnExecutableByTheWholeIdOrOneOfItsParts) {
  // The cases show how an id matches a stem. Case does not matter ("Foot" matches foot), and one
  // dot-separated part is enough ("org.gnome.Nautilus" matches nautilus). A longer word does not
  // match ("footclient" is not foot), an empty id or stem never matches, and the empty part inside
  // "a..b" does not match an empty stem.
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
  // The second argument is this process's pid. Looking up the test binary's own name must return
  // exactly that pid, and an unknown name or an empty id finds nothing.
  const auto own = static_cast<std::uint32_t>(getpid());
  EXPECT_EQ(process_of_app_id("wayland_parts_test", own), own);
  EXPECT_EQ(process_of_app_id("no-program-has-this-name", own), std::nullopt);
  EXPECT_EQ(process_of_app_id("", own), std::nullopt);
}

// A picture whose every pixel tells where it is: blue the column, green the
// row (both modulo 256), red the column's hundreds.
Capture numbered(std::uint32_t width, std::uint32_t height) {
  // The pixels are appended four bytes at a time in row order, so pixel (x, y) starts at byte
  // (y·width + x)·4. For example, (850, 300) holds 82, 44, 8, 0xff, and the red byte tells column
  // 850 apart from column 82.
  Capture picture{width, height, {}};
  // The size is widened to std::size_t before multiplying, so large pictures don't overflow 32
  // bits.
  picture.bgrx.reserve(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      picture.bgrx.insert(picture.bgrx.end(),
                          {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x / 100), 0xff});
  return picture;
}

TEST(PortalPicture, KeepsTheMonitorAskedForWhenThePictureShowsTheWholeLayout) {
  // ScreenRect reads as left, top, right, bottom: {800, 0, 1600, 600} gives an 800 × 600 part.
  const std::vector<ScreenRect> side_by_side{{0, 0, 800, 600}, {800, 0, 1600, 600}};
  // This layout spans x from −640 to 800, 1440 wide, so the monitor at x 0 starts 640 columns into
  // the picture.
  const std::vector<ScreenRect> left_of_origin{{-640, 0, 0, 480}, {0, 0, 800, 600}};
  const struct {
    const char* name;
    std::uint32_t width, height;  // of the portal's picture
    ScreenRect monitor;
    std::vector<ScreenRect> outputs;
    std::uint32_t part_width, part_height;
    std::uint32_t from_x, from_y;  // where the part starts in the picture
  } cases[] = {
      {"right of two", 1600, 600, {800, 0, 1600, 600}, side_by_side, 800, 600, 800, 0},
      {"left of two", 1600, 600, {0, 0, 800, 600}, side_by_side, 800, 600, 0, 0},
      {"layout left of the origin", 1440, 600, {0, 0, 800, 600}, left_of_origin, 800, 600, 640, 0},
      {"smaller monitor of two", 1440, 600, {-640, 0, 0, 480}, left_of_origin, 640, 480, 0, 0},
      {"one output", 800, 600, {0, 0, 800, 600}, {{0, 0, 800, 600}}, 800, 600, 0, 0},
      // A scaled desktop pictured at another size: nothing tells where the
      // monitor is in it.
      {"picture of another size", 1200, 450, {800, 0, 1600, 600}, side_by_side, 1200, 450, 0, 0},
  };
  // The last case's 1200 × 450 picture matches no layout size (1600 × 600), so the whole picture
  // comes back unchanged.
  for (const auto& c : cases) {
    const Capture whole = numbered(c.width, c.height);
    const Capture part = monitor_part(whole, c.monitor, c.outputs);
    ASSERT_EQ(part.width, c.part_width) << c.name;
    ASSERT_EQ(part.height, c.part_height) << c.name;
    ASSERT_EQ(part.bgrx.size(), std::size_t{part.width} * part.height * 4) << c.name;
    // Only the first and last pixel of each part are compared, since numbered() gives every pixel
    // bytes of its own. In "right of two", part pixel (799, 599) must equal picture pixel (1599,
    // 599).
    for (const auto& [x, y] : {std::pair{0u, 0u}, {c.part_width - 1, c.part_height - 1}}) {
      const std::size_t at = (std::size_t{y} * part.width + x) * 4;
      const std::size_t from = (std::size_t{c.from_y + y} * whole.width + c.from_x + x) * 4;
      EXPECT_TRUE(std::equal(&part.bgrx[at], &part.bgrx[at] + 4, &whole.bgrx[from]))
          << c.name << " at " << x << "," << y;
    }
  }
}

// Two rows of two pixels as KWin writes them: each row padded to `stride`
// bytes with 0xee, the last one without padding.
std::vector<std::uint8_t> two_by_two(std::uint32_t stride,
                                     const std::array<std::uint32_t, 4>& pixels) {
  // Each 32-bit pixel is written low byte first, as on a little-endian machine. Row 0's eight
  // bytes are then grown to `stride` with 0xee, so stride 12 gives 20 bytes in all.
  std::vector<std::uint8_t> bytes;
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 2; ++x)
      for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(std::uint8_t(pixels[row * 2 + x] >> shift));
    if (row == 0) bytes.resize(stride, 0xee);
  }
  return bytes;
}

// The format numbers follow Qt's QImage::Format values named in each case: 4–6 are read as ARGB
// words and 16–18 as ABGR words.
TEST(KwinPicture, ReadsQtsThirtyTwoBitFormatsRowByRowPastThePadding) {
  // Little-endian words: 0xAARRGGBB gives B,G,R,A; 0xAABBGGRR gives R,G,B,A.
  const std::array<std::uint32_t, 4> argb{0xff102030, 0xff405060, 0x80708090, 0xffa0b0c0};
  const std::array<std::uint32_t, 4> abgr{0xff302010, 0xff605040, 0x80908070, 0xffc0b0a0};
  // Both word orders must end as the same B, G, R, A bytes, so for the ABGR formats red and blue
  // trade places. The third pixel's alpha stays 0x80 even for the premultiplied formats, and no
  // 0xee padding byte appears.
  const std::vector<std::uint8_t> want{0x30, 0x20, 0x10, 0xff, 0x60, 0x50, 0x40, 0xff,
                                       0x90, 0x80, 0x70, 0x80, 0xc0, 0xb0, 0xa0, 0xff};
  const struct {
    const char* name;
    std::uint32_t format;
    std::uint32_t stride;
    const std::array<std::uint32_t, 4>& pixels;
  } cases[] = {
      {"RGB32", 4, 8, argb},
      {"ARGB32, padded rows", 5, 12, argb},
      {"ARGB32 premultiplied", 6, 8, argb},
      {"RGBX8888", 16, 8, abgr},
      {"RGBA8888, padded rows", 17, 16, abgr},
      {"RGBA8888 premultiplied", 18, 8, abgr},
  };
  for (const auto& c : cases) {
    // RawImage is filled as width, height, stride, format.
    const auto picture =
        capture_from_raw({2, 2, c.stride, c.format}, two_by_two(c.stride, c.pixels));
    ASSERT_TRUE(picture.has_value()) << c.name;
    EXPECT_EQ(picture->width, 2u) << c.name;
    EXPECT_EQ(picture->height, 2u) << c.name;
    EXPECT_EQ(picture->bgrx, want) << c.name;
  }
}

TEST(KwinPicture, RefusesWhatIsNotAWholePictureInAKnownFormat) {
  // With stride 12 there are 20 bytes: a full padded row plus an 8-byte last row.
  const auto bytes = two_by_two(12, {1, 2, 3, 4});
  // A whole picture needs stride·(height − 1) + width·4 bytes. A 19-byte span is one short, height
  // 3 would need 32, and stride 7 is less than a 2-pixel row of 8 bytes.
  const struct {
    const char* name;
    RawImage image;
    std::size_t size;
  } cases[] = {
      {"24-bit RGB888", {2, 2, 12, 13}, bytes.size()},
      {"invalid format", {2, 2, 12, 0}, bytes.size()},
      {"stride shorter than a row", {2, 2, 7, 5}, bytes.size()},
      {"no width", {0, 2, 12, 5}, bytes.size()},
      {"no height", {2, 0, 12, 5}, bytes.size()},
      {"a byte short", {2, 2, 12, 5}, bytes.size() - 1},
      {"more rows than written", {2, 3, 12, 5}, bytes.size()},
  };
  // std::span(...).first(size) hands over only the first `size` bytes, so "a byte short" sees 19
  // of the 20.
  for (const auto& c : cases)
    EXPECT_EQ(capture_from_raw(c.image, std::span(bytes).first(c.size)), std::nullopt) << c.name;
}

}  // namespace
}  // namespace ostrel::wayland
