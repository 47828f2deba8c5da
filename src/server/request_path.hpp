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

// The authority ("host:port") of an absolute-form target; nullopt for any other form.
std::optional<std::string_view> target_authority(std::string_view target) noexcept;

// The query of a target with its "?", or the empty text when it has none; never the fragment.
std::string_view target_query(std::string_view target) noexcept;

// Decodes %XX escapes once. nullopt when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// Whether Windows would open something other than the file this segment names: a device
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9 and their superscript forms, CONIN$, CONOUT$; with or
// without an extension, in any case), a name ending in a dot or a blank (which Windows strips),
// or a name with a character Windows does not allow in file names. Applied on Windows only.
bool names_something_else_on_windows(std::string_view segment) noexcept;

// The file system path that a request target names under `root`, or nullopt when the target
// may not name anything (the answer is then 404). A path returned never leaves `root`: no
// segment of it begins with "..", or holds "\", ":" or NUL; on Windows no segment names
// something else (names_something_else_on_windows).
std::optional<std::filesystem::path> resolve_request_path(std::string_view target,
                                                          const std::filesystem::path& root);

}  // namespace quillbox::server
