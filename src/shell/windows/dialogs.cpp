// Message boxes (a task dialog, a message box where there is none), the pages' script dialogs
// (a dialog of ours, built in memory) and file choosers (IFileOpenDialog, IFileSaveDialog). Each
// runs modally on the UI thread from a posted task, so the caller does not wait; its answer is
// handed over when it closes.
#include <algorithm>
#include <vector>

#include "core/platform.hpp"
#include "shell/windows/backend.hpp"
// After backend.hpp: these need the types of windows.h first.
#include <commctrl.h>
#include <shobjidl.h>

namespace quillbox::windows_shell {

namespace {

// The task dialog takes its button ids from the caller: ask() gives the buttons these two ids and
// counts only this one as a yes.
constexpr int ok_button = IDOK;
// IDCANCEL: Escape and the close button choose it.
constexpr int cancel_button = IDCANCEL;

// Finds the owner among the application's windows by comparing addresses. The given pointer is not
// followed until it has matched, so one that matches no window gives null, and the dialog opens
// unowned.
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
  // A copy already loaded in the process is taken first. Otherwise the library is loaded from the
  // system directory alone, so a file of the same name beside the executable is not picked up. It
  // is not freed, which keeps the returned function pointer valid.
  HMODULE controls = GetModuleHandleW(L"comctl32.dll");
  if (!controls) controls = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!controls) return nullptr;
  // An older Common Controls has no such export. GetProcAddress then gives null, which ask() takes
  // as the sign to use a message box.
  return reinterpret_cast<TaskDialogFunction>(
      reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")));
}

// Blocks until the dialog closes and returns true for OK alone. The message box at the end serves
// two cases: no task dialog in this process, and a task dialog that failed to open.
bool ask(HWND owner, const shell::MessageDialog& dialog) {
  // These four strings must live until the dialog has closed, because the task dialog's structures
  // hold bare pointers into them.
  const std::wstring title = widen(shell::native_text(dialog.title, shell::native_title_bytes));
  const std::wstring message = widen(shell::native_text(dialog.message, shell::native_label_bytes));
  const std::wstring ok = widen(dialog.ok_label.empty() ? "OK" : dialog.ok_label);
  const std::wstring cancel = widen(dialog.cancel_label.value_or(""));
  if (auto show = task_dialog()) {
    // Both buttons are always filled in, but cButtons decides how many are read: without a cancel
    // label it is 1 and the second, with its empty text, is ignored.
    TASKDIALOG_BUTTON buttons[] = {{ok_button, ok.c_str()}, {cancel_button, cancel.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    // Without a cancel label, Escape and the close button are not allowed to end the dialog, so
    // the one button has to be pressed.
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
        // Task dialogs have no predefined question icon, so a question shows none here. The
        // message box below does have one.
        config.pszMainIcon = nullptr;
        break;
    }
    int chosen = 0;
    // Closing or cancelling gives cancel_button and so false. A failed call leaves no answer and
    // falls through to the message box.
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
  // A message box that could not be shown returns 0, which reads as a refusal, as Cancel does.
  return MessageBoxW(owner, message.c_str(), title.c_str(), type) == IDOK;
}

// ---- script dialogs ----

constexpr int message_control = 100;
// Only a prompt's template has this control. lay_out() and the dialog procedure tell a prompt from
// the other kinds by whether they find it.
constexpr int text_control = 101;

// A dialog template in memory (DLGTEMPLATE and its items), each part where Windows reads it.
class DialogTemplate {
 public:
  // The count must equal the number of add() calls that follow, since Windows reads that many
  // items. The style must include DS_SETFONT, because the point size and face are written in every
  // case.
  DialogTemplate(DWORD style, std::wstring_view title, WORD items) {
    put_dword(style);
    put_dword(0);  // extended style
    words_.push_back(items);
    for (int i = 0; i < 4; ++i) words_.push_back(0);  // x, y, cx, cy: laid out later
    words_.push_back(0);                              // no menu
    words_.push_back(0);                              // the dialog class
    put_text(title);
    words_.push_back(9);  // DS_SETFONT: the point size, then the face
    put_text(L"MS Shell Dlg");
  }
  // One control of a predefined class (0x0080 button, 0x0081 edit, 0x0082 static).
  void add(WORD system_class, DWORD style, WORD id, std::wstring_view text) {
    while (words_.size() % 2 != 0) words_.push_back(0);  // DWORD aligned
    // For a title of two letters the header takes 11 + 3 + 1 + 13 = 28 words, so the first item
    // starts at once. With three letters it takes 29, and one zero word moves the item to word 30.
    put_dword(style | WS_CHILD | WS_VISIBLE);
    put_dword(0);
    for (int i = 0; i < 4; ++i) words_.push_back(0);
    words_.push_back(id);
    // This marker says that the next word is a predefined class number and not the start of a
    // class name.
    words_.push_back(0xffff);
    words_.push_back(system_class);
    put_text(text);
    words_.push_back(0);  // no creation data
  }
  // The pointer leads into the vector: a later add() may move the storage, and the template must
  // outlive the call that opens the dialog.
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  // Low half first, as a DWORD lies in memory on Windows: 0x00010002 is stored as 0x0002, then
  // 0x0001.
  void put_dword(DWORD value) {
    words_.push_back(LOWORD(value));
    words_.push_back(HIWORD(value));
  }
  // The view need not end in a zero, so one is added. An empty text becomes a single zero word,
  // which a template reads as an empty string.
  void put_text(std::wstring_view text) {
    words_.insert(words_.end(), text.begin(), text.end());
    words_.push_back(0);
  }
  std::vector<WORD> words_;
};

// Shared by script_dialog(), on whose stack it lives, and the dialog procedure, which gets its
// address. The request and the icons are borrowed. The text is filled only when a prompt is
// answered with OK.
struct ScriptDialogState {
  const ScriptDialog* dialog;
  HICON icon_big;
  HICON icon_small;
  std::wstring text;
};

// Sizes the controls to the message, in the dialog's font, and centres it on its owner.
void lay_out(HWND dialog, const ScriptDialog& request) {
  // Turns dialog units into pixels of the dialog's own font, so the layout grows with it. With
  // base units of 8 by 16 pixels, 50 by 14 units become 50*8/4 = 100 by 14*16/8 = 28 pixels.
  auto units = [&](int x, int y) {
    RECT r{0, 0, x, y};
    MapDialogRect(dialog, &r);
    return SIZE{r.right, r.bottom};
  };
  const SIZE margin = units(7, 7);
  const SIZE button = units(50, 14);
  const SIZE gap = units(4, 4);
  const int width = units(230, 0).cx;

  HWND message = GetDlgItem(dialog, message_control);
  // The width is fixed and DrawTextW extends the bottom to fit the wrapped text. If there is no
  // device context the height stays 0, and the clamp below raises it to one line.
  RECT text{0, 0, width, 0};
  if (HDC dc = GetDC(message)) {
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    // The flags mirror the styles of the message control (SS_NOPREFIX, SS_EDITCONTROL), so the
    // text is measured with the same wrapping and ampersands as it is drawn with.
    DrawTextW(dc, widen(request.message).c_str(), -1, &text,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS | DT_EDITCONTROL);
    SelectObject(dc, old);
    ReleaseDC(message, dc);
  }
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &monitor);
  const int screen_height = monitor.rcWork.bottom - monitor.rcWork.top;
  // At least one line of text, at most half the work area, so that the buttons stay reachable
  // under a very long message. In a work area 1040 pixels high, text of 700 pixels gets 520.
  const int text_height = std::clamp<int>(text.bottom, units(0, 8).cy, screen_height / 2);

  int y = margin.cy;
  MoveWindow(message, margin.cx, y, width, text_height, FALSE);
  y += text_height + gap.cy;
  if (HWND entry = GetDlgItem(dialog, text_control)) {
    MoveWindow(entry, margin.cx, y, width, button.cy, FALSE);
    y += button.cy + gap.cy;
  }
  y += gap.cy;
  int x = margin.cx + width;
  // Placed from the right edge leftwards: Cancel outermost, OK beside it. With the base units
  // above, x starts at 14 + 460 = 474, Cancel lands at 374 and OK at 266. An alert has no Cancel,
  // so its OK takes the outer place.
  for (const int id : {IDCANCEL, IDOK}) {
    if (HWND control = GetDlgItem(dialog, id)) {
      x -= button.cx;
      MoveWindow(control, x, y, button.cx, button.cy, FALSE);
      x -= gap.cx;
    }
  }
  y += button.cy + margin.cy;

  // Starts as the client area and grows by the caption and borders. Its left and top may turn
  // negative, so the size is taken as a difference of edges.
  RECT outer{0, 0, width + 2 * margin.cx, y};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  const int outer_width = outer.right - outer.left;
  const int outer_height = outer.bottom - outer.top;
  RECT around = monitor.rcWork;
  if (HWND owner = GetWindow(dialog, GW_OWNER); owner && IsWindowVisible(owner))
    GetWindowRect(owner, &around);
  const int left = std::clamp<int>((around.left + around.right - outer_width) / 2,
                                   monitor.rcWork.left, monitor.rcWork.right - outer_width);
  const int top = std::clamp<int>((around.top + around.bottom - outer_height) / 2,
                                  monitor.rcWork.top, monitor.rcWork.bottom - outer_height);
  SetWindowPos(dialog, nullptr, left, top, outer_width, outer_height, SWP_NOZORDER);
}

// Fills and lays out the dialog when it opens, and closes it on OK or Cancel. The result stays
// FALSE unless a command was dealt with, which leaves every other message to the system's default
// handling.
INT_PTR CALLBACK script_dialog_procedure(HWND dialog, UINT message, WPARAM wparam,
                                         LPARAM lparam) noexcept {
  INT_PTR handled = FALSE;
  guarded("script dialog", [&] {
    if (message == WM_INITDIALOG) {
      // Kept with the dialog because only WM_INITDIALOG carries the state's address; the later
      // WM_COMMAND reads it back from here.
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      auto* state = reinterpret_cast<ScriptDialogState*>(lparam);
      if (state->icon_big)
        SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(state->icon_big));
      if (state->icon_small)
        SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(state->icon_small));
      SetDlgItemTextW(dialog, message_control, widen(state->dialog->message).c_str());
      lay_out(dialog, *state->dialog);
      // The prompt's field takes the typing; otherwise OK answers Enter.
      if (HWND entry = GetDlgItem(dialog, text_control)) {
        SetFocus(entry);
        // The whole default text is selected, so typing replaces it.
        SendMessageW(entry, EM_SETSEL, 0, -1);
      } else {
        SetFocus(GetDlgItem(dialog, IDOK));
      }
      handled = FALSE;  // the focus is set
      return;
    }
    if (message != WM_COMMAND) return;
    const int id = LOWORD(wparam);
    // Notifications of the edit field, such as a changed text, also arrive as WM_COMMAND; they
    // must not close the dialog.
    if (id != IDOK && id != IDCANCEL) return;
    auto* state = reinterpret_cast<ScriptDialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (id == IDOK && state) {
      if (HWND entry = GetDlgItem(dialog, text_control)) {
        // One more than the length makes room for the terminating zero, then the string is cut to
        // what was copied. For "abc" the buffer is 4 long and ends at 3.
        state->text.resize(static_cast<std::size_t>(GetWindowTextLengthW(entry)) + 1);
        state->text.resize(static_cast<std::size_t>(
            GetWindowTextW(entry, state->text.data(), static_cast<int>(state->text.size()))));
      }
    }
    // Escape and the close button come as IDCANCEL: they cancel.
    EndDialog(dialog, id);
    handled = TRUE;
  });
  return handled;
}

