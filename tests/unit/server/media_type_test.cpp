/*
 * Checks the media type given for a file name against one table of names and expected types. The
 * last extension decides, in any case, and a name with no known extension falls back to
 * application/octet-stream.
 */
#include "server/media_type.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace quillbox::server {
namespace {

TEST(MediaType, ByExtension) {
  // The odd rows hold the rules: `app.js.map` goes by `map` and not by `js`, `dir.html/file` has
  // no extension because a dot in a directory does not count, and `.html` is all extension yet
  // still gives text/html.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "text/html"},       {"a.htm", "text/html"},
      {"app.js", "text/javascript"},     {"mod.mjs", "text/javascript"},
      {"s.css", "text/css"},             {"d.json", "application/json"},
      {"app.js.map", "application/json"}, {"i.svg", "image/svg+xml"},
      {"i.png", "image/png"},            {"i.jpg", "image/jpeg"},
      {"i.jpeg", "image/jpeg"},          {"i.gif", "image/gif"},
      {"i.webp", "image/webp"},          {"i.avif", "image/avif"},
      {"favicon.ico", "image/x-icon"},   {"m.wasm", "application/wasm"},
      {"f.woff", "font/woff"},           {"f.woff2", "font/woff2"},
      {"f.ttf", "font/ttf"},             {"f.otf", "font/otf"},
      {"s.mp3", "audio/mpeg"},           {"v.mp4", "video/mp4"},
      {"v.webm", "video/webm"},          {"s.ogg", "audio/ogg"},
      {"s.wav", "audio/wav"},            {"r.txt", "text/plain"},
      {"f.xml", "text/xml"},             {"d.pdf", "application/pdf"},
      {"a.zip", "application/zip"},      {"/x/INDEX.HTML", "text/html"},
      {"Photo.JpG", "image/jpeg"},       {"noext", "application/octet-stream"},
      {"a.unknown", "application/octet-stream"}, {"dir.html/file", "application/octet-stream"},
      {"trailing.", "application/octet-stream"}, {".html", "text/html"},
      {"a.verylongextension", "application/octet-stream"},
  };
  // EXPECT lets the other rows run after a mismatch; the name in the message tells which one
  // failed.
  for (const auto& [name, type] : cases) EXPECT_EQ(media_type(name), type) << name;
}

}  // namespace
}  // namespace quillbox::server
