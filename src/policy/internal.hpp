// The steps of the policies, with what they read from the process (the executable's
// directory, the icon file) made parameters, so that tests can point them elsewhere.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "policy/policy.hpp"
#include "shell/shell.hpp"

namespace quillbox::detail {

using ExeDirSource = std::function<std::expected<std::filesystem::path, std::string>()>;

// on_setup with the executable's directory taken from `exe_dir`.
shell::Result<> run_setup(shell::Application& app, SetupContext context,
                          const ExeDirSource& exe_dir);

shell::Result<> open_start_page(shell::Window& main, const Settings& settings,
                                std::uint16_t server_port, const std::filesystem::path& exe_dir);
void show_startup_message(shell::Application& app, shell::Window& main, const Settings& settings);
// The application's icon: resources/icon.png under `exe_dir`, else `default_icon`.
void set_application_icon(shell::Application& app, const std::filesystem::path& exe_dir,
                          const shell::Image& default_icon);

// The tray of the settings, with the icon file given, else `default_icon`.
shell::Result<> create_tray(shell::Application& app, const Settings& settings,
                            const std::filesystem::path& icon_file,
                            const shell::Image& default_icon);

// Every saved property but visibility is applied to a new window before it is first shown
// (visibility stays its creator's choice).
void restore_new_window(shell::Application& app, shell::WindowStates* store, shell::Window& window);

// A JavaScript string literal (quotes included) whose value is `text`.
std::string js_string_literal(std::string_view text);
// The file:// address of an absolute path, percent-encoded.
std::string file_url(const std::filesystem::path& absolute);

}  // namespace quillbox::detail
