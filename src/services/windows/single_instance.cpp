/*
 * Decides which start of the application is the running one, and passes a later start's arguments
 * and working directory to it. `acquire` creates a named mutex whose mere existence marks a
 * running instance. The first start gets a thread that opens a message-only window and pumps its
 * messages; a later start finds that window by class name and sends one JSON message, which
 * `receive` checks and decodes before it calls the handler. The `State` object is shared by the
 * owner and that thread, so the destructor ends the thread before it lets go of the mutex.
 */
#include "services/windows/single_instance.hpp"

#include <windows.h>

#include <chrono>
#include <exception>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/diagnostics.hpp"
#include "core/windows_text.hpp"
#include "services/files.hpp"

namespace quillbox::windows_services {

namespace detail {

std::string encode_message(const SecondStart& start) {
  nlohmann::ordered_json message;
  message["args"] = start.args;
  message["cwd"] = start.cwd;
  // Compact output on one line. The `replace` handler writes U+FFFD for bytes that are not UTF-8,
  // where the default one would throw, so an argument in an odd encoding still reaches the running
  // instance.
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<SecondStart> decode_message(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  auto args = message.find("args");
  auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string())
    return std::nullopt;
  SecondStart start;
  // One wrong element rejects the whole message: `["a",1]` gives nullopt, not a start with just
  // "a". An empty array is accepted.
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    start.args.push_back(arg.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  return start;
}

// "Local\": the session's own namespace, so another session's instance is not this one.
std::wstring mutex_name(std::string_view identifier) {
  return L"Local\\quillbox.instance." + windows::widen(services::safe_file_name(identifier, 200));
}

// Both starts must derive the same string from the identifier, since `acquire` finds the running
// window by this class name.
std::wstring window_class(std::string_view identifier) {
  return L"quillbox.instance." + windows::widen(services::safe_file_name(identifier, 200));
}

}  // namespace detail

namespace {

// A start that comes between the other's mutex and its window finds no window yet; it looks again
// every 20 ms, about 100 times at most in the 2 s.
constexpr auto find_patience = std::chrono::seconds(2);
constexpr auto find_retry = std::chrono::milliseconds(20);
constexpr UINT send_timeout_ms = 2000;

// The user and session of a process, to compare a sender's with our own.
struct Identity {
  std::vector<BYTE> sid;
  DWORD session = 0;
};

std::optional<Identity> identity_of(DWORD process_id) {
  Identity identity;
  if (!ProcessIdToSessionId(process_id, &identity.session)) return std::nullopt;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (!process) return std::nullopt;
  HANDLE token = nullptr;
  const bool opened = OpenProcessToken(process, TOKEN_QUERY, &token);
  CloseHandle(process);
  if (!opened) return std::nullopt;
  DWORD size = 0;
  // The first call only asks for the size the token's user needs; if it fails without giving one,
  // `size` stays 0 and the read below is skipped.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  const bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!read) return std::nullopt;
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(sid)) return std::nullopt;
  // `User.Sid` points into `buffer`, which ends with this function, so the bytes are copied out.
  // Two identities can then be compared as plain vectors.
  identity.sid.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
  return identity;
}

}  // namespace

// Everything but `window` is set before the thread starts. The thread writes `window` before it
// fulfils `ready`, so the owner may read it once the future has answered.
struct SingleInstance::State {
  HANDLE mutex = nullptr;
  std::wstring window_class;
  HWND window = nullptr;
  std::thread thread;
  Handler handler;
  Identity self;

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept {
    // The first chance to tie the window to its State, passed as the last argument of
    // CreateWindowExW. The message still goes on to DefWindowProcW, whose result lets the creation
    // continue; messages that come earlier find a null `state`.
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COPYDATA && state) {
      return state->receive(reinterpret_cast<HWND>(wparam),
                            *reinterpret_cast<const COPYDATASTRUCT*>(lparam))
                 ? TRUE
                 : FALSE;
    }
    if (message == WM_CLOSE) {
      DestroyWindow(window);
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  // A hand-over is taken only from a window of a process of this user in this session, with
  // the tag and a well-formed message.
  bool receive(HWND sender, const COPYDATASTRUCT& data) noexcept {
    // The size limit is inclusive: 65536 bytes pass, 65537 do not. Checked first, so an oversized
    // message is never parsed.
    if (data.dwData != detail::handover_tag || data.cbData > detail::max_message_size ||
        (data.cbData > 0 && !data.lpData))
      return false;
    DWORD sender_process = 0;
    // The message names a window, not a process, so the system is asked who owns it. A null window
    // or one already gone refuses the hand-over.
    if (!sender || !GetWindowThreadProcessId(sender, &sender_process)) return false;
    const auto other = identity_of(sender_process);
    if (!other || other->session != self.session || other->sid != self.sid) return false;
    auto start = detail::decode_message(
        std::string_view(static_cast<const char*>(data.lpData), data.cbData));
    if (!start) return false;
    // This runs inside a noexcept window procedure, where an escaping exception would end the
    // process. A handler that throws is only logged, and the hand-over still counts as taken.
    try {
      handler(std::move(*start));
    } catch (const std::exception& e) {
      warn(std::string("second start: ") + e.what());
    } catch (...) {
      warn("second start: unknown error");
    }
    return true;
  }

  // Runs on the guard's thread, because a window's messages go to the thread that created it.
  // `ready` must be set on each path, as `acquire` blocks until it is.
  void run(std::promise<std::expected<void, std::string>>& ready) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = window_class.c_str();
    if (!RegisterClassExW(&type)) {
      ready.set_value(std::unexpected("cannot register the hand-over window: " +
                                      windows::error_text(GetLastError())));
      return;
    }
    window = CreateWindowExW(0, window_class.c_str(), window_class.c_str(), 0, 0, 0, 0, 0,
                             HWND_MESSAGE, nullptr, type.hInstance, this);
    if (!window) {
      ready.set_value(std::unexpected("cannot open the hand-over window: " +
                                      windows::error_text(GetLastError())));
      // Without this, a later `acquire` in the same process could not register the class again.
      UnregisterClassW(window_class.c_str(), type.hInstance);
      return;
    }
    // `ready` lives in the frame of `acquire`, which may return from here on, so it must not be
    // touched after this line.
    ready.set_value({});
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    UnregisterClassW(window_class.c_str(), type.hInstance);
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

SingleInstance::~SingleInstance() {
  // Only the creating thread may destroy a window, so it is asked by message: WM_CLOSE destroys
  // the window, WM_DESTROY posts the quit message, and the loop in `run` ends. Joining from the
  // handler would make the thread wait for itself.
  if (state_->window) PostMessageW(state_->window, WM_CLOSE, 0, 0);
  if (state_->thread.joinable()) state_->thread.join();
  // Last, so that no new start becomes primary while the old window is still closing.
  if (state_->mutex) CloseHandle(state_->mutex);
}

std::expected<std::pair<SingleInstance::Outcome, std::unique_ptr<SingleInstance>>, std::string>
SingleInstance::acquire(const std::string& identifier, const SecondStart& self,
                        Handler on_second_start) {
  auto state = std::make_unique<State>();
  state->window_class = detail::window_class(identifier);
  state->handler = std::move(on_second_start);
  const auto own = identity_of(GetCurrentProcessId());
  if (!own) return std::unexpected("cannot read this process's user and session");
  state->self = *own;

  const std::wstring name = detail::mutex_name(identifier);
  // Created without taking ownership: the name exists as long as some process keeps a handle, and
  // that alone is the signal.
  state->mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!state->mutex) {
    return std::unexpected("cannot create the single-instance mutex: " +
                           windows::error_text(GetLastError()));
  }
  // Read straight after the successful CreateMutexW, before another call can change the last
  // error.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(state->mutex);
    state->mutex = nullptr;
    const std::string message = detail::encode_message(self);
    const auto deadline = std::chrono::steady_clock::now() + find_patience;
    for (;;) {
      HWND running = FindWindowExW(HWND_MESSAGE, nullptr, state->window_class.c_str(), nullptr);
      if (running) {
        // The running instance may bring its window to the front: it is the user's start.
        DWORD running_process = 0;
        if (GetWindowThreadProcessId(running, &running_process))
          AllowSetForegroundWindow(running_process);
        // Our own message-only window names the sender; the receiver checks who that is.
        HWND sender = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
        COPYDATASTRUCT data{detail::handover_tag, static_cast<DWORD>(message.size()),
                            const_cast<char*>(message.data())};
        DWORD_PTR answer = 0;
        // Sending blocks until the receiver has answered or the timeout ends, which keeps
        // `message` alive while it is read. The handler runs within that time.
        SendMessageTimeoutW(running, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                            reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, send_timeout_ms,
                            &answer);
        if (sender) DestroyWindow(sender);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(find_retry);
    }
    return std::pair{Outcome::handed_over, std::unique_ptr<SingleInstance>{}};
  }

  std::promise<std::expected<void, std::string>> ready;
  auto started = ready.get_future();
  // The heap address stays the same when `state` is moved into the guard below, so the thread can
  // keep the raw pointer.
  State* raw = state.get();
  raw->thread = std::thread([raw, &ready] { raw->run(ready); });
  if (auto opened = started.get(); !opened) {
    // State closes nothing by itself: the thread has to be joined and the mutex closed here before
    // `state` goes.
    raw->thread.join();
    CloseHandle(raw->mutex);
    return std::unexpected(opened.error());
  }
  return std::pair{Outcome::primary,
                   std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)))};
}

}  // namespace quillbox::windows_services
