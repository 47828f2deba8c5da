/*
 * Turns the settings and services into a Builder: the extensions and page scripts to load, and the
 * handlers for each kind of event. The handlers capture their own copies of what they need, so
 * they do not depend on the parameters of this call. Most only forward the event, with the
 * captured values added, to a policy function. Optional features are left out here, by not adding
 * their extension or script, when their setting is off.
 */
#include <utility>

#include "core/platform.hpp"
#include "policy/policy.hpp"
#include "policy/page_scripts.hpp"

namespace quillbox {

shell::Builder assemble(Settings settings, std::uint16_t server_port, shell::Services services) {
  shell::Builder builder;
  // Must come before the handlers below copy services: with savePosition off, set-up, exit, the
  // page commands and the window events then all see no store.
  if (!settings.save_position) services.window_states.reset();
  if (settings.save_position) builder.extensions.push_back(shell::Extension::window_state);
  if (settings.single_instance) builder.extensions.push_back(shell::Extension::single_instance);
  if (settings.new_window_in_browser) builder.extensions.push_back(shell::Extension::opener);
  if (settings.auto_start) builder.extensions.push_back(shell::Extension::autostart);
  builder.extensions.push_back(shell::Extension::dialogs);

  if (settings.new_window_in_browser) builder.page_scripts.emplace_back(LINK_PAGE_SCRIPT);
  if (settings.no_frame_window) builder.page_scripts.emplace_back(DRAG_REGION_PAGE_SCRIPT);
  builder.http_cache = !settings.disable_cache;
  // When the directory cannot be found, assembly goes on and own_origins keeps its default.
  if (auto dir = executable_dir()) builder.own_origins = own_origins(settings, server_port, *dir);

  builder.on_second_instance = [](shell::Application& app, std::vector<std::string> args,
                                  std::string cwd) { on_second_instance(app, args, cwd); };
  builder.on_setup = [context = SetupContext{settings, server_port, services}](
                         shell::Application& app) { return on_setup(app, context); };
  // Takes only the data service, and dereferences it on each request, so services.data must be
  // set.
  builder.on_window_request = [settings, data = services.data](
                                  shell::Application& app, const shell::WindowRequest& request) {
    return on_window_request(settings, app, *data, request);
  };
  builder.script_dialogs = script_dialog_texts(settings.chinese);
  builder.on_navigation = [](shell::Application& app, shell::Window& window,
                             const shell::Navigation& navigation) {
    return handle_navigation(app, window, navigation);
  };
  builder.on_load_failed = [settings, server_port](shell::Application&, shell::Window& window,
                                                   const shell::LoadFailure& failure) {
    return handle_load_failure(settings, server_port, window, failure);
  };
  builder.on_exit = [settings, services](shell::Application& app) {
    on_exit(settings, app, services);
  };
  builder.on_download = on_download;
  // One DownloadNotices lives inside the handler and serves each finished download, successful or
  // not.
  builder.on_download_finished = [notices = DownloadNotices(settings.chinese)](
                                     shell::Application& app, const std::filesystem::path& file,
                                     const std::optional<std::string>& error) {
    notices.finished(app, file, error);
  };
  builder.on_permission_request =
      [permissions = SitePermissions(settings.chinese, settings.private_mode, services.data)](
          shell::Application& app, shell::Window& window, const shell::PermissionRequest& request,
          std::function<void(bool)> answer) {
        permissions.request(app, window, request, std::move(answer));
      };
  builder.on_page_notification = show_page_notification;
  // handle_key serves both key handlers, and KeyTurn tells it which turn it is. Only this first
  // one passes its result back; the one for unused keys drops it.
  builder.on_key = [keys = key_context(settings, services.data)](
                       shell::Application& app, shell::Window& window, const shell::Shortcut& key,
                       shell::ShortcutState state) {
    return handle_key(keys, app, window, key, state, KeyTurn::before_page);
  };
  builder.on_unused_key = [keys = key_context(settings, services.data)](
                              shell::Application& app, shell::Window& window,
                              const shell::Shortcut& key, shell::ShortcutState state) {
    handle_key(keys, app, window, key, state, KeyTurn::after_page);
  };
  builder.commands = page_commands(services, settings.chinese);
  // Has to stay the last handler: it moves settings and services away, so anything added below
  // would capture emptied objects.
  builder.on_window_event = [settings = std::move(settings), services = std::move(services)](
                                shell::Application& app, shell::Window& window,
                                shell::WindowEvent event) {
    return handle_window_event(settings, app, services, window, event);
  };
  return builder;
}

}  // namespace quillbox
