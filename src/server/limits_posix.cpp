/*
 * Reads and raises the process's soft limit of open files with getrlimit and setrlimit.
 */
#include "server/limits.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace quillbox::server {

std::optional<std::uint64_t> descriptor_limit() noexcept {
  rlimit limit{};
  // A failed read and an unlimited soft limit both end as nullopt, which connection_limit_for
  // answers with 4096.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::expected<std::optional<std::uint64_t>, std::string> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::unexpected(std::string("cannot read the limit of open files: ") +
                           std::strerror(errno));
  }
  if (limit.rlim_cur != limit.rlim_max) {
    // Kept for the error text, as the next line overwrites it.
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return std::unexpected("cannot raise the limit of open files from " + std::to_string(before) +
                             " to " + std::to_string(limit.rlim_max) + ": " + std::strerror(errno));
    }
  }
  // Read afresh, so the caller gets the limit now in effect.
  return descriptor_limit();
}

}  // namespace quillbox::server
