/*
 * Turns a descriptor limit into a connection limit: a quarter of it, so 1024 gives 256, held
 * within 16 to 4096.
 */
#include "server/limits.hpp"

#include <algorithm>

namespace quillbox::server {

std::size_t connection_limit_for(std::optional<std::uint64_t> descriptor_limit) noexcept {
  constexpr std::uint64_t fewest = 16;
  constexpr std::uint64_t most = 4096;
  if (!descriptor_limit) return most;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*descriptor_limit / 4, fewest, most));
}

}  // namespace quillbox::server
