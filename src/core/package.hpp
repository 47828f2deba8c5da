// The layout of a packaged application: what lies where beside the executable, and the labels
// by which its windows are known. The runtime, the server's start-up and the packaging tool
// all ask here.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/platform.hpp"

namespace quillbox::package {

// resources/config.json: the sealed configuration.
inline constexpr std::string_view config_file = "resources/config.json";
// resources/icon.png: the application's own icon, for its windows and its tray icon.
inline constexpr std::string_view icon_file = "resources/icon.png";

// The site folder: "MarrowRoot" with useLocalFolder, else "resources/www".
constexpr std::string_view site_folder(bool use_local_folder) {
  return use_local_folder ? "MarrowRoot" : "resources/www";
}

// `relative` (UTF-8, '/' between its parts) under the executable's folder.
inline std::filesystem::path beside(const std::filesystem::path& exe_dir,
                                    std::string_view relative) {
  return exe_dir / path_from_utf8(relative).make_preferred();
}

// The main window, and the one window opened on a page's request.
inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view secondary_window = "new-window";

}  // namespace quillbox::package
