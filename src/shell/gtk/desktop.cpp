// What the desktop does for the application: open an address with its default program and show
// notifications.
#include <filesystem>

#include "shell/gtk/backend.hpp"

namespace quillbox::gtk_shell {

shell::Result<> ShellApp::open_address(std::string_view url) {
  GErrorPtr error;
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, out(error));
  if (!uri)
    return std::unexpected("not an address: " + error_text(error, std::string(url).c_str()));
  GCharPtr normalised(g_uri_to_string(uri));
  g_uri_unref(uri);
  // argv, no shell: the address is one argument and cannot become a command.
  const char* argv[] = {"xdg-open", normalised.get(), nullptr};
  if (g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, nullptr, out(error)))
    return {};
  if (g_app_info_launch_default_for_uri(normalised.get(), nullptr, out(error))) return {};
  return std::unexpected("cannot open the address: " + error_text(error));
}

shell::NotificationId ShellApp::notify(shell::Notification notification,
                                       std::function<void(shell::NotificationEvent)> on_event) {
  if (!notifier_)
    notifier_ = std::make_unique<DesktopNotifier>(context_.application_name, context_.identifier);
  return notifier_->notify(notification, fallback_icon_, std::move(on_event));
}

void ShellApp::close_notification(shell::NotificationId id) {
  if (notifier_) notifier_->close(id);
}

}  // namespace quillbox::gtk_shell
