// What every backend does that is not platform work, shared by all of them: the window
// registry, the events handed to the Builder, the answer to a page's window request, the run's
// order, held keys and the wall around C callbacks. A backend keeps one BackendCore and adds
// only native calls and post().
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/guarded.hpp"
#include "shell/own_content.hpp"
#include "shell/page_calls.hpp"
#include "shell/shell.hpp"

namespace quillbox::shell {

// Where and why a backend could not build or set up the application.
struct RunError {
  enum class Stage { build, setup } stage;
  std::string message;
};

// What a backend's run is given beside the Builder; `Relay` carries second starts from the
// single-instance guard's thread to the UI thread.
template <class Relay>
struct BackendOptions {
  PermissionSet permissions;
  std::shared_ptr<Relay> second_starts;  // with the single-instance extension
  // Private browsing for the whole application: the engine keeps no website data on disk.
  bool ephemeral = false;
};

// The tray's events as a backend's tray reports them, each handed to the TraySpec's handler
// with the application.
struct TrayEvents {
  std::function<void(std::string_view id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};
TrayEvents tray_events(Application& app, const TraySpec& tray);

// Whether the HTTP status of a main document's answer makes its load a failed one.
bool failed_load_status(int http_status);

// Whether a `Content-Disposition` value asks for the answer to be saved rather than shown
// (its type `attachment`, in any case).
bool attachment_disposition(std::string_view content_disposition);

// A main document's answer the engine does not show but saves as a download: a type it has no
// view for, or one marked as an attachment.
struct UnshowableAnswer {
  std::string url;
  std::string mime_type;
  bool attachment = false;
};

// The failed load such an answer is in a window that shows no page (only `about:blank`, the
// empty page the start page is opened from, or the error page standing in for a failed load:
// `shown` empty): saved quietly, it would leave the window blank and say nothing. Nothing in a
// window that shows a page at `shown`, which stays while the answer is downloaded, or in one a
// page opened for it (an export link's new window).
std::optional<LoadFailure> unshowable_answer_failure(const UnshowableAnswer& answer,
                                                     std::string_view shown,
                                                     bool opened_by_page);

// Keys held down in a window, by the platform's code for the key rather than its symbol (Shift
// let go first turns the release of Shift+= into one of "="). A held key repeats its press; the
// policies hear one press and one release.
class HeldKeys {
 public:
  // Whether the event is the key's one press or its one release: not a repeat of a held key,
  // not the release of a key pressed while another window had the keyboard.
  bool passes(std::uint64_t code, ShortcutState state);
  // The window lost the keyboard: the releases of the keys held now go elsewhere.
  void clear() { down_.clear(); }

 private:
  std::set<std::uint64_t> down_;
};

// What a backend opens for a page's request for a window.
struct RequestedWindow {
  enum class Kind {
    refuse,  // nothing: the page's request fails as a blocked popup
    window,  // the window the application opens, which shows the requested page
    popup,   // a plain popup, named here, hidden until its page is ready
  } kind = Kind::refuse;
  WindowSettings settings;
  // The size the window takes for what its page asked (see WindowAnswer::size_for).
  std::function<std::optional<Size>(const RequestedGeometry&)> size_for;
};

class BackendCore {
 public:
  // `app` is the backend's Application, handed to every Builder callback. Pages whose address
  // `permissions` or the builder's own origins name are the application's own content.
  BackendCore(Application& app, Builder builder, PermissionSet permissions);
  ~BackendCore();
  BackendCore(const BackendCore&) = delete;
  BackendCore& operator=(const BackendCore&) = delete;

  const Builder& builder() const { return builder_; }
  bool attached(Extension extension) const;

  // ---- the window registry: the backend's windows, in the order they were made ----
  Window* window(std::string_view label) const;
  std::vector<Window*> windows() const;
  // Whether `window` is still one of the application's windows.
  bool holds(const Window& window) const;
  // Why a window with `settings` cannot be made (no label, or a label taken), or nothing.
  Result<> check_new_window(const WindowSettings& settings) const;
  // Makes a window with `make` from `settings` made hidden, registers it, reports it `created`
  // and then shows it when `settings` asked for it visible.
  Window& add_window(WindowSettings settings,
                     const std::function<std::unique_ptr<Window>(WindowSettings)>& make);
  // Registers a window without reporting it (a popup, shown once its page is ready).
  Window& adopt_window(std::unique_ptr<Window> window);
  // The window is gone: it leaves the registry, its owner goes to `free_later` (the platform
  // may still be inside the window's own destruction), then `destroyed` is reported. Nothing
  // when it was not registered.
  void remove_window(const Window& window,
                     const std::function<void(std::unique_ptr<Window>)>& free_later);
  // Frees every window, in the order they were made.
  void clear_windows();

