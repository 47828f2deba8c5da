// The tray icon: Shell_NotifyIconW with a hidden owner window and a popup menu.
#include "shell/windows/backend.hpp"
// After backend.hpp: these need the types of windows.h first.
#include <shellapi.h>

namespace quillbox::windows_shell {

namespace {

constexpr const wchar_t* tray_class = L"quillbox.tray";
constexpr UINT tray_id = 1;
constexpr UINT first_menu_command = 1;

}  // namespace

shell::Result<std::unique_ptr<Tray>> Tray::create(const shell::TraySpec& spec,
                                                  Callbacks callbacks) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->menu_ = spec.menu;
  tray->tooltip_ = widen(shell::native_text(spec.tooltip, 127 * 3));
  tray->menu_on_left_click_ = spec.menu_on_left_click;
  tray->callbacks_ = std::move(callbacks);
  if (spec.icon) tray->icon_ = icon_from_image(*spec.icon);
  tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

  static const bool registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = tray_class;
    return RegisterClassExW(&type) != 0;
  }();
  if (!registered) return std::unexpected("cannot register the tray's window class");
  // A top-level window that is never shown: message-only windows do not get TaskbarCreated.
  tray->hwnd_ = CreateWindowExW(0, tray_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), tray.get());
  if (!tray->hwnd_)
    return std::unexpected("cannot open the tray's window: " + windows::error_text(GetLastError()));
  tray->add();
  return tray;
}

Tray::~Tray() {
  if (added_) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd_;
    data.uID = tray_id;
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

bool Tray::add() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = tray_id;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = tray_message;
  data.hIcon = icon_ ? icon_.get() : LoadIconW(nullptr, IDI_APPLICATION);
  tooltip_.copy(data.szTip, std::size(data.szTip) - 1);
  added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (added_) {
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
  }
  return added_;
}

void Tray::show_menu(POINT at) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (std::size_t i = 0; i < menu_.size(); ++i) {
    AppendMenuW(menu, MF_STRING | (menu_[i].enabled ? 0 : MF_GRAYED), first_menu_command + i,
                widen(menu_[i].label).c_str());
  }
  // The menu closes when the user clicks elsewhere only while its owner is in front.
  SetForegroundWindow(hwnd_);
  const UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x,
                                     at.y, 0, hwnd_, nullptr);
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen >= first_menu_command && chosen < first_menu_command + menu_.size() &&
      callbacks_.on_menu)
    callbacks_.on_menu(menu_[chosen - first_menu_command].id);
}

LRESULT CALLBACK Tray::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    // The handle is known before the window's first message reaches the tray.
    static_cast<Tray*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* tray = reinterpret_cast<Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!tray) return DefWindowProcW(hwnd, message, wparam, lparam);
  LRESULT result = 0;
  guarded("tray", [&] { result = tray->handle(message, wparam, lparam); });
  return result;
}

LRESULT Tray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    add();  // Explorer came back: the icon is gone with the old taskbar
    return 0;
  }
  if (message != tray_message) return DefWindowProcW(hwnd_, message, wparam, lparam);
  using Kind = shell::TrayIconEvent::Kind;
  auto icon = [&](Kind kind, shell::MouseButton button, bool pressed) {
    if (callbacks_.on_icon) callbacks_.on_icon(shell::TrayIconEvent{kind, button, pressed});
  };
  // With NOTIFYICON_VERSION_4 the icon's place (a click's, or the icon's for the keyboard) comes
  // in wparam: the menu opens there, not wherever the pointer is.
  const POINT at{static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam))};
  switch (LOWORD(lparam)) {
    case WM_CONTEXTMENU:
      show_menu(at);
      break;
    case NIN_KEYSELECT:
      // Enter or Space on the icon: its primary activation, as a left double click is.
      icon(Kind::activate, shell::MouseButton::left, true);
      break;
    case WM_LBUTTONDOWN:
      icon(Kind::click, shell::MouseButton::left, true);
      break;
    case WM_LBUTTONUP:
      icon(Kind::click, shell::MouseButton::left, false);
      if (menu_on_left_click_) show_menu(at);
      break;
    case WM_RBUTTONDOWN:
      icon(Kind::click, shell::MouseButton::right, true);
      break;
    case WM_RBUTTONUP:
      icon(Kind::click, shell::MouseButton::right, false);
      break;
    case WM_LBUTTONDBLCLK:
      icon(Kind::activate, shell::MouseButton::left, true);
      break;
    case WM_RBUTTONDBLCLK:
      icon(Kind::double_click, shell::MouseButton::right, true);
      break;
    case WM_MOUSEMOVE:
      icon(Kind::move, shell::MouseButton::left, false);
      break;
    default:
      break;
  }
  return 0;
}

shell::Result<> ShellApp::create_tray(shell::TraySpec spec) {
  auto tray = Tray::create(spec, shell::tray_events(*this, spec));
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  if (!tray_->visible()) print_line("tray: no taskbar shows the tray icon");
  return {};
}

bool ShellApp::tray_visible() const {
  return tray_ && tray_->visible();
}

}  // namespace quillbox::windows_shell
