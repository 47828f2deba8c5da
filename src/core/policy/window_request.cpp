// A page's request for a new window: the one secondary window, or a plain popup.
#include "core/package.hpp"
#include "core/policy.hpp"

namespace quillbox {

shell::WindowSettings secondary_window_settings(const Settings& s) {
  shell::WindowSettings window;
  window.label = package::secondary_window;
  window.url = "about:blank";
  window.title = s.exe_title;
  window.width = s.width;
  window.height = s.height;
  window.maximized = s.maximize_window;
  window.fullscreen = s.full_screen;
  window.resizable = s.resizable;
  window.user_agent = s.user_agent;
  return window;
}

shell::WindowAnswer on_window_request(const Settings& settings, shell::Application& app,
                                      const shell::WindowRequest& request) {
  using Kind = shell::WindowAnswer::Kind;
  if (!request.user_gesture) {
    print_line("a page asked for a window without a user gesture: refused");
    return {Kind::refuse, {}};
  }
  auto window = secondary_window_settings(settings);
  // One secondary window at a time: while it is open, the page gets a plain popup.
  if (app.window(window.label) != nullptr) {
    print_line("window " + window.label + " not opened: a window labelled `" + window.label +
               "` already exists");
    return {Kind::popup, {}};
  }
  return {Kind::window, std::move(window)};
}

}  // namespace quillbox
