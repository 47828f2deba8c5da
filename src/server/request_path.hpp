// From a request target to a file system path under the site root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::server {

// The path part of a request target: an absolute-form target ("http://host/x") is reduced
// to its path, and the query and fragment are dropped.
std::string_view target_path(std::string_view target) noexcept;

// Decodes %XX escapes once. nullopt when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// The file system path that a request target names under `root`, or nullopt when the target
// may not name anything (the answer is then 404). A path returned never leaves `root`: no
// segment of it begins with "..", or holds "\", ":" or NUL.
std::optional<std::filesystem::path> resolve_request_path(std::string_view target,
                                                          const std::filesystem::path& root);

}  // namespace quillbox::server
