// The year as a picture, drawn by a web view in a window that is never shown.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <string>
#include <string_view>

namespace ostrel {

// Loads picture.html in `context` (sharing the web process of `related` when
// given), hands it `picture_json`, and takes the page as a PNG at twice its
// pixels once it says it is drawn. Runs the main loop until then; main
// thread only.
std::expected<std::string, std::string> draw_year_picture(WebKitWebContext* context,
                                                          WebKitWebView* related,
                                                          std::string_view picture_json);

}  // namespace ostrel