// Gives nothing for an item with no file system path; choose() leaves such an item out.
std::optional<std::string> path_of(IShellItem* item) {
  LPWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  return take_text(path);
}

// Blocks while the chooser is open. Cancelling, a failure and a choice without a usable path all
// give nullopt, so a returned list has at least one path.
std::optional<std::vector<std::string>> choose(HWND owner, const shell::FileDialog& dialog) {
  using Mode = shell::FileDialog::Mode;
  ComPtr<IFileDialog> chooser;
  const bool save = dialog.mode == Mode::save;
  // Both choosers derive from IFileDialog, so either fits the same pointer and the settings below
  // are shared. Only reading several results needs the open dialog's own interface.
  if (FAILED(CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                              CLSCTX_INPROC_SERVER,
                              save ? IID_IFileSaveDialog : IID_IFileOpenDialog,
                              reinterpret_cast<void**>(chooser.GetAddressOf()))))
    return std::nullopt;
  FILEOPENDIALOGOPTIONS options = 0;
  // The current options are read first and added to, so the dialog's own defaults stay in force.
  chooser->GetOptions(&options);
  // Results are limited to items with a file system path, which path_of() needs, and browsing does
  // not move the process's current directory.
  options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
  if (dialog.mode == Mode::open_folder) options |= FOS_PICKFOLDERS;
  if (dialog.multiple && !save) options |= FOS_ALLOWMULTISELECT;
  if (save) options |= FOS_OVERWRITEPROMPT;
  chooser->SetOptions(options);
  if (!dialog.title.empty())
    chooser->SetTitle(widen(shell::native_text(dialog.title, shell::native_title_bytes)).c_str());
  // A save path is split: C:\docs\a.txt proposes a.txt in C:\docs. For the other modes the whole
  // path is the folder. A relative folder, or one the shell cannot resolve, is skipped and the
  // chooser picks its own start.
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
  // The chooser reports a cancel as a failure code too, so both end here.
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
  // The task carries only the handle, which IsWindow can test later; a window pointer could not be
  // tested once the window is gone.
  dialog.owner = nullptr;
  post([owner, dialog = std::move(dialog), on_answer = std::move(on_answer)](shell::Application&) {
    const bool ok = ask(IsWindow(owner) ? owner : nullptr, dialog);
    if (on_answer) on_answer(ok);
  });
}

