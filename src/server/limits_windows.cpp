#include "server/limits.hpp"

namespace quillbox::server {

// Windows sockets are handles, with no per-process table of descriptors to share.
std::optional<std::uint64_t> descriptor_limit() noexcept {
  return std::nullopt;
}

std::expected<std::optional<std::uint64_t>, std::string> raise_descriptor_limit() {
  return std::nullopt;
}

}  // namespace quillbox::server
