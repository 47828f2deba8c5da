#include "core/platform.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/strings.hpp"

namespace quillbox {

std::expected<std::filesystem::path, std::string> executable_dir() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", error);
  if (error) {
    return std::unexpected(
        concat("cannot resolve the executable's path /proc/self/exe: ", error.message()));
  }
  if (!exe.has_parent_path() || exe.parent_path() == exe) {
    return std::unexpected(concat("the executable's path ", exe.string(), " has no parent"));
  }
  return exe.parent_path();
}

void fatal(std::string_view message) {
  std::string line(message);
  std::ranges::replace(line, '\n', ' ');
  std::ranges::replace(line, '\r', ' ');
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace quillbox
