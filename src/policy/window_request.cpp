// A page's request for a new window: the one secondary window, or a plain popup.
#include <algorithm>

#include "core/package.hpp"
#include "policy/policy.hpp"

namespace quillbox {

shell::WindowSettings secondary_window_settings(const Settings& s) {
  shell::WindowSettings window;
  window.label = package::secondary_window;
  window.url = "about:blank";
  window.title = s.exe_title;
  if (s.exe_title.empty()) window.title_from_page = title_from_page;
  window.width = s.width;
  window.height = s.height;
  window.maximized = s.maximize_window;
  window.fullscreen = s.full_screen;
  window.resizable = s.resizable;
  window.user_agent = s.user_agent;
  return window;
}

std::optional<shell::Size> requested_window_size(const shell::RequestedGeometry& geometry,
                                                 shell::Size fallback) {
  // A side the page did not give, or gave absurdly (NaN, negative, beyond any screen), is not
  // the page's to set.
  auto given = [](double side) { return side > 0 && side <= max_window_extent; };
  const bool width_given = given(geometry.requested.width);
  const bool height_given = given(geometry.requested.height);
  if (!width_given && !height_given) return std::nullopt;
  shell::Size size{width_given ? geometry.requested.width : fallback.width,
                   height_given ? geometry.requested.height : fallback.height};
  size.width = std::max(size.width, min_window_extent);
  size.height = std::max(size.height, min_window_extent);
  if (geometry.screen.width > 0) size.width = std::min(size.width, geometry.screen.width);
  if (geometry.screen.height > 0) size.height = std::min(size.height, geometry.screen.height);
  return size;
}

shell::WindowAnswer on_window_request(const Settings& settings, shell::Application& app,
                                      shell::DataFolder& data,
                                      const shell::WindowRequest& request) {
  using Kind = shell::WindowAnswer::Kind;
  if (!request.user_gesture) {
    print_line("a page asked for a window without a user gesture: refused");
    return {Kind::refuse, {}, nullptr};
  }
  auto window = secondary_window_settings(settings);
  window.zoom = current_zoom(app, data, settings.private_mode);
  auto size_for = [fallback = shell::Size{settings.width, settings.height}](
                      const shell::RequestedGeometry& geometry) {
    return requested_window_size(geometry, fallback);
  };
  // One secondary window at a time: while it is open, the page gets a plain popup.
  if (app.window(window.label) != nullptr) {
    print_line("window " + window.label + " not opened: a window labelled `" + window.label +
               "` already exists");
    shell::WindowSettings popup;
    popup.width = settings.width;
    popup.height = settings.height;
    popup.user_agent = settings.user_agent;
    popup.title_from_page = title_from_page;
    popup.zoom = window.zoom;
    return {Kind::popup, std::move(popup), size_for};
  }
  return {Kind::window, std::move(window), size_for};
}

}  // namespace quillbox
