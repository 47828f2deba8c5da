// Data compiled into the executable at build time.
#pragma once

#include <string_view>
#include <vector>

namespace quillbox::app {

struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  std::string_view data;
};

const std::vector<EmbeddedFile>& embedded_files();

inline constexpr unsigned default_icon_size = 256;
// default_icon_size² pixels, 8-bit RGBA.
extern const std::string_view default_icon_rgba;

}  // namespace quillbox::app
