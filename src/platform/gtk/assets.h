// The pages' own origin: which addresses belong to it, which bundled asset an
// address names, and how each asset is labelled. No GTK here, so these rules
// are tested on their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::assets {

inline constexpr std::string_view kScheme = "ostrel";
inline constexpr std::string_view kOrigin = "ostrel://localhost";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; connect-src 'self'";
// Where the bundle keeps the pages, the icons and the bridge script.
inline constexpr std::string_view kResourceRoot = "/com/ostrel/app";

// The address of a page of the bundle, e.g. "ostrel://localhost/index.html".
std::string page_uri(std::string_view page);

// True for an address of our origin and no other (not "ostrel://localhost.x").
bool is_own_origin(std::string_view uri);

// The resource path of the page asset an address names; nullopt for an address
// of another origin or a path that would step out of the pages' folder.
std::optional<std::string> asset_resource(std::string_view uri);

// The MIME type of an asset from its file name.
std::string_view mime_type(std::string_view path);

}  // namespace ostrel::assets
