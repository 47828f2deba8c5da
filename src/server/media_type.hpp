// File name extension to media type.
#pragma once

#include <string_view>

namespace quillbox::server {

// The media type of a file by the extension of its name (case-insensitive),
// "application/octet-stream" when the extension is unknown.
std::string_view media_type(std::string_view file_name) noexcept;

}  // namespace quillbox::server
