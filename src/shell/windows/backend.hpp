// Inner types of the Windows shell: the application, its windows and their webviews, the tray.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend_core.hpp"
#include "shell/page_calls.hpp"
#include "shell/shell.hpp"
#include "shell/windows/run.hpp"
#include "shell/windows/win32.hpp"

namespace quillbox::windows_shell {

class ShellApp;

// The messages of the backend's own windows.
inline constexpr UINT posted_task_message = WM_APP + 1;
inline constexpr UINT tray_message = WM_APP + 2;

// An owned icon handle.
struct IconDeleter {
  void operator()(HICON icon) const noexcept {
    if (icon) DestroyIcon(icon);
  }
};
using IconPtr = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;
// An icon of the image, or null when it cannot be made.
IconPtr icon_from_image(const shell::Image& image);
// Reads and decodes an image file (PNG) with WIC.
shell::Result<shell::Image> load_image(const std::filesystem::path& file);

// The webview of a window: WebView2's controller, made asynchronously; what the window asks of
// it before it exists waits in order.
class WebView {
 public:
  using Task = std::function<void(ICoreWebView2*)>;

  // Runs now when the webview exists, else once it does.
  void when_ready(Task task);
  void ready(ComPtr<ICoreWebView2Controller> controller);
  ICoreWebView2Controller* controller() const { return controller_.Get(); }
  ICoreWebView2* view() const { return view_.Get(); }
  // Closes the controller; tasks still waiting are dropped.
  void close();

 private:
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::deque<Task> waiting_;
  bool closed_ = false;
};

class ShellWindow final : public shell::Window {
 public:
  // `request`: the page's new-window request this window answers, completed once its webview
  // exists.
  ShellWindow(ShellApp& app, shell::WindowSettings settings,
              ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request = nullptr);
  ~ShellWindow() override;

  const std::string& label() const override { return label_; }
  void show() override;
  void hide() override;
  void set_focus() override;
  void set_title(std::string_view title) override;
  std::string title() const override;
  void eval(std::string_view script) override;
  void navigate(std::string_view url) override;
  void clear_browsing_data() override;
  void reload() override;
  void go_back() override;
  void go_forward() override;
  void set_zoom(double level) override;
  double zoom() const override { return zoom_; }
  void show_devtools() override;
  void close() override;
  bool begin_move() override;
  shell::Placement placement() const override;
  void apply_placement(const shell::PlacementChange& change) override;

  HWND hwnd() const { return hwnd_; }
  // Makes the webview once the environment exists.
  void create_webview(ICoreWebView2Environment* environment);
  // The popup follows its page's title.
  void follow_page_title() { follow_title_ = true; }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool key(WPARAM virtual_key, bool pressed, bool extended);
  void webview_ready(ComPtr<ICoreWebView2Controller> controller);
  // What webview_ready sets up, step by step.
  void apply_webview_settings(ICoreWebView2Controller* controller, ICoreWebView2* view);
  void add_page_scripts(ICoreWebView2* view);
  void route_page_calls(ICoreWebView2* view);
  void show_script_dialogs(ICoreWebView2* view);
  void take_downloads(ICoreWebView2* view);
  void ask_permissions(ICoreWebView2* view);
  void judge_navigations(ICoreWebView2* view);
  void take_keys(ICoreWebView2Controller* controller);
  void fit_webview();
  // The webview is told when the window is hidden or minimised, so that its page can be
  // throttled and suspended, and when it is shown again.
  void show_webview(bool visible);
  DWORD style() const;
  void apply_size(double width, double height);
  void set_fullscreen(bool on);

  ShellApp& app_;
  // Held by the window while it lives: what answers later (a page's reply) checks it.
  std::shared_ptr<ShellWindow*> self_ = std::make_shared<ShellWindow*>(this);
  std::string label_;
  HWND hwnd_ = nullptr;
  WebView webview_;
  shell::WindowSettings settings_;
  ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request_;
  ComPtr<ICoreWebView2Deferral> request_deferral_;
  bool fullscreen_ = false;
  bool follow_title_ = false;
  double zoom_ = 1.0;
  bool destroyed_ = false;
  bool webview_visible_ = false;
  WINDOWPLACEMENT placement_before_fullscreen_{};
  shell::HeldKeys keys_down_;
};

class Tray;

// A page's alert, confirm or prompt, as the application's own dialog shows it.
struct ScriptDialog {
  enum class Kind { alert, confirm, prompt } kind = Kind::alert;
  std::string message;
  std::string default_text;  // prompt
};

class ShellApp final : public shell::BackendApplication<ShellWindow> {
 public:
  ShellApp(shell::AppContext context, shell::Builder builder, RunOptions options, HMODULE loader);
  ~ShellApp() override;

