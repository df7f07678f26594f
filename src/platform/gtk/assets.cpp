#include "assets.h"

#include <array>
#include <utility>

namespace ostrel::assets {
namespace {

constexpr std::string_view kDefaultPage = "index.html";
constexpr std::string_view kFallbackType = "application/octet-stream";
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".svg", "image/svg+xml"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".ico", "image/x-icon"},
}};

bool has_parent_step(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part == ".." || part == ".") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

std::string page_uri(std::string_view page) {
  return std::string(kOrigin) + "/" + std::string(page);
}

bool is_own_origin(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::optional<std::string> asset_resource(std::string_view uri) {
  if (!is_own_origin(uri)) return std::nullopt;
  std::string_view path = uri.substr(kOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = kDefaultPage;
  if (has_parent_step(path) || path.find("//") != std::string_view::npos || path.ends_with('/'))
    return std::nullopt;
  return std::string(kResourceRoot) + "/ui/" + std::string(path);
}

std::string_view mime_type(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kFallbackType;
  std::string_view extension = name.substr(dot);
  for (auto [known, type] : kTypes)
    if (extension == known) return type;
  return kFallbackType;
}

}  // namespace ostrel::assets
