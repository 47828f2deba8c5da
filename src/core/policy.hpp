// The policies of quillbox: plain functions of the configuration and the shell interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "shell/shell.hpp"

namespace quillbox {

// ---- Assembly -------------------------------------------------------------------------

// What the set-up hook is handed: its own copy of the record, the server port (0 when no
// server runs) and the language of the fixed texts.
struct SetupContext {
  Config config;
  std::uint16_t server_port = 0;
  bool chinese = true;
};

// The application as the configuration asks for it: extensions in order, handlers, commands.
shell::Builder assemble(Config config, std::uint16_t server_port);

// ---- Main window ----------------------------------------------------------------------

shell::Result<> on_setup(shell::Application& app, SetupContext context);

// The engine's browser arguments joined by spaces; nullopt when there are none.
std::optional<std::string> browser_arguments(const Config& config);

shell::WindowSettings main_window_settings(const Config& config);

// Where the main window goes after set-up.
struct StartPage {
  enum class How { replace_location, navigate } how;
  std::string address;
  friend bool operator==(const StartPage&, const StartPage&) = default;
};
shell::Result<StartPage> start_page(const Config& config, std::uint16_t server_port,
                                    const std::filesystem::path& exe_dir);

// The secondary window opened on a window-creation request.
shell::WindowSettings secondary_window_settings(const Config& config);

// ---- Page commands --------------------------------------------------------------------

// The host command "set_title": the calling window's title becomes args["title"].
shell::Result<nlohmann::json> set_title(shell::Application& app, shell::Window* caller,
                                        const nlohmann::json& args);

// ---- Tray -----------------------------------------------------------------------------

shell::Result<> create_tray(shell::Application& app, const Config& config);
void handle_tray_menu_event(shell::Application& app, std::string_view id);
void handle_tray_icon_event(shell::Application& app, const shell::TrayIconEvent& event);
void bring_main_window_forward(shell::Window& window);

// ---- Close, minimise and quit ---------------------------------------------------------

shell::Policy handle_window_event(const Config& config, shell::Application& app,
                                  shell::Window& window, shell::WindowEvent event);

// ---- Full-screen keys -----------------------------------------------------------------

struct FullscreenKeys {
  double width = 0;
  double height = 0;
  shell::Shortcut f11{"F11", shell::Shortcut::none};
  shell::Shortcut escape{"Escape", shell::Shortcut::none};
};

shell::Result<> register_fullscreen_keys(shell::Application& app, const Config& config);
void handle_fullscreen_key(const FullscreenKeys& keys, shell::Application& app,
                           const shell::Shortcut& shortcut, shell::ShortcutState state);

// ---- Single instance ------------------------------------------------------------------

void on_second_instance(shell::Application& app, const std::vector<std::string>& args,
                        const std::string& cwd);

// ---- Diagnostics ----------------------------------------------------------------------

// One line on standard output, flushed; dropped silently when there is no standard output.
void print_line(std::string_view line);

}  // namespace quillbox
