// The Windows application: COM, the WebView2 loader and environment, the message loop, its
// windows, and what it hands to the policies.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/platform.hpp"
#include "services/files.hpp"
#include "shell/windows/backend.hpp"

namespace quillbox::windows_shell {

namespace {

constexpr const wchar_t* hidden_class = L"quillbox.tasks";
constexpr const char* runtime_missing =
    "the Microsoft Edge WebView2 Runtime is not installed; get it from "
    "https://developer.microsoft.com/microsoft-edge/webview2/";

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// The options the environment is made with: browser arguments and the SDK's target version.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring arguments)
      : ComObject(IID_ICoreWebView2EnvironmentOptions), arguments_(std::move(arguments)) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // A null pointer counts as empty text here and in the setters below, because a std::wstring
    // cannot be assigned from null.
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy(target_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_ = value ? value : L"";
    return S_OK;
  }
  // The answer is a constant FALSE, and the setter below accepts a value without keeping it, so
  // nothing can turn single sign-on with the Windows account on through this object.
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return S_OK;
  }

 private:
  // COM's rule for returned strings: each call allocates a fresh copy with CoTaskMemAlloc, which
  // the caller frees with CoTaskMemFree. A pointer into the member would be freed by a caller that
  // does not own it.
  static HRESULT copy(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    // Room for the terminating zero as well: "ab" takes three units of two bytes, so 6 bytes, and
    // an empty text still gets 2 bytes instead of a null pointer.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::copy_n(text.c_str(), text.size() + 1, *out);
    return S_OK;
  }

  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_ = QUILLBOX_WEBVIEW2_TARGET_VERSION;
};

// The browser arguments for what the settings ask: never one that turns web security off.
std::wstring browser_arguments(const shell::Builder& builder, const shell::WindowSettings& first) {
  // Arguments are joined by single spaces, and an empty result means no extra argument. With the
  // cache off and file access on, the text is "--disable-http-cache
  // --allow-file-access-from-files".
  std::wstring arguments;
  auto add = [&](const wchar_t* argument) {
    if (!arguments.empty()) arguments += L' ';
    arguments += argument;
  };
  if (!builder.http_cache) add(L"--disable-http-cache");
  // The site's own file: pages may load their other files; other origins stay apart.
  if (first.file_access_from_files) add(L"--allow-file-access-from-files");
  return arguments;
}

}  // namespace

// ---- second starts ----

struct SecondStartRelay::Shared {
  // Guards the three members below. Posted tasks hold this block by shared_ptr, so it can outlive
  // the relay while such tasks are pending.
  std::mutex lock;
  std::function<void(std::function<void()>)> post;
  std::function<void(windows_services::SecondStart)> receiver;
  // Starts that arrived while no `post` was connected, in order of arrival; connect() hands them
  // on.
  std::vector<windows_services::SecondStart> held;
};

SecondStartRelay::SecondStartRelay() : shared_(std::make_shared<Shared>()) {}

void SecondStartRelay::deliver(windows_services::SecondStart start) {
  // The lock is held through the call of `post`. Once connect(nullptr, nullptr) has returned, no
  // delivery can still be using the old function, which refers to the application being torn down.
  std::lock_guard guard(shared_->lock);
  if (!shared_->post) {
    shared_->held.push_back(std::move(start));
    return;
  }
  // The receiver is looked up when the task runs, not when it is posted, so a start whose receiver
  // was disconnected in between is dropped.
  shared_->post([shared = shared_, start = std::move(start)]() mutable {
    if (shared->receiver) shared->receiver(std::move(start));
  });
}

void SecondStartRelay::connect(std::function<void(std::function<void()>)> post,
                               std::function<void(windows_services::SecondStart)> receiver) {
  std::lock_guard guard(shared_->lock);
  shared_->post = std::move(post);
  shared_->receiver = std::move(receiver);
  if (!shared_->post) return;
  // Held starts go out under the same lock, so a start delivered at this moment by another thread
  // queues behind them. The exchange empties the list, so a later connect() cannot deliver them
  // twice.
  for (auto& start : std::exchange(shared_->held, {})) {
    shared_->post([shared = shared_, start = std::move(start)]() mutable {
      if (shared->receiver) shared->receiver(std::move(start));
    });
  }
}

