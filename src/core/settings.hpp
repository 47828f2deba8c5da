// The configuration as the rest of the program reads it: typed once, at start-up.
//
// Config is the stored record (every flag a text); Settings is what it means. settings_from is
// the one place that knows the flag rules: a flag is on only when its text is exactly "true",
// and noFrameWindow and showContextMenu count only an exact "false".
#pragma once

#include <string>

#include "core/config.hpp"

namespace quillbox {

// The window sizes settings_from lets through, logical pixels.
inline constexpr double min_window_extent = 100;
inline constexpr double max_window_extent = 16384;

// Where the start page comes from.
enum class StartMode {
  remote,        // targetUrl is an address ("http..." in lower case)
  local_server,  // a page of the local content server
  local_file,    // a file of the site folder
};

struct Settings {
  std::string name{};
  std::string target_url{};
  // Inner size of the windows, logical pixels, from min_window_extent to max_window_extent.
  double width = 800;
  double height = 600;
  std::string user_agent{};  // empty: the engine's own
  std::string app_id{};
  std::string exe_title{};  // empty: the title follows the page
  std::string exe_alert{};  // empty: no start-up message
  std::string port_num{};   // as written; start-up parses it
  bool chinese = false;     // the fixed texts in Chinese (useEnglish is not "true")
  bool full_screen = false;
  bool resizable = true;
  bool disable_dev_tool = false;
  bool disable_cache = false;
  bool quit_tip = false;
  bool no_new_window = false;
  bool maximize_window = false;
  bool show_context_menu = true;  // off only for an exact "false"
  bool single_instance = false;
  bool quit_clear = false;
  bool auto_start = false;
  bool new_window_in_browser = false;
  bool no_content_scale = false;
  bool hide_when_minimize = false;
  bool always_on_top = false;
  bool hide_when_close = false;
  bool private_mode = false;
  bool create_server = false;
  bool no_frame_window = false;  // off only for an exact "false"
  bool anti_screenshot = false;
  bool save_position = false;
  bool use_local_folder = false;

  StartMode start_mode() const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

Settings settings_from(const Config& config);

}  // namespace quillbox
