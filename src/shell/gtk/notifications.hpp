// Desktop notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/gtk/glib.hpp"
#include "shell/shell.hpp"

namespace quillbox::gtk_shell {

// Spoken over GDBus rather than through GNotification: GNotification cannot tell that no
// service runs, and then the application must tell the user another way.
class DesktopNotifier {
 public:
  // `app_name` names the sender; `desktop_entry` is the application's desktop entry's name.
  DesktopNotifier(std::string app_name, std::string desktop_entry);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Events come on the thread running the default main context, never before this returns.
  shell::NotificationId notify(const shell::Notification& notification, const shell::Image& icon,
                               std::function<void(shell::NotificationEvent)> on_event);
  void close(shell::NotificationId id);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillbox::gtk_shell
