// The process's limit of open descriptors, and the connections the service keeps under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quillbox::server {

// The connections to keep open at most when the process may hold `descriptor_limit` open
// descriptors (nullopt: no such limit). Each connection may hold a socket and a file, and half
// of the table stays with the rest of the process: the window, WebKit's pipes, the fonts.
std::size_t connection_limit_for(std::optional<std::uint64_t> descriptor_limit) noexcept;

// The process's soft limit of open descriptors; nullopt where there is none (Windows).
std::optional<std::uint64_t> descriptor_limit() noexcept;

// Raises the soft limit of open descriptors to the hard limit. The soft limit in effect after,
// or a text naming the error; nullopt where there is no such limit.
std::expected<std::optional<std::uint64_t>, std::string> raise_descriptor_limit();

}  // namespace quillbox::server
