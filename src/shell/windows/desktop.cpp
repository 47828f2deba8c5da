// What the desktop does for the application: open an address with its default program, the
// user's Downloads folder and notifications.
#include "core/platform.hpp"
#include "services/data_files.hpp"
#include "services/downloads.hpp"
#include "shell/windows/backend.hpp"
// After backend.hpp: these need the types of windows.h first.
#include <shellapi.h>
#include <shlobj.h>

namespace quillbox::windows_shell {

shell::Result<> ShellApp::open_address(std::string_view url) {
  // The address is the file ShellExecute opens, never a command line: the scheme's own handler
  // gets it as it is.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return std::unexpected("cannot open the address: " +
                         windows::error_text(static_cast<unsigned long>(result)));
}

std::filesystem::path ShellApp::downloads_folder() const {
  wchar_t* path = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

namespace {

std::string interrupt_text(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
  switch (reason) {
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED:
      return "the file cannot be written (access denied)";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE:
      return "the disk is full";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG:
      return "the file name is too long";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED:
      return "the network failed";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_TIMEOUT:
      return "the network timed out";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED:
      return "the server failed";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED:
      return "cancelled";
    default:
      return "interrupted (reason " + std::to_string(static_cast<int>(reason)) + ")";
  }
}

}  // namespace

void ShellApp::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  // The runtime suggests a full path in its own choice of folder: the policy takes its name.
  LPWSTR suggested = nullptr;
  args->get_ResultFilePath(&suggested);
  const std::string name =
      path_to_utf8(std::filesystem::path(widen(take_text(suggested))).filename());
  const auto wanted =
      core_.builder().on_download ? core_.builder().on_download(*this, name) : std::nullopt;
  if (!wanted) {
    args->put_Cancel(TRUE);
    return;
  }
  // The runtime writes in a new folder of the application's own; the file is placed in
  // Downloads once complete, so nothing there is replaced or written through.
  auto started = services::PrivateDownload::start(context_.identifier, *wanted);
  if (!started) {
    warn("download of " + path_to_utf8(*wanted) + " refused: " + started.error());
    args->put_Cancel(TRUE);
    return;
  }
  auto pending = std::make_shared<std::optional<services::PrivateDownload>>(std::move(*started));
  args->put_ResultFilePath((*pending)->file().c_str());
  // The policy reports the download; the runtime shows no download box of its own.
  args->put_Handled(TRUE);
  ComPtr<ICoreWebView2DownloadOperation> operation;
  // Untracked, the file could never be placed: no download rather than one left in the folder.
  if (FAILED(args->get_DownloadOperation(&operation)) || !operation) {
    args->put_Cancel(TRUE);
    return;
  }
  EventRegistrationToken token{};
  operation->add_StateChanged(
      callback<ICoreWebView2StateChangedEventHandler>(
          IID_ICoreWebView2StateChangedEventHandler,
          [self = std::weak_ptr<ShellApp*>(self_), file = *wanted, pending](
              ICoreWebView2DownloadOperation* sender, IUnknown*) -> HRESULT {
            COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
            sender->get_State(&state);
            const auto alive = self.lock();
            if (!alive || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS || !*pending)
              return S_OK;
            std::optional<std::string> error;
            std::filesystem::path placed = file;
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
              COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason =
                  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
              sender->get_InterruptReason(&reason);
              error = interrupt_text(reason);
            } else if (auto moved = (*pending)->finish()) {
              placed = *moved;
            } else {
              error = moved.error();
            }
            // The private folder goes, with whatever an interrupted download left in it.
            pending->reset();
            ShellApp& app = **alive;
            if (app.core_.builder().on_download_finished)
              app.core_.builder().on_download_finished(app, placed, error);
            return S_OK;
          })
          .Get(),
      &token);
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

}  // namespace quillbox::windows_shell
