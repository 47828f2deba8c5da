/*
 * Reads files and standard input through one shared descriptor loop, finds the executable through
 * /proc, and makes unique folders with mkdtemp. Failures of the system come back as error text for
 * the caller to report; nothing here ends the process or prints.
 */
#include "core/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/strings.hpp"

namespace quillbox {
namespace {

std::expected<std::string, std::string> read_all(int fd, std::string_view name) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0) {
      // A signal can interrupt read before a byte arrives; the call is then repeated and what was
      // gathered so far is kept.
      if (errno == EINTR) continue;
      return std::unexpected(concat("cannot read ", name, ": ", std::strerror(errno)));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> executable_dir() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", error);
  if (error) {
    return std::unexpected(
        concat("cannot resolve the executable's path /proc/self/exe: ", error.message()));
  }
  // The parent of "/" is "/" itself, so has_parent_path alone would let the root through.
  if (!exe.has_parent_path() || exe.parent_path() == exe) {
    return std::unexpected(concat("the executable's path ", exe.string(), " has no parent"));
  }
  return exe.parent_path();
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(concat("cannot open ", file.string(), ": ", std::strerror(errno)));
  // The result already holds its error text when close runs, so close may change errno without
  // harm.
  auto bytes = read_all(fd, file.string());
  ::close(fd);
  return bytes;
}

std::expected<std::string, std::string> read_standard_input() {
  return read_all(STDIN_FILENO, "standard input");
}

std::expected<std::filesystem::path, std::string> create_unique_directory(
    const std::filesystem::path& prefix) {
  // mkdtemp overwrites the six X in place, so the pattern must be a writable string, and
  // afterwards it is the folder's name: "/tmp/a-XXXXXX" might become "/tmp/a-k3Qz9B".
  std::string pattern = prefix.string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(concat("cannot create a folder ", pattern, ": ", std::strerror(errno)));
  }
  return std::filesystem::path(pattern);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  // With argc 0 the range is empty instead of starting past its end; with argc 3 it holds argv[1]
  // and argv[2].
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

void use_binary_standard_streams() {}

}  // namespace quillbox
