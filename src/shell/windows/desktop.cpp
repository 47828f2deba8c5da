// What the desktop does for the application: open an address with its default program, start
// at login, and the user's Downloads folder.
#include "core/platform.hpp"
#include "services/data_files.hpp"
#include "services/windows/autostart.hpp"
#include "shell/windows/backend.hpp"
// After backend.hpp: these need the types of windows.h first.
#include <shellapi.h>
#include <shlobj.h>

namespace quillbox::windows_shell {

namespace {

std::filesystem::path running_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

shell::Result<> ShellApp::open_address(std::string_view url) {
  // The address is the file ShellExecute opens, never a command line: the scheme's own handler
  // gets it as it is.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return std::unexpected("cannot open the address: " +
                         windows::error_text(static_cast<unsigned long>(result)));
}

shell::Result<> ShellApp::set_autostart(bool on) {
  const windows_services::Autostart autostart(context_.identifier, running_executable());
  return on ? autostart.enable() : autostart.disable();
}

shell::Result<bool> ShellApp::autostart_enabled() {
  return windows_services::Autostart(context_.identifier, running_executable()).is_enabled();
}

std::filesystem::path ShellApp::downloads_folder() const {
  wchar_t* path = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

// Desktop notifications (toasts) need an AppUserModelID registered with a Start-menu shortcut;
// until the installer makes one, none is shown and the policies tell the user another way.
shell::NotificationId ShellApp::notify(shell::Notification,
                                       std::function<void(shell::NotificationEvent)> on_event) {
  post([on_event = std::move(on_event)](shell::Application&) {
    if (on_event) on_event(shell::NotificationEvent::unavailable);
  });
  return 0;
}

void ShellApp::close_notification(shell::NotificationId) {}

shell::Result<std::optional<std::string>> ShellApp::read_data_file(std::string_view name) {
  return services::read_data_file(context_.identifier, name);
}

shell::Result<> ShellApp::write_data_file(std::string_view name, std::string_view text) {
  return services::write_data_file(context_.identifier, name, text);
}

}  // namespace quillbox::windows_shell
