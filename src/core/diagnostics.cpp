#include "core/diagnostics.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace quillbox {

namespace {

// A line stays one line whatever the text holds.
std::string one_line(std::string_view text) {
  std::string line(text);
  std::ranges::replace(line, '\n', ' ');
  std::ranges::replace(line, '\r', ' ');
  line += '\n';
  return line;
}

void write_line(std::FILE* stream, const std::string& line) {
#ifdef _WIN32
  _setmode(_fileno(stream), _O_BINARY);
#endif
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
  // A closed or broken stream only loses the line.
  std::clearerr(stream);
}

}  // namespace

void print_line(std::string_view line) {
  write_line(stdout, one_line(line));
}

void warn(std::string_view text) {
  write_line(stderr, one_line("quillbox: " + std::string(text)));
}

void fatal_line(std::string_view message) {
  write_line(stderr, one_line(message));
}

void fatal(std::string_view message) {
  fatal_line(message);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace quillbox
