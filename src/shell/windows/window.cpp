// A shell window: a top-level Win32 window holding one WebView2 controller.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "shell/windows/backend.hpp"

namespace quillbox::windows_shell {

namespace {

// Creates a top-level window, routes its messages to the object that owns it, and keeps the
// window's state in step with its webview. The constructor hands `this` to CreateWindowExW; the
// static procedure stores it in the window's user data and from then on forwards messages to
// handle(), which reports closing, sizing, moving, focus and keys to app_.core(). Methods that
// change the frame share settings_, fullscreen_ and the saved placement, and rebuild the Win32
// style through style(). Many Win32 calls here send messages before they return, so handle() can
// run in the middle of a method, and state has to be right before such a call.
constexpr const wchar_t* window_class = L"quillbox.window";
// 32512 (IDI_APPLICATION): the executable's own icon resource.
constexpr WORD icon_resource = 32512;

void register_window_class(WNDPROC procedure) {
  // The static runs its initialiser once per process, so the procedure of the first call serves
  // every window. The outcome is kept as well, and later calls only test it.
  static const bool registered = [&] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.style = CS_HREDRAW | CS_VREDRAW;
    type.lpfnWndProc = procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hIcon = LoadIconW(type.hInstance, MAKEINTRESOURCEW(icon_resource));
    // Falls back to the system's stock icon when the executable has no icon under that number.
    if (!type.hIcon) type.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Win32 takes a system colour index plus one in place of a brush handle.
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    type.lpszClassName = window_class;
    return RegisterClassExW(&type) != 0;
  }();
  if (!registered)
    throw std::runtime_error("cannot register the window class: " +
                             windows::error_text(GetLastError()));
}

// Logical pixels to whole physical ones, within what a window can be.
int physical(double logical, UINT dpi) {
  // 96 DPI is a scale of 1, so 800 logical pixels at 144 DPI become 1200.
  const double pixels = logical * dpi / 96.0;
  if (!(pixels >= 1)) return 1;  // NaN too
  // The cap comes before the rounding, so a huge or infinite size still fits an int.
  return static_cast<int>(std::lround(std::min(pixels, 32767.0)));
}

// The name a key has for the policies (as GDK names it): "F11", "Escape", "a", "1".
// The key as GDK names it, so that one key table serves every backend. `extended`: the key of
// the extended set (the arrow block's Insert, not the keypad's).
std::optional<std::string> key_name(WPARAM key, bool extended) {
  // The function key codes are consecutive: VK_F5 - VK_F1 + 1 is 5, giving "F5".
  if (key >= VK_F1 && key <= VK_F24) return "F" + std::to_string(key - VK_F1 + 1);
  // Letter codes are the capital ASCII letters whether or not Shift is down. The name is the small
  // letter, and Shift is reported separately by modifiers_now().
  if (key >= 'A' && key <= 'Z') return std::string(1, static_cast<char>(key - 'A' + 'a'));
  if (key >= '0' && key <= '9') return std::string(1, static_cast<char>(key));
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9)
    return "KP_" + std::to_string(key - VK_NUMPAD0);
  // GetKeyState sets the top bit while a key is down, which makes its signed result negative.
  const bool shifted = GetKeyState(VK_SHIFT) < 0;
  switch (key) {
    case VK_LEFT:
      // With Num Lock off the keypad sends the same codes as the arrow block, so only the extended
      // flag tells the two apart.
      return extended ? "Left" : "KP_Left";
    case VK_RIGHT:
      return extended ? "Right" : "KP_Right";
    case VK_UP:
      return extended ? "Up" : "KP_Up";
    case VK_DOWN:
      return extended ? "Down" : "KP_Down";
    case VK_INSERT:
      return extended ? "Insert" : "KP_Insert";
    case VK_OEM_PLUS:
      // The key that gives "=" and, shifted, "+" on most layouts; "+" itself on others.
      return shifted || MapVirtualKeyW(VK_OEM_PLUS, MAPVK_VK_TO_CHAR) == '+' ? "plus" : "equal";
    case VK_OEM_MINUS:
      return shifted ? "underscore" : "minus";
    case VK_ADD:
      return "KP_Add";
    case VK_SUBTRACT:
      return "KP_Subtract";
    case VK_BROWSER_BACK:
      return "Back";
    case VK_BROWSER_FORWARD:
      return "Forward";
    case VK_ESCAPE:
      return "Escape";
    case VK_RETURN:
      return "Return";
    case VK_TAB:
      return "Tab";
    case VK_SPACE:
      return "space";
    case VK_BACK:
      return "BackSpace";
    case VK_DELETE:
      return "Delete";
    default:
      // A key without a name is left to the default handling, as key() then returns false.
      return std::nullopt;
  }
}

