#include "core/settings.hpp"

#include <algorithm>
#include <cmath>

namespace quillbox {

namespace {

bool on(const std::string& flag) {
  return flag == "true";
}
// noFrameWindow and showContextMenu are off only when they say so exactly.
bool not_false(const std::string& flag) {
  return flag != "false";
}

// A configured window size within what a screen can show: an absurd one (negative, 2^31 and
// more, NaN) would otherwise wrap round into a window one pixel wide.
double window_extent(double configured, double fallback) {
  if (std::isnan(configured)) return fallback;
  return std::clamp(configured, min_window_extent, max_window_extent);
}

}  // namespace

StartMode Settings::start_mode() const {
  // Case-sensitive, as written: "HTTP://..." is a path, not an address.
  if (target_url.starts_with("http")) return StartMode::remote;
  return create_server ? StartMode::local_server : StartMode::local_file;
}

Settings settings_from(const Config& config) {
  return Settings{
      .name = config.name,
      .target_url = config.targetUrl,
      .width = window_extent(config.width, 800),
      .height = window_extent(config.height, 600),
      .user_agent = config.userAgent,
      .app_id = config.appId,
      .exe_title = config.exeTitle,
      .exe_alert = config.exeAlert,
      .port_num = config.portNum,
      .chinese = !on(config.useEnglish),
      .full_screen = on(config.fullScreen),
      .resizable = on(config.resizable),
      .disable_dev_tool = on(config.disableDevTool),
      .disable_cache = on(config.disableCache),
      .quit_tip = on(config.quitTip),
      .no_new_window = on(config.noNewWindow),
      .maximize_window = on(config.maximizeWindow),
      .show_context_menu = not_false(config.showContextMenu),
      .single_instance = on(config.singleInstance),
      .quit_clear = on(config.quitClear),
      .auto_start = on(config.autoStart),
      .new_window_in_browser = on(config.newWindowInBrowser),
      .no_content_scale = on(config.noContentScale),
      .hide_when_minimize = on(config.hideWhenMinimize),
      .always_on_top = on(config.alwaysOnTop),
      .hide_when_close = on(config.hideWhenClose),
      .private_mode = on(config.privateMode),
      .create_server = on(config.createServer),
      .no_frame_window = not_false(config.noFrameWindow),
      .anti_screenshot = on(config.antiScreenshot),
      .save_position = on(config.savePosition),
      .use_local_folder = on(config.useLocalFolder),
  };
}

}  // namespace quillbox
