// Message boxes (a task dialog, a message box where there is none) and file choosers
// (IFileOpenDialog, IFileSaveDialog). Each runs modally on the UI thread from a posted task, so
// the caller does not wait; its answer is handed over when it closes.
#include "core/platform.hpp"
#include "shell/windows/backend.hpp"
// After backend.hpp: these need the types of windows.h first.
#include <commctrl.h>
#include <shobjidl.h>

namespace quillbox::windows_shell {

namespace {

constexpr std::size_t dialog_title_bytes = 8 * 1024;
constexpr std::size_t dialog_message_bytes = 128 * 1024;
constexpr int ok_button = IDOK;
// IDCANCEL: Escape and the close button choose it.
constexpr int cancel_button = IDCANCEL;

HWND owner_window(shell::Application& app, shell::Window* owner) {
  if (!owner) return nullptr;
  for (shell::Window* window : app.windows()) {
    if (window == owner) return static_cast<ShellWindow*>(window)->hwnd();
  }
  return nullptr;
}

using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// TaskDialogIndirect lives in Common Controls 6, which only a manifest asking for it loads.
TaskDialogFunction task_dialog() {
  HMODULE controls = GetModuleHandleW(L"comctl32.dll");
  if (!controls) controls = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!controls) return nullptr;
  return reinterpret_cast<TaskDialogFunction>(
      reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")));
}

bool ask(HWND owner, const shell::MessageDialog& dialog) {
  const std::wstring title = widen(cut_text(dialog.title, dialog_title_bytes));
  const std::wstring message = widen(cut_text(dialog.message, dialog_message_bytes));
  const std::wstring ok = widen(dialog.ok_label.empty() ? "OK" : dialog.ok_label);
  const std::wstring cancel = widen(dialog.cancel_label.value_or(""));
  if (auto show = task_dialog()) {
    TASKDIALOG_BUTTON buttons[] = {{ok_button, ok.c_str()}, {cancel_button, cancel.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags =
        TDF_POSITION_RELATIVE_TO_WINDOW | (dialog.cancel_label ? TDF_ALLOW_DIALOG_CANCELLATION : 0);
    config.pszWindowTitle = title.c_str();
    config.pszContent = message.c_str();
    config.pButtons = buttons;
    config.cButtons = dialog.cancel_label ? 2 : 1;
    config.nDefaultButton = ok_button;
    switch (dialog.kind) {
      case shell::MessageDialog::Kind::info:
        config.pszMainIcon = TD_INFORMATION_ICON;
        break;
      case shell::MessageDialog::Kind::warning:
        config.pszMainIcon = TD_WARNING_ICON;
        break;
      case shell::MessageDialog::Kind::error:
        config.pszMainIcon = TD_ERROR_ICON;
        break;
      case shell::MessageDialog::Kind::question:
        config.pszMainIcon = nullptr;
        break;
    }
    int chosen = 0;
    if (SUCCEEDED(show(&config, &chosen, nullptr, nullptr))) return chosen == ok_button;
  }
  // Without Common Controls 6: the system's own buttons and their labels.
  UINT type = dialog.cancel_label ? MB_OKCANCEL : MB_OK;
  switch (dialog.kind) {
    case shell::MessageDialog::Kind::info:
      type |= MB_ICONINFORMATION;
      break;
    case shell::MessageDialog::Kind::question:
      type |= MB_ICONQUESTION;
      break;
    case shell::MessageDialog::Kind::warning:
      type |= MB_ICONWARNING;
      break;
    case shell::MessageDialog::Kind::error:
      type |= MB_ICONERROR;
      break;
  }
  return MessageBoxW(owner, message.c_str(), title.c_str(), type) == IDOK;
}

std::optional<std::string> path_of(IShellItem* item) {
  LPWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  return take_text(path);
}

std::optional<std::vector<std::string>> choose(HWND owner, const shell::FileDialog& dialog) {
  using Mode = shell::FileDialog::Mode;
  ComPtr<IFileDialog> chooser;
  const bool save = dialog.mode == Mode::save;
  if (FAILED(CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                              CLSCTX_INPROC_SERVER,
                              save ? IID_IFileSaveDialog : IID_IFileOpenDialog,
                              reinterpret_cast<void**>(chooser.GetAddressOf()))))
    return std::nullopt;
  FILEOPENDIALOGOPTIONS options = 0;
  chooser->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
  if (dialog.mode == Mode::open_folder) options |= FOS_PICKFOLDERS;
  if (dialog.multiple && !save) options |= FOS_ALLOWMULTISELECT;
  if (save) options |= FOS_OVERWRITEPROMPT;
  chooser->SetOptions(options);
  if (!dialog.title.empty())
    chooser->SetTitle(widen(cut_text(dialog.title, dialog_title_bytes)).c_str());
  if (dialog.default_path) {
    const std::filesystem::path proposed = path_from_utf8(*dialog.default_path);
    std::filesystem::path folder = save ? proposed.parent_path() : proposed;
    if (save && !proposed.filename().empty()) chooser->SetFileName(proposed.filename().c_str());
    ComPtr<IShellItem> start;
    if (!folder.empty() && folder.is_absolute() &&
        SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(start.GetAddressOf()))))
      chooser->SetFolder(start.Get());
  }
  if (FAILED(chooser->Show(owner))) return std::nullopt;
  std::vector<std::string> chosen;
  ComPtr<IFileOpenDialog> open;
  ComPtr<IShellItemArray> items;
  if (!save && SUCCEEDED(chooser.As(&open)) && SUCCEEDED(open->GetResults(&items))) {
    DWORD count = 0;
    items->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IShellItem> item;
      if (SUCCEEDED(items->GetItemAt(i, &item)))
        if (auto path = path_of(item.Get())) chosen.push_back(std::move(*path));
    }
  } else {
    ComPtr<IShellItem> item;
    if (SUCCEEDED(chooser->GetResult(&item)))
      if (auto path = path_of(item.Get())) chosen.push_back(std::move(*path));
  }
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

}  // namespace

void ShellApp::show_message(shell::MessageDialog dialog, std::function<void(bool ok)> on_answer) {
  // The owner is taken now; a window gone by the time the dialog opens leaves it unowned.
  const HWND owner = owner_window(*this, dialog.owner);
  dialog.owner = nullptr;
  post([owner, dialog = std::move(dialog), on_answer = std::move(on_answer)](shell::Application&) {
    const bool ok = ask(IsWindow(owner) ? owner : nullptr, dialog);
    if (on_answer) on_answer(ok);
  });
}

void ShellApp::choose_files(
    shell::FileDialog dialog,
    std::function<void(std::optional<std::vector<std::string>>)> on_answer) {
  const HWND owner = owner_window(*this, dialog.owner);
  dialog.owner = nullptr;
  post([owner, dialog = std::move(dialog), on_answer = std::move(on_answer)](shell::Application&) {
    auto chosen = choose(IsWindow(owner) ? owner : nullptr, dialog);
    if (on_answer) on_answer(std::move(chosen));
  });
}

}  // namespace quillbox::windows_shell
