/*
 * Ends the process with one line on standard error, and converts between UTF-8 text and paths
 * through char8_t, whose encoding is UTF-8 on every platform.
 */
#include "core/platform.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace quillbox {

void fatal(std::string_view message) {
  std::string line(message);
  std::ranges::replace(line, '\n', ' ');
  std::ranges::replace(line, '\r', ' ');
  line += '\n';
#ifdef _WIN32
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // _Exit runs no destructors or atexit handlers and need not flush streams, so the flush has to
  // come first.
  std::_Exit(EXIT_FAILURE);
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace quillbox
