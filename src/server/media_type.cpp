/*
 * Finds a media type by cutting the extension from a file name, lowering its case and searching a
 * sorted table. Whatever has no match there gets the fallback type.
 */
#include "server/media_type.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quillbox::server {
namespace {

// Keys must be lower case, as the search key is lowered first, and the array size must follow the
// number of entries.
constexpr std::array<std::pair<std::string_view, std::string_view>, 37> table{{
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml"},
    {"zip", "application/zip"},
}};

// The binary search needs this order; an entry out of place stops the build.
static_assert(std::ranges::is_sorted(table, {}, &std::pair<std::string_view, std::string_view>::first));

}  // namespace

std::string_view media_type(std::string_view file_name) noexcept {
  constexpr std::string_view fallback = "application/octet-stream";
  const auto dot = file_name.rfind('.');
  const auto slash = file_name.find_last_of("/\\");
  // A dot before the last slash belongs to a folder: "a.b/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return fallback;
  }
  const std::string_view ext = file_name.substr(dot + 1);
  // Room for the longest key, "webmanifest" with 11 letters; a longer extension cannot match.
  std::array<char, 12> lower{};
  if (ext.empty() || ext.size() > lower.size()) return fallback;
  std::ranges::transform(ext, lower.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  const std::string_view key(lower.data(), ext.size());
  const auto it = std::ranges::lower_bound(table, key, {}, &std::pair<std::string_view, std::string_view>::first);
  // lower_bound gives the first key not less than the one sought: "jpe" lands on "jpeg", so
  // equality must be checked.
  return (it != table.end() && it->first == key) ? it->second : fallback;
}

}  // namespace quillbox::server