// ---- the webview of a window ----

void WebView::when_ready(Task task) {
  // Three cases: after close() the task is dropped, with a view it runs before this call returns,
  // and before that it waits for ready(). Callers cannot rely on the task running later.
  if (closed_) return;
  if (view_) return task(view_.Get());
  waiting_.push_back(std::move(task));
}

void WebView::ready(ComPtr<ICoreWebView2Controller> controller) {
  // The controller is made asynchronously, so the window may have closed in the meantime. The late
  // controller is then closed at once instead of being kept.
  if (closed_) {
    controller->Close();
    return;
  }
  controller_ = std::move(controller);
  controller_->get_CoreWebView2(&view_);
  if (!view_) return;
  // Tasks run in the order they were queued. Each is moved out and popped before it runs, because
  // it may call close(), which clears the queue: the running task survives that and the loop ends.
  // A task that calls when_ready() gets its new task run immediately, ahead of those still
  // waiting, since view_ is already set.
  while (!waiting_.empty()) {
    Task task = std::move(waiting_.front());
    waiting_.pop_front();
    task(view_.Get());
  }
}

void WebView::close() {
  // Set first, so that when_ready() and ready() refuse further work if they are reached during the
  // rest of the teardown or after it.
  closed_ = true;
  waiting_.clear();
  if (controller_) controller_->Close();
  view_.Reset();
  controller_.Reset();
}

// ---- the application ----

ShellApp::ShellApp(shell::AppContext context, shell::Builder builder, RunOptions options,
                   HMODULE loader)
    : BackendApplication(std::move(builder), options.permissions),
      context_(std::move(context)),
      options_(std::move(options)),
      loader_(loader) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = hidden_procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = hidden_class;
  RegisterClassExW(&type);
  // A message-only window: never shown, and there just to receive posted_task_message. Because
  // tasks are addressed to a window and not to the thread, modal loops such as those of a message
  // box or a window being dragged dispatch them too.
  hidden_ = CreateWindowExW(0, hidden_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            type.hInstance, this);
  if (!hidden_)
    throw std::runtime_error("cannot open the task window: " + windows::error_text(GetLastError()));
  if (context_.default_icon) set_default_icon(*context_.default_icon);
}

ShellApp::~ShellApp() {
  // The order matters. The relay is disconnected before anything else goes, so no second start
  // reaches a half-destroyed application, and the task window goes after the tray and the windows,
  // because post() needs it.
  if (options_.second_starts) options_.second_starts->connect(nullptr, nullptr);
  tray_.reset();
  core_.clear_windows();
  if (hidden_) DestroyWindow(hidden_);
  // Tasks still posted are dropped with their window; free what they own.
  MSG message;
  while (PeekMessageW(&message, nullptr, posted_task_message, posted_task_message, PM_REMOVE))
    delete reinterpret_cast<shell::PostedTask*>(message.lParam);
}

