/*
 * Turns the configuration into a shell::Builder: switches that are on select extensions, and the
 * hooks are small lambdas that forward to the policy functions. The hooks outlive this call, so
 * those that need the configuration own a copy of it and refer to nothing local.
 */
#include <utility>

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "core/policy.hpp"

namespace quillbox {

shell::Builder assemble(Config config, std::uint16_t server_port) {
  shell::Builder builder;
  if (is_on(config.savePosition)) builder.extensions.push_back(shell::Extension::window_state);
  if (is_on(config.singleInstance)) {
    builder.extensions.push_back(shell::Extension::single_instance);
  }
  if (is_on(config.newWindowInBrowser)) builder.extensions.push_back(shell::Extension::opener);
  if (is_on(config.autoStart)) builder.extensions.push_back(shell::Extension::autostart);
  // Dialogs are added whatever the configuration says, after the optional extensions.
  builder.extensions.push_back(shell::Extension::dialogs);

  builder.on_second_instance = [](shell::Application& app, std::vector<std::string> args,
                                  std::string cwd) { on_second_instance(app, args, cwd); };

  const bool chinese = !is_on(config.useEnglish);
  // This capture copies config and so must stay ahead of the window event hook, which moves from
  // it.
  builder.on_setup = [context = SetupContext{config, server_port, chinese}](
                         shell::Application& app) { return on_setup(app, context); };

  builder.on_window_event = [config = std::move(config)](shell::Application& app,
                                                         shell::Window& window,
                                                         shell::WindowEvent event) {
    return handle_window_event(config, app, window, event);
  };

  builder.commands.emplace("set_title", set_title);
  return builder;
}

}  // namespace quillbox