// Gathers the modifiers as bits. GetKeyState gives their state as of the message being handled,
// not the hardware's state at this instant, so a quick release does not spoil a shortcut.
std::uint32_t modifiers_now() {
  std::uint32_t modifiers = shell::Shortcut::none;
  if (GetKeyState(VK_SHIFT) < 0) modifiers |= shell::Shortcut::shift;
  if (GetKeyState(VK_CONTROL) < 0) modifiers |= shell::Shortcut::control;
  if (GetKeyState(VK_MENU) < 0) modifiers |= shell::Shortcut::alt;
  if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) modifiers |= shell::Shortcut::super;
  return modifiers;
}

}  // namespace

// label_ copies from the parameter that settings_ moves from, and members initialise in the order
// the class declares them, so label_ has to be declared before settings_.
ShellWindow::ShellWindow(ShellApp& app, shell::WindowSettings settings,
                         ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request)
    : app_(app),
      label_(settings.label),
      settings_(std::move(settings)),
      request_(std::move(request)) {
  // Zero, negative and NaN zoom all fail the comparison and become 1.
  zoom_ = settings_.zoom > 0 ? settings_.zoom : 1.0;
  register_window_class(procedure);
  // The deferral keeps the new-window request pending after its event handler has returned. The
  // destructor completes it if it is still held.
  if (request_) request_->GetDeferral(&request_deferral_);
  const DWORD extended = settings_.always_on_top ? WS_EX_TOPMOST : 0;
  // Messages arrive during this call, before the constructor has finished, so whatever handle()
  // reads must already be set.
  hwnd_ =
      CreateWindowExW(extended, window_class,
                      widen(shell::native_text(settings_.title, shell::native_title_bytes)).c_str(),
                      style(), CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                      nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd_)
    throw std::runtime_error("cannot create the window: " + windows::error_text(GetLastError()));
  if (HICON big = app_.window_icon(true))
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (HICON small = app_.window_icon(false))
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  // The size is applied only now because the DPI it depends on is read from the existing window.
  apply_size(settings_.width, settings_.height);
  if (settings_.content_protected) SetWindowDisplayAffinity(hwnd_, WDA_EXCLUDEFROMCAPTURE);
  // Comes after the sizing, so the placement saved for leaving full screen has the requested size.
  if (settings_.fullscreen) set_fullscreen(true);
}