LRESULT CALLBACK ShellApp::hidden_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                            LPARAM lparam) noexcept {
  if (message == posted_task_message) {
    // The message carries ownership of the heap object that post() made, so it is deleted here
    // after its one run, together with whatever the task captured.
    auto* posted = reinterpret_cast<shell::PostedTask*>(lparam);
    guarded("posted task", [&] { posted->task(*posted->app); });
    delete posted;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

std::expected<int, RunError> ShellApp::run() {
  if (core_.attached(shell::Extension::single_instance) && options_.second_starts &&
      core_.builder().on_second_instance) {
    // deliver() may be called on another thread. Going through post() brings the policy's handler
    // onto the UI thread, where calls on the application belong.
    options_.second_starts->connect(
        [this](std::function<void()> task) {
          post([task = std::move(task)](shell::Application&) { task(); });
        },
        [this](windows_services::SecondStart start) {
          core_.builder().on_second_instance(*this, std::move(start.args), std::move(start.cwd));
        });
  }
  return core_.run(
      [this] {
        MSG message;
        // GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the loop. The flag is
        // tested first, so an exit requested before the loop starts does not leave it waiting for
        // a message.
        while (!core_.exit_requested() && GetMessageW(&message, nullptr, 0, 0) > 0) {
          TranslateMessage(&message);
          DispatchMessageW(&message);
        }
      },
      [this]() -> std::optional<std::string> {
        // After an environment failure its text is the result, and there is no wait for website
        // data to be cleared.
        if (!environment_error_.empty()) return environment_error_;
        finish_clearing();
        return std::nullopt;
      });
}

void ShellApp::post(std::function<void(Application&)> task) {
  // Ownership passes to the message once it is posted. If posting fails, for instance because the
  // queue is full, no one will receive the object, so it is freed here and the task is lost with a
  // warning.
  auto* posted = new shell::PostedTask{this, std::move(task)};
  if (!PostMessageW(hidden_, posted_task_message, 0, reinterpret_cast<LPARAM>(posted))) {
    delete posted;
    warn("cannot post a task to the window thread: " + windows::error_text(GetLastError()));
  }
}

void ShellApp::finish_clearing() {
  // Bounded: a stuck browser process must not keep a quitting application alive.
  const ULONGLONG deadline = GetTickCount64() + 5000;
  MSG message;
  // WebView2 reports completion through this thread's messages, so the wait has to keep
  // dispatching them for clearing_ to reach zero.
  while (clearing_ > 0 && GetTickCount64() < deadline) {
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // Sleeps until a message arrives, for 50 ms at most, so that the deadline is tested again
      // even when nothing comes.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      continue;
    }
    // The quit message has done its work by now; stopping at it would cut the clearing short.
    if (message.message == WM_QUIT) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void ShellApp::exit(int code) {
  if (core_.exit(code)) PostQuitMessage(code);
}

// ---- the webview environment ----

void ShellApp::with_environment(std::function<void(ICoreWebView2Environment*)> use,
                                const shell::WindowSettings& first) {
  // One environment serves all windows. The first caller starts its creation and later ones just
  // queue, so the browser arguments come from the first window's settings alone; those of later
  // windows do not change them.
  if (environment_) return use(environment_.Get());
  waiting_for_environment_.push_back(std::move(use));
  if (environment_requested_) return;
  environment_requested_ = true;

  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) return environment_failed("WebView2Loader.dll has no environment to make");
  // The application's website data: %LOCALAPPDATA%\<identifier>.
  const std::filesystem::path data =
      services::data_home() / path_from_utf8(services::safe_file_name(context_.identifier, 200));
  // Attach takes over the reference the new object starts with and adds none, so `options`
  // releases it at the end of this function. WebView2 holds references of its own for as long as
  // it needs the object.
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  options.Attach(new EnvironmentOptions(browser_arguments(core_.builder(), first)));
  auto done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [self = std::weak_ptr<ShellApp*>(self_)](HRESULT result,
                                               ICoreWebView2Environment* environment) -> HRESULT {
        // The handler may be called after the application is gone. It therefore holds a weak
        // pointer to self_ instead of `this`, and does nothing when that has expired.
        const auto alive = self.lock();
        if (!alive) return S_OK;
        ShellApp* app = *alive;
        if (FAILED(result) || !environment) {
          app->environment_failed("cannot start the Microsoft Edge WebView2 Runtime: " +
                                  hresult_text(result));
          return S_OK;
        }
        // Stored before the waiting uses run, so one that asks for the environment again gets it
        // directly. The list is exchanged for an empty one because a use may change it while the
        // loop is running.
        app->environment_ = environment;
        for (auto& use : std::exchange(app->waiting_for_environment_, {}))
          use(app->environment_.Get());
        return S_OK;
      });
  // Failure can show in two places: in this return value, when creation could not start, and in
  // the handler's result later. Both lead to environment_failed(). The null first argument selects
  // the installed runtime.
  const HRESULT started = create(nullptr, data.c_str(), options.Get(), done.Get());
  if (FAILED(started))
    environment_failed("cannot start the Microsoft Edge WebView2 Runtime: " +
                       hresult_text(started));
}

void ShellApp::environment_failed(const std::string& why) {
  // No window can show a page: the run ends with the error.
  waiting_for_environment_.clear();
  // The first reason is kept, since later failures tend to follow from it. Once set, it also makes
  // create_window() refuse.
  if (environment_error_.empty()) environment_error_ = why;
  exit(1);
}

// ---- windows ----

ShellWindow* ShellApp::add_window(shell::WindowSettings settings,
                                  ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request) {
  // A copy, because the settings are moved into the window while with_environment() still needs
  // them for the browser arguments.
  const shell::WindowSettings first = settings;
  auto* window = static_cast<ShellWindow*>(
      &core_.add_window(std::move(settings), [&](shell::WindowSettings hidden) {
        return std::make_unique<ShellWindow>(*this, std::move(hidden), std::move(request));
      }));
  with_environment(
      [this, window](ICoreWebView2Environment* environment) {
        // The environment may arrive much later than this call, and the window may have been
        // closed by then, so it is looked up among the living ones first.
        if (find(*window)) window->create_webview(environment);
      },
      first);
  return window;
}

shell::Result<shell::Window*> ShellApp::create_window(shell::WindowSettings settings) {
  if (auto refused = core_.check_new_window(settings); !refused)
    return std::unexpected(refused.error());
  // Without an environment the window would stay blank, as its webview could never be made.
  if (!environment_error_.empty()) return std::unexpected(environment_error_);
  try {
    return add_window(std::move(settings), nullptr);
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
}

// The work area of the screen in front, logical pixels.
shell::Size ShellApp::work_area() const {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  HWND front = GetForegroundWindow();
  // With no window in front, the primary monitor is taken at scale 1. A failed query gives 0 x 0,
  // which RequestedGeometry defines as unknown.
  if (!GetMonitorInfoW(MonitorFromWindow(front, MONITOR_DEFAULTTOPRIMARY), &monitor)) return {};
  const UINT dpi = front ? GetDpiForWindow(front) : 0;
  // 96 dpi is 100 %. At 120 dpi the scale is 1.25, so a work area of 1920 x 1040 physical pixels
  // becomes 1536 x 832 logical ones.
  const double scale = dpi > 0 ? dpi / 96.0 : 1.0;
  const RECT& area = monitor.rcWork;
  return {(area.right - area.left) / scale, (area.bottom - area.top) / scale};
}

void ShellApp::note_user_input() {
  LASTINPUTINFO input{sizeof(LASTINPUTINFO), 0};
  // GetLastInputInfo covers the whole session, not just this program. The same tick is not counted
  // twice, and the check below ignores input while another process has the window in front.
  if (!GetLastInputInfo(&input) || input.dwTime == last_input_) return;
  DWORD process = 0;
  GetWindowThreadProcessId(GetForegroundWindow(), &process);
  if (process != GetCurrentProcessId()) return;
  last_input_ = input.dwTime;
  // Unsigned subtraction stays right when the tick count wraps after about 49.7 days: input at
  // 4294967290 read at 10 gives an age of 16 ms. The age then places the press on the activation
  // clock.
  const DWORD age = GetTickCount() - input.dwTime;
  core_.user_pressed(shell::UserActivations::Clock::now() - std::chrono::milliseconds(age));
}

ShellWindow* ShellApp::window_for_request(ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request,
                                          bool user_gesture) {
  // Comes before the request is judged, so that the press which caused it is already known to
  // core_.
  note_user_input();
  auto requested = core_.window_request(user_gesture);
  if (requested.kind == shell::RequestedWindow::Kind::refuse) return nullptr;
  // The size the page asked for (window.open's features), within the work area, as the policy
  // allows it.
  std::optional<shell::Size> size;
  ComPtr<ICoreWebView2WindowFeatures> features;
  BOOL has_size = FALSE;
  UINT32 width = 0, height = 0;
  // Each step runs only if the one before succeeded. If the policy ignores sizes, or the page
  // named none, `size` stays unset and the window keeps the size in its settings.
  if (requested.size_for && SUCCEEDED(request->get_WindowFeatures(&features)) && features &&
      SUCCEEDED(features->get_HasSize(&has_size)) && has_size &&
      SUCCEEDED(features->get_Width(&width)) && SUCCEEDED(features->get_Height(&height))) {
    size = requested.size_for({{static_cast<double>(width), static_cast<double>(height)},
                               work_area()});
  }
  if (requested.kind == shell::RequestedWindow::Kind::window) {
    if (size) {
      requested.settings.width = size->width;
      requested.settings.height = size->height;
    }
    return add_window(std::move(requested.settings), std::move(request));
  }
  // The popup is named, titled and sized by the skeleton; the rest of its settings are not
  // applied to a webview WebView2 makes for the page's request.
  shell::WindowSettings settings;
  settings.label = std::move(requested.settings.label);
  settings.title_from_page = std::move(requested.settings.title_from_page);
  if (size) {
    settings.width = size->width;
    settings.height = size->height;
  }
  ShellWindow* popup = add_window(std::move(settings), std::move(request));
  popup->follow_page_title();
  return popup;
}

void ShellApp::window_destroyed(ShellWindow& window) {
  // The task does nothing itself: the window is freed when the task that owns it is destroyed. The
  // unique_ptr becomes a shared_ptr because std::function needs captures that can be copied.
  core_.remove_window(window, [this](std::unique_ptr<shell::Window> gone) {
    // Windows is still inside this window's WM_DESTROY: free it once that is over.
    post([gone = std::shared_ptr<shell::Window>(std::move(gone))](shell::Application&) {});
  });
}

// ---- images ----

std::vector<shell::Rect> ShellApp::monitors() const {
  std::vector<shell::Rect> all;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR, HDC, LPRECT area, LPARAM found) -> BOOL {
        // Windows gives edges, Rect wants a size. A monitor left of the primary one, with edges
        // -1920 and 0, becomes x = -1920 and width = 1920. Returning TRUE continues with the next
        // monitor.
        reinterpret_cast<std::vector<shell::Rect>*>(found)->push_back(
            {area->left, area->top, area->right - area->left, area->bottom - area->top});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

void ShellApp::set_default_icon(const shell::Image& icon) {
  icon_big_ = icon_from_image(icon);
  icon_small_ = icon_from_image(icon);
  for (shell::Window* each : core_.windows()) {
    HWND window = static_cast<ShellWindow*>(each)->hwnd();
    // WM_SETICON stores the handle without copying the icon, so icon_big_ and icon_small_ must
    // stay alive while windows use them.
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_big_.get()));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small_.get()));
  }
}

