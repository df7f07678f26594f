#include <gtest/gtest.h>

#include "assets.h"

namespace ostrel::assets {
namespace {

// A host that only begins with localhost, a port, another scheme or an empty string is foreign; a
// bare origin followed directly by a query or fragment still counts as own.
TEST(PageOrigin, OnlyOurOwnOriginBelongsToIt) {
  struct Case {
    const char* uri;
    bool own;
  };
  const Case cases[] = {
      {"ostrel://localhost/index.html", true},
      {"ostrel://localhost", true},
      {"ostrel://localhost?x=1", true},
      {"ostrel://localhost#top", true},
      {"ostrel://localhost.example.com/index.html", false},
      {"ostrel://localhost:8080/index.html", false},
      {"ostrel://evil/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_own_origin(c.uri), c.own) << c.uri;
}

// Query and fragment are dropped and an empty path serves index.html, while any dot segment, empty
// segment or trailing slash gives nullopt instead of a normalized path.
TEST(PageOrigin, AddressesNameAssetsInsideThePagesFolderOnly) {
  struct Case {
    const char* uri;
    std::optional<std::string> resource;
  };
  const Case cases[] = {
      {"ostrel://localhost/log.html", "/com/ostrel/app/ui/log.html"},
      {"ostrel://localhost/fonts/a.woff2?v=2#x", "/com/ostrel/app/ui/fonts/a.woff2"},
      {"ostrel://localhost/", "/com/ostrel/app/ui/index.html"},
      {"ostrel://localhost", "/com/ostrel/app/ui/index.html"},
      {"ostrel://localhost/../shell/bridge.js", std::nullopt},
      {"ostrel://localhost/fonts/../../icons/32x32.png", std::nullopt},
      {"ostrel://localhost/./index.html", std::nullopt},
      {"ostrel://localhost/fonts/", std::nullopt},
      {"ostrel://localhost/fonts//a.woff2", std::nullopt},
      {"ostrel://other/index.html", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_resource(c.uri), c.resource) << c.uri;
}

// A name with no extension, such as README under fonts.d, falls back to application/octet-stream.
TEST(PageOrigin, AssetsCarryTheirMimeType) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"ui/index.html", "text/html"},
      {"ui/grid.js", "text/javascript"},
      {"ui/base.css", "text/css"},
      {"ui/logo.svg", "image/svg+xml"},
      {"ui/fonts/a.woff2", "font/woff2"},
      {"ui/fonts/OFL.txt", "text/plain"},
      {"ui/fonts.d/README", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(mime_type(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace ostrel::assets
