// Test helper: prints the dialogs shown on Wine's desktop, one a line: the dialog's title and
// the texts of its controls (static texts, buttons, fields), separated by tabs. The X display
// shows a dialog's frame and title, never the texts Wine draws inside it.
//   dialog_texts        exits 0, printing nothing when no dialog is shown
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  // One dialog a line, its texts apart by tabs.
  for (char& c : out)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return out;
}

std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  const int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
  return text;
}

BOOL CALLBACK add_child(HWND child, LPARAM line) {
  if (IsWindowVisible(child)) {
    const std::wstring text = text_of(child);
    if (!text.empty()) *reinterpret_cast<std::string*>(line) += "\t" + utf8(text);
  }
  return TRUE;
}

BOOL CALLBACK print_dialog(HWND window, LPARAM) {
  wchar_t type[64] = {};
  GetClassNameW(window, type, 64);
  // #32770: the dialog class, of message boxes, task dialogs and dialogs built in memory.
  if (!IsWindowVisible(window) || std::wstring(type) != L"#32770") return TRUE;
  std::string line = utf8(text_of(window));
  EnumChildWindows(window, add_child, reinterpret_cast<LPARAM>(&line));
  std::printf("%s\n", line.c_str());
  return TRUE;
}

}  // namespace

int wmain() {
  EnumWindows(print_dialog, 0);
  return 0;
}