shell::Result<shell::Image> ShellApp::load_png(const std::filesystem::path& file) {
  return load_image(file);
}

// ---- run ----

std::expected<int, RunError> run(shell::AppContext context, shell::Builder builder,
                                 RunOptions options) {
  // WebView2 needs a single-threaded apartment with a message loop. A thread already in such an
  // apartment gives S_FALSE, which passes; one set up as multithreaded fails here.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com))
    return std::unexpected(
        RunError{RunError::Stage::build, "cannot start COM: " + hresult_text(com)});
  // Per-monitor (v2) DPI awareness comes from the manifest, as Windows asks: set again here it
  // would fail, and importing the call kept Windows 10 before 1703 from starting the program.

  // The loader beside the executable, by its full path: never one found on the search path.
  const auto dir = executable_dir();
  if (!dir) return std::unexpected(RunError{RunError::Stage::build, dir.error()});
  const std::filesystem::path loader_file = *dir / L"WebView2Loader.dll";
  // The flags limit the search for the loader's own dependencies to its folder and System32. The
  // first of them requires the full path built above.
  HMODULE loader = LoadLibraryExW(loader_file.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!loader) {
    return std::unexpected(RunError{
        RunError::Stage::build,
        "cannot load " + path_to_utf8(loader_file) + ": " + windows::error_text(GetLastError())});
  }
  auto version = reinterpret_cast<BrowserVersion>(reinterpret_cast<void*>(
      GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  LPWSTR found = nullptr;
  // Asked before the application is built, so a missing runtime is reported before any window
  // opens. A loader without this function is treated as a failed query.
  const HRESULT asked = version ? version(nullptr, &found) : E_NOTIMPL;
  const std::string runtime_version = take_text(found);
  if (FAILED(asked) || runtime_version.empty()) {
    return std::unexpected(RunError{
        RunError::Stage::build,
        std::string(runtime_missing) + (FAILED(asked) ? " (" + hresult_text(asked) + ")" : "")});
  }
  // The loader stays loaded, because with_environment() takes another function from it later.
  return shell::build_and_run<ShellApp>(std::move(context), std::move(builder), std::move(options),
                                        loader);
}

}  // namespace quillbox::windows_shell