// Runs the dialog on the spot and returns when it has closed. OK gives the typed text for a prompt
// and an empty string for the other kinds; nullopt means it was cancelled or could not open.
std::optional<std::string> ShellApp::script_dialog(HWND owner, const ScriptDialog& request) {
  using Kind = ScriptDialog::Kind;
  const auto& texts = core_.builder().script_dialogs;
  const bool answers = request.kind != Kind::alert;
  // The item count has to match the add() calls below: 2 for an alert (message, OK), 3 for a
  // confirm with its Cancel, 4 for a prompt with its field.
  DialogTemplate form(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                      widen(shell::native_text(texts.title, shell::native_title_bytes)),
                      static_cast<WORD>(2 + (answers ? 1 : 0) + (request.kind == Kind::prompt)));
  form.add(0x0082, SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, message_control, L"");
  if (request.kind == Kind::prompt)
    form.add(0x0081, ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, text_control,
             widen(request.default_text));
  form.add(0x0080, BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, widen(texts.ok_label));
  if (answers) form.add(0x0080, BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, widen(texts.cancel_label));

  // The owner's icon, else the application's.
  auto icon = [&](WPARAM size) {
    HICON found =
        owner ? reinterpret_cast<HICON>(SendMessageW(owner, WM_GETICON, size, 0)) : nullptr;
    return found ? found : window_icon(size == ICON_BIG);
  };
  ScriptDialogState state{&request, icon(ICON_BIG), icon(ICON_SMALL), {}};
  const INT_PTR chosen =
      DialogBoxIndirectParamW(GetModuleHandleW(nullptr), form.get(), owner, script_dialog_procedure,
                              reinterpret_cast<LPARAM>(&state));
  // Covers Cancel as well as the -1 or 0 that a dialog which could not open returns.
  if (chosen != IDOK) return std::nullopt;
  return narrow(state.text);
}

// Works as show_message() does: the owner's handle is taken now, the chooser runs in a posted
// task, and the answer arrives through the callback, as nullopt when nothing was chosen.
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