// The webview is closed while its parent window still exists. The user data is cleared before
// DestroyWindow, so the messages that call sends get default handling and do not reach a
// half-destroyed object; window_destroyed() is therefore not called on this path. destroyed_
// prevents a second DestroyWindow after WM_DESTROY.
ShellWindow::~ShellWindow() {
  webview_.close();
  if (request_deferral_) request_deferral_->Complete();
  if (hwnd_ && !destroyed_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

// Derives the windowed style from settings_ alone. WS_VISIBLE is not part of it, so code that sets
// this style on a live window must add the current bit. A maximise box needs a resizable window
// too.
DWORD ShellWindow::style() const {
  const DWORD sizing = settings_.resizable ? WS_THICKFRAME : 0;
  const DWORD maximize = settings_.resizable && settings_.maximizable ? WS_MAXIMIZEBOX : 0;
  if (!settings_.decorations) return WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | sizing | maximize;
  return WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | sizing | maximize;
}

// Takes the client area in logical pixels and grows it by the frame. The styles are read from the
// window itself, so the frame matches what it has now.
void ShellWindow::apply_size(double width, double height) {
  const UINT dpi = GetDpiForWindow(hwnd_);
  RECT frame{0, 0, physical(width, dpi), physical(height, dpi)};
  const DWORD current = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  const DWORD extended = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
  AdjustWindowRectExForDpi(&frame, current, FALSE, extended, dpi);
  // The adjusted rectangle can start at negative coordinates, so the outer size is taken from
  // differences between its edges.
  SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- the window ----

void ShellWindow::show() {
  if (IsIconic(hwnd_)) {
    ShowWindow(hwnd_, SW_RESTORE);
  } else if (!IsWindowVisible(hwnd_)) {
    ShowWindow(hwnd_, settings_.maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
    // The wish to start maximised is used up by the first showing; after a hide() the window comes
    // back by plain SW_SHOW.
    settings_.maximized = false;
  }
  SetForegroundWindow(hwnd_);
}

void ShellWindow::hide() {
  ShowWindow(hwnd_, SW_HIDE);
}

void ShellWindow::close() {
  // As the close button: WM_CLOSE first, so the close policies decide.
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

bool ShellWindow::begin_move() {
  // Only while the primary button is still down: the system's move loop then follows it.
  if ((GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000) == 0)
    return false;
  // Mouse capture has to be let go first, or the system's move loop would not get the mouse.
  ReleaseCapture();
  // Acts as a press on the title bar. The call returns when the drag is over, so begin_move() does
  // too.
  SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  return true;
}

void ShellWindow::set_focus() {
  // Focus only: a hidden window stays hidden and a minimised one minimised.
  if (!IsWindowVisible(hwnd_) || IsIconic(hwnd_)) return;
  SetForegroundWindow(hwnd_);
}

void ShellWindow::set_fullscreen(bool on) {
  // A repeated request must stop here: entering twice would overwrite the saved placement with the
  // full-screen one.
  if (on == fullscreen_) return;
  // Setting GWL_STYLE replaces every style bit, so the visible bit is carried across by hand.
  const LONG_PTR visible = GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_VISIBLE;
  if (on) {
    // GetWindowPlacement needs the length set beforehand; a nonzero length also marks the
    // placement as saved.
    placement_before_fullscreen_.length = sizeof placement_before_fullscreen_;
    GetWindowPlacement(hwnd_, &placement_before_fullscreen_);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
    // Set before SetWindowPos, whose WM_SIZE reaches the core during the call and should find the
    // new state.
    fullscreen_ = true;
    SetWindowLongPtrW(hwnd_, GWL_STYLE, WS_POPUP | visible);
    // rcMonitor is the whole monitor, including the part the taskbar takes.
    const RECT& area = monitor.rcMonitor;
    SetWindowPos(hwnd_, settings_.always_on_top ? HWND_TOPMOST : HWND_TOP, area.left, area.top,
                 area.right - area.left, area.bottom - area.top, SWP_FRAMECHANGED | SWP_NOACTIVATE);
  } else {
    fullscreen_ = false;
    SetWindowLongPtrW(hwnd_, GWL_STYLE, static_cast<LONG_PTR>(style()) | visible);
    if (placement_before_fullscreen_.length != 0) {
      // A window made full screen before it was shown has no place of its own to go back to.
      if (!visible) placement_before_fullscreen_.showCmd = SW_HIDE;
      SetWindowPlacement(hwnd_, &placement_before_fullscreen_);
    }
    // SWP_FRAMECHANGED makes Windows recompute the frame for the new style; the other flags leave
    // place, size and order alone.
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  app_.core().window_event(*this, shell::WindowEvent::resized);
}

void ShellWindow::set_title(std::string_view title) {
  SetWindowTextW(hwnd_, widen(shell::native_text(title, shell::native_title_bytes)).c_str());
}

std::string ShellWindow::title() const {
  const int length = GetWindowTextLengthW(hwnd_);
  // The extra character is for the terminating null, which the resize below drops again.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(hwnd_, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return narrow(text);
}

// ---- placement ----

shell::Placement ShellWindow::placement() const {
  shell::Placement now;
  RECT client{}, frame{};
  GetClientRect(hwnd_, &client);
  GetWindowRect(hwnd_, &frame);
  // The size is that of the client area while the position is the frame's outer corner, both in
  // physical pixels.
  now.width = static_cast<std::uint32_t>(std::max<LONG>(0, client.right - client.left));
  now.height = static_cast<std::uint32_t>(std::max<LONG>(0, client.bottom - client.top));
  now.x = frame.left;
  now.y = frame.top;
  // A window not shown yet is maximised when it first appears.
  now.maximized = IsZoomed(hwnd_) != FALSE || (!IsWindowVisible(hwnd_) && settings_.maximized);
  now.minimized = IsIconic(hwnd_) != FALSE;
  now.visible = IsWindowVisible(hwnd_) != FALSE;
  now.decorated = settings_.decorations;
  now.fullscreen = fullscreen_;
  now.scale = GetDpiForWindow(hwnd_) / 96.0;
  return now;
}

// Applies only the fields that are set, and in a deliberate order: frame, size and position come
// before full screen, so the saved placement includes them, and visibility comes last, so a hidden
// window appears already in its final state.
void ShellWindow::apply_placement(const shell::PlacementChange& change) {
  // A full-screen window has no frame to change; it gets its own back on leaving.
  if (change.decorated && *change.decorated != settings_.decorations && !fullscreen_) {
    // Updated before style() is called, since style() reads it.
    settings_.decorations = *change.decorated;
    const LONG_PTR visible = GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_VISIBLE;
    SetWindowLongPtrW(hwnd_, GWL_STYLE, static_cast<LONG_PTR>(style()) | visible);
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (change.size && change.size->first > 0 && change.size->second > 0) {
    // A maximised window is restored first: the size is that of the restored window.
    if (IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    const UINT dpi = GetDpiForWindow(hwnd_);
    // The change is in physical pixels and apply_size() takes logical ones: at 144 DPI, 1200
    // becomes 800 here and 1200 again there.
    apply_size(change.size->first * 96.0 / dpi, change.size->second * 96.0 / dpi);
  }
  if (change.position)
    SetWindowPos(hwnd_, nullptr, change.position->first, change.position->second, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (change.maximized) {
    if (!*change.maximized) {
      ShowWindow(hwnd_, SW_RESTORE);
    } else if (IsWindowVisible(hwnd_)) {
      ShowWindow(hwnd_, SW_MAXIMIZE);
    } else {
      // A hidden window is maximised as it is first shown.
      settings_.maximized = true;
    }
  }
  if (change.fullscreen) set_fullscreen(*change.fullscreen);
  if (change.visible) *change.visible ? show() : hide();
}

// ---- messages ----

LRESULT CALLBACK ShellWindow::procedure(HWND hwnd, UINT message, WPARAM wparam,
                                        LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    // The window's handle is known before its first message to this object.
    static_cast<ShellWindow*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* window = reinterpret_cast<ShellWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages before WM_NCCREATE, and those after WM_DESTROY has cleared the pointer, have no
  // object and get default handling.
  if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
  LRESULT result = 0;
  bool done = false;
  // An exception must not unwind into Windows. If handle() does not finish, done stays false and
  // the message gets its default handling.
  guarded("window message", [&] {
    result = window->handle(message, wparam, lparam);
    done = true;
  });
  return done ? result : DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT ShellWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE: {
      shell::Policy policy = shell::Policy::allow;
      policy = app_.core().window_event(*this, shell::WindowEvent::close_requested);
      // DestroyWindow runs the WM_DESTROY case below before returning, so no member is touched
      // afterwards.
      if (policy == shell::Policy::allow) DestroyWindow(hwnd_);
      return 0;
    }
    case WM_DESTROY:
      // The flag and the cleared user data come before window_destroyed(), so neither the
      // destructor nor a later message acts on the dead window. That call stays last.
      destroyed_ = true;
      webview_.close();
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      app_.window_destroyed(*this);
      return 0;
    case WM_SIZE:
      if (wparam == SIZE_MINIMIZED) {
        show_webview(false);
      } else if (IsWindowVisible(hwnd_)) {
        show_webview(true);
      }
      fit_webview();
      app_.core().window_event(*this, shell::WindowEvent::resized);
      return 0;
    case WM_SHOWWINDOW:
      // Only the webview is switched here; the message still goes on to DefWindowProcW.
      show_webview(wparam != FALSE && !IsIconic(hwnd_));
      break;
    case WM_MOVE:
      // The webview's own popups (a <select> list, dialogs) open at the window's new place.
      if (webview_.controller()) webview_.controller()->NotifyParentWindowPositionChanged();
      app_.core().window_event(*this, shell::WindowEvent::moved);
      return 0;
    case WM_ACTIVATE:
      // A key released while another window has the focus never reaches this one.
      if (LOWORD(wparam) == WA_INACTIVE) keys_down_.clear();
      // Activation gives the focus to the top-level window, so it is passed on to the webview for
      // typing to land there.
      if (LOWORD(wparam) != WA_INACTIVE && webview_.controller())
        webview_.controller()->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      app_.core().window_event(*this, shell::WindowEvent::focus_changed);
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
      // Returning 0 for a key that was taken keeps it from the default handling, such as Alt+F4
      // closing the window.
      if (key(wparam, message == WM_KEYDOWN || message == WM_SYSKEYDOWN,
              (HIWORD(lparam) & KF_EXTENDED) != 0))
        return 0;
      break;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // The system's suggested rectangle suits the new DPI. The resulting WM_SIZE then refits the
      // webview.
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

bool ShellWindow::key(WPARAM virtual_key, bool pressed, bool extended) {
  const auto state = pressed ? shell::ShortcutState::pressed : shell::ShortcutState::released;
  // The filter runs before the naming, so keys_down_ also sees keys that have no name.
  if (!keys_down_.passes(virtual_key, state)) return false;
  const auto name = key_name(virtual_key, extended);
  if (!name) return false;
  return app_.core().key(*this, shell::Shortcut{*name, modifiers_now()}, state);
}

}  // namespace quillbox::windows_shell
