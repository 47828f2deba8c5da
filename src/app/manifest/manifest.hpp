// The compiled-in application manifest: identity, embedded files, default icon, permissions.
#pragma once

#include <string_view>

#include "shell/own_content.hpp"
#include "shell/shell.hpp"

namespace quillbox::app {

inline constexpr std::string_view product_name = "quillbox";
inline constexpr std::string_view product_version = "1.0.0";
// Replaced at run time by the identifier derived from appId.
inline constexpr std::string_view compiled_identifier = "com.marrowgate.webview";
inline constexpr std::string_view package_description = "Marrowgate Studio";

// The application context as compiled in; its default icon lives for the whole process.
shell::AppContext application_context();

// The pages that count as the application's own content: they may call its commands.
shell::PermissionSet permission_set();

// The media type of an embedded file, by its extension.
std::string_view media_type(std::string_view path);

}  // namespace quillbox::app
