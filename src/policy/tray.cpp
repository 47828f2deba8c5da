/*
 * Puts up the tray icon and answers what the user does with it. create_tray registers both
 * handlers with the application; the "show" item and an activation of the icon both end in
 * bring_main_window_forward, while "quit" ends the run.
 */
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/package.hpp"
#include "core/platform.hpp"
#include "policy/policy.hpp"
#include "policy/internal.hpp"
#include "core/text.hpp"

namespace quillbox {

void bring_main_window_forward(shell::Window& window) {
  window.show();
  window.set_focus();
}

// The ids are those create_tray puts in the menu: a new item needs its branch here, or choosing it
// only prints a line.
void handle_tray_menu_event(shell::Application& app, std::string_view id) {
  if (id == "quit") {
    print_line("quit menu item was clicked");
    app.exit(0);
  } else if (id == "show") {
    if (shell::Window* main = app.window(package::main_window)) bring_main_window_forward(*main);
  } else {
    // As JSON the id is quoted and its control characters escaped, so it stays on one line. The
    // replace handler puts U+FFFD for invalid UTF-8, where the default would throw.
    const std::string rendering =
        nlohmann::json(std::string(id))
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    print_line("menu item " + rendering + " not handled");
  }
}

void handle_tray_icon_event(shell::Application& app, const shell::TrayIconEvent& event) {
  if (event.kind != shell::TrayIconEvent::Kind::activate) return;
  if (shell::Window* main = app.window(package::main_window)) bring_main_window_forward(*main);
}

namespace detail {

shell::Result<> create_tray(shell::Application& app, const Settings& settings,
                            const std::filesystem::path& icon_file,
                            const shell::Image& default_icon) {
  if (!settings.hide_when_close && !settings.hide_when_minimize) return {};
  const bool chinese = settings.chinese;

  shell::TraySpec spec;
  spec.menu = {{"show", ui_text(chinese, "show"), true}, {"quit", ui_text(chinese, "quit"), true}};
  spec.icon = default_icon;

  // The error_code form does not throw. A missing file leaves the default icon without a word; one
  // that exists but cannot be loaded is reported.
  std::error_code error;
  const auto status = std::filesystem::status(icon_file, error);
  if (!error && std::filesystem::exists(status)) {
    if (auto image = app.load_png(icon_file)) {
      spec.icon = std::move(*image);
    } else {
      print_line(path_to_utf8(icon_file) + " is not a usable icon (" + image.error() +
                 "); keeping the default tray icon");
    }
  }

  spec.menu_on_left_click = false;
  spec.on_menu = handle_tray_menu_event;
  spec.on_icon = handle_tray_icon_event;
  return app.create_tray(std::move(spec));
}

}  // namespace detail

}  // namespace quillbox