  // ---- the user's activations (see UserActivations) ----
  // The user pressed a key or a pointer button in one of the application's windows at `at`.
  void user_pressed(UserActivations::Clock::time_point at = UserActivations::Clock::now()) {
    activations_.pressed(at);
  }

  // Whether a frame inside a window's page may have the answer at `answer_url`, which it is
  // navigated to and which the engine would save, downloaded while the window's top page is
  // at `top_url`: a frame of the top page's own site may; one of another site only while the
  // user's activation is there (no drive-by downloads from someone else's frame).
  bool frame_download_allowed(std::string_view answer_url, std::string_view top_url) const;

  // ---- a page asks for a window ----
  // The policy's answer, with a plain popup named "popup-N" (its settings the policy's, its title
  // its page's by the policy's rule) where it is not to open a window of its own. The request
  // counts as the user's only while it also spends the user's activation: one press, one window.
  RequestedWindow window_request(bool user_gesture);

  // ---- events handed to the Builder ----
  Policy window_event(Window& window, WindowEvent event);
  // True when the application acted on the key and the page must not have it.
  bool key(Window& window, const Shortcut& key, ShortcutState state);
  void unused_key(Window& window, const Shortcut& key, ShortcutState state);
  // A navigation counts as started by the user's click only while the user's activation is
  // there; handed to the desktop's opener, it spends it (one press, one opened address).
  NavigationAnswer navigation(Window& window, const Navigation& navigation);
  // The page to show in place of a failed one, if any.
  std::optional<std::string> load_failed(Window& window, const LoadFailure& failure);
  // A command that opens something spends the user's activation.
  void page_call(Window* caller, const CallSource& source, std::string_view message,
                 Settle settle);
  bool own_content(std::string_view url) const { return page_calls_.own_content(url); }

  // ---- the run ----
  // Runs the set-up hook, then `loop` (the event loop) while a window is there and no exit was
  // asked for, then `after_loop` (an error ends the run with it), then on_exit. Returns the exit
  // code, or the set-up's error.
  std::expected<int, RunError> run(const std::function<void()>& loop,
                                   const std::function<std::optional<std::string>()>& after_loop);
  // Asks the run to end with `code`; true when the event loop runs and is to be ended now.
  bool exit(int code);
  bool exit_requested() const { return exit_requested_; }

 private:
  Application& app_;
  Builder builder_;
  PageCalls page_calls_;
  UserActivations activations_;
  std::vector<std::unique_ptr<Window>> windows_;
  unsigned popup_count_ = 0;
  bool loop_running_ = false;
  bool exit_requested_ = false;
  int exit_code_ = 0;
};

// The Application a backend derives from: it keeps the core, and answers for the registry.
template <class W>
class BackendApplication : public Application {
 public:
  Window* window(std::string_view label) override { return core_.window(label); }
  std::vector<Window*> windows() override { return core_.windows(); }
  BackendCore& core() { return core_; }

 protected:
  BackendApplication(Builder builder, PermissionSet permissions)
      : core_(*this, std::move(builder), std::move(permissions)) {}

  // `window` as the backend's own type, while it is one of the application's windows (every
  // window of the registry is the backend's).
  W* find(const Window& window) {
    return core_.holds(window) ? static_cast<W*>(const_cast<Window*>(&window)) : nullptr;
  }

  BackendCore core_;
};

// A task posted to the UI thread, with the application it runs on.
struct PostedTask {
  Application* app;
  std::function<void(Application&)> task;
};

// Makes the backend's application with `args` and runs it; an exception while it is made or
// run ends the run as a build error.
template <class App, class... Args>
std::expected<int, RunError> build_and_run(Args&&... args) {
  try {
    App app(std::forward<Args>(args)...);
    return app.run();
  } catch (const std::exception& e) {
    return std::unexpected(RunError{RunError::Stage::build, e.what()});
  }
}

}  // namespace quillbox::shell