  std::expected<int, RunError> run();

  shell::Result<shell::Window*> create_window(shell::WindowSettings settings) override;
  shell::Result<> create_tray(shell::TraySpec spec) override;
  bool tray_visible() const override;
  void show_message(shell::MessageDialog dialog, std::function<void(bool ok)> on_answer) override;
  void choose_files(
      shell::FileDialog dialog,
      std::function<void(std::optional<std::vector<std::string>>)> on_answer) override;
  shell::Result<> open_address(std::string_view url) override;
  std::filesystem::path downloads_folder() const override;
  shell::NotificationId notify(shell::Notification notification,
                               std::function<void(shell::NotificationEvent)> on_event) override;
  void close_notification(shell::NotificationId id) override;
  std::vector<shell::Rect> monitors() const override;
  void set_default_icon(const shell::Image& icon) override;
  shell::Result<shell::Image> load_png(const std::filesystem::path& file) override;
  void post(std::function<void(Application&)> task) override;
  void exit(int code) override;

  // ---- for the windows ----
  // Shows a page's script dialog owned by `owner` until the user answers: the text of a prompt
  // (empty for the others) when OK was chosen, nullopt when it was cancelled.
  std::optional<std::string> script_dialog(HWND owner, const ScriptDialog& dialog);
  // A page's download starts: where it goes, by the policy, or cancelled; its end is reported.
  void download_starting(ICoreWebView2DownloadStartingEventArgs* args);
  HICON window_icon(bool big) const { return big ? icon_big_.get() : icon_small_.get(); }
  void window_destroyed(ShellWindow& window);
  // A page asked for a window: the window that answers it, or nullptr when it is refused.
  ShellWindow* window_for_request(ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request,
                                  bool user_gesture);
  // Website data of a webview is being cleared: the process does not end before it is done
  // (at most 5 s after the message loop).
  void clearing_started() { ++clearing_; }
  void clearing_finished() {
    if (clearing_ > 0) --clearing_;
  }
  // Calls `use` with the webview environment once it exists (at once when it does).
  void with_environment(std::function<void(ICoreWebView2Environment*)> use,
                        const shell::WindowSettings& first);
  // Reports the user's latest input to the core as a press, once, while one of the
  // application's windows is in front: the webview's own window takes the pointer and the
  // keys, so the system's last input stands for them. Called before a page's privileged
  // request is judged.
  void note_user_input();
  shell::Size work_area() const;

 private:
  static LRESULT CALLBACK hidden_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                           LPARAM lparam) noexcept;
  ShellWindow* add_window(shell::WindowSettings settings,
                          ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request);
  void environment_failed(const std::string& why);
  void finish_clearing();

  // Held while the application lives: the webview's callbacks, which may come later (even from
  // the message loop of an error box after the run), check it.
  std::shared_ptr<ShellApp*> self_ = std::make_shared<ShellApp*>(this);
  shell::AppContext context_;
  RunOptions options_;
  HMODULE loader_;
  HWND hidden_ = nullptr;  // message-only: posted tasks
  std::unique_ptr<Tray> tray_;
  IconPtr icon_big_, icon_small_;
  ComPtr<ICoreWebView2Environment> environment_;
  bool environment_requested_ = false;
  std::vector<std::function<void(ICoreWebView2Environment*)>> waiting_for_environment_;
  std::string environment_error_;
  unsigned clearing_ = 0;
  DWORD last_input_ = 0;  // the tick of the input last reported as a press
};

// The tray icon: Shell_NotifyIconW with a hidden owner window, its menu a popup menu; added
// again when the taskbar comes back (Explorer restarted).
class Tray {
 public:
  using Callbacks = shell::TrayEvents;
  static shell::Result<std::unique_ptr<Tray>> create(const shell::TraySpec& spec,
                                                     Callbacks callbacks);
  ~Tray();
  bool visible() const { return added_; }

 private:
  Tray() = default;
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool add();
  void show_menu(POINT at);

  HWND hwnd_ = nullptr;
  UINT taskbar_created_ = 0;
  IconPtr icon_;
  std::vector<shell::MenuItem> menu_;
  std::wstring tooltip_;
  bool menu_on_left_click_ = false;
  Callbacks callbacks_;
  bool added_ = false;
};

// The page bridge of every frame: window.__QUILLBOX__.invoke(cmd, args) posts to the host and
// waits for the host's reply message.
extern const std::string bridge_page_script;

}  // namespace quillbox::windows_shell
