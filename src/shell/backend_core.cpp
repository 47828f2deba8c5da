/*
 * Carries the platform-neutral half of a backend: native events come in, the Builder's callbacks
 * judge them, and the answer goes back to the backend. Windows are owned by the registry and
 * looked up by label or address. Requests for a window, navigations, frame downloads and page
 * calls share one record of the user's last press, so an action that spends it leaves nothing for
 * the next. `run` puts set-up, event loop and exit in order, and `exit` can be called before or
 * during the loop.
 */
#include "shell/backend_core.hpp"

#include <algorithm>

namespace quillbox::shell {

namespace {

PermissionSet with_origins(PermissionSet set, const std::vector<std::string>& origins) {
  set.origins.insert(set.origins.end(), origins.begin(), origins.end());
  return set;
}

}  // namespace

// The handlers are copied, so `tray` may go, but `app` is held by reference and must outlive the
// events. An empty handler makes its event do nothing.
TrayEvents tray_events(Application& app, const TraySpec& tray) {
  TrayEvents events;
  events.on_menu = [&app, handler = tray.on_menu](std::string_view id) {
    if (handler) handler(app, id);
  };
  events.on_icon = [&app, handler = tray.on_icon](const TrayIconEvent& event) {
    if (handler) handler(app, event);
  };
  return events;
}

bool failed_load_status(int http_status) {
  return http_status >= 400;
}

// Takes the text before the first semicolon, trims blanks and compares it with ASCII letters
// lowered: ` Attachment ; filename=a.txt` gives `Attachment` and matches. Without a semicolon the
// whole value is the type; an empty or blank one is no attachment.
bool attachment_disposition(std::string_view content_disposition) {
  constexpr std::string_view blanks = " \t";
  std::string_view type = content_disposition.substr(0, content_disposition.find(';'));
  const auto first = type.find_first_not_of(blanks);
  if (first == std::string_view::npos) return false;
  type = type.substr(first, type.find_last_not_of(blanks) - first + 1);
  constexpr std::string_view attachment = "attachment";
  return std::ranges::equal(type, attachment, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
  });
}

std::optional<LoadFailure> unshowable_answer_failure(const UnshowableAnswer& answer,
                                                     std::string_view shown,
                                                     bool opened_by_page) {
  const bool shows_page = !shown.empty() && shown != "about:blank";
  if (shows_page || opened_by_page) return std::nullopt;
  // The type is the server's text: printable characters only, and few of them.
  std::string type;
  for (const char c : answer.mime_type) {
    if (type.size() == 100) break;
    if (c >= ' ' && c <= '~') type += c;
  }
  if (type.empty()) type = "no type";
  return LoadFailure{answer.url,
                     answer.attachment
                         ? "the answer is an attachment to save (" + type + "), not a page"
                         : "the answer is of a type no page is made of (" + type + ")",
                     0};
}

// The set's own results give the answer: press, repeat, release, release yields true, false, true,
// false.
bool HeldKeys::passes(std::uint64_t code, ShortcutState state) {
  if (state == ShortcutState::pressed) return down_.insert(code).second;
  return down_.erase(code) != 0;
}

// `builder_` is declared before `page_calls_` and so is built first; the later initialisers read
// the member, since the parameter has been moved from.
BackendCore::BackendCore(Application& app, Builder builder, PermissionSet permissions)
    : app_(app),
      builder_(std::move(builder)),
      page_calls_(builder_.commands, builder_.extensions,
                  with_origins(std::move(permissions), builder_.own_origins)) {}

BackendCore::~BackendCore() {
  clear_windows();
}

bool BackendCore::attached(Extension extension) const {
  return std::ranges::find(builder_.extensions, extension) != builder_.extensions.end();
}

// ---- the window registry ----

Window* BackendCore::window(std::string_view label) const {
  // Entries can be null while `clear_windows` is at work, hence the test before the label is read.
  const auto it =
      std::ranges::find_if(windows_, [&](const auto& w) { return w && w->label() == label; });
  return it == windows_.end() ? nullptr : it->get();
}

std::vector<Window*> BackendCore::windows() const {
  std::vector<Window*> all;
  for (const auto& window : windows_)
    if (window) all.push_back(window.get());
  return all;
}

bool BackendCore::holds(const Window& window) const {
  return std::ranges::any_of(windows_, [&](const auto& w) { return w.get() == &window; });
}

Result<> BackendCore::check_new_window(const WindowSettings& settings) const {
  if (settings.label.empty()) return std::unexpected("a window needs a label");
  if (window(settings.label))
    return std::unexpected("a window labelled `" + settings.label + "` already exists");
  return {};
}

// The `created` handler sees the window before the user does. The label is not checked here; that
// is for `check_new_window` beforehand. `make` must return a window.
Window& BackendCore::add_window(
    WindowSettings settings, const std::function<std::unique_ptr<Window>(WindowSettings)>& make) {
  const bool visible = settings.visible;
  settings.visible = false;
  Window& window = adopt_window(make(std::move(settings)));
  window_event(window, WindowEvent::created);
  if (visible) window.show();
  return window;
}

Window& BackendCore::adopt_window(std::unique_ptr<Window> window) {
  windows_.push_back(std::move(window));
  return *windows_.back();
}

// The window leaves the registry first, so a `destroyed` handler no longer finds it by label.
// `reported` is still used after its owner is handed over, so `free_later` must put off the
// freeing until this method has returned.
void BackendCore::remove_window(const Window& window,
                                const std::function<void(std::unique_ptr<Window>)>& free_later) {
  const auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w.get() == &window; });
  if (it == windows_.end()) return;
  std::unique_ptr<Window> gone = std::move(*it);
  windows_.erase(it);
  Window& reported = *gone;
  free_later(std::move(gone));
  window_event(reported, WindowEvent::destroyed);
}

void BackendCore::clear_windows() {
  // One at a time: a window freed may still look the others up.
  for (auto& window : windows_) window.reset();
  windows_.clear();
}

// Only looks at the activation and leaves it unspent, unlike a window request.
bool BackendCore::frame_download_allowed(std::string_view answer_url,
                                         std::string_view top_url) const {
  return origin_of(answer_url) == origin_of(top_url) ||
         activations_.available(UserActivations::Clock::now());
}

// ---- a page asks for a window ----

RequestedWindow BackendCore::window_request(bool user_gesture) {
  // The window the application opens for the request shows the requested page, so that one
  // request never gives two windows; any other answer but a refusal gets a plain popup.
  if (!builder_.on_window_request) return {};
  // Spent only when the page claims a gesture, and before the policy is asked, so a refusal uses
  // up the press too.
  const bool users = user_gesture && activations_.spend(UserActivations::Clock::now());
  WindowAnswer answer = builder_.on_window_request(app_, WindowRequest{users});
  if (answer.kind == WindowAnswer::Kind::refuse) return {};
  if (answer.kind == WindowAnswer::Kind::window && !answer.settings.label.empty() &&
      !window(answer.settings.label)) {
    return {RequestedWindow::Kind::window, std::move(answer.settings), std::move(answer.size_for)};
  }
  // Reached for a popup answer, and for a window answer whose label is empty or taken. The latter
  // keeps only its title rule and `size_for`: asked for a second `editor`, it becomes `popup-1`
  // with otherwise default settings. The counter only goes up, so closing a popup does not free
  // its number.
  WindowSettings settings;
  if (answer.kind == WindowAnswer::Kind::popup) settings = std::move(answer.settings);
  // A plain popup's title is its page's, by the rule the answer brings.
  if (!settings.title_from_page)
    settings.title_from_page = std::move(answer.settings.title_from_page);
  settings.label = "popup-" + std::to_string(++popup_count_);
  settings.visible = false;
  return {RequestedWindow::Kind::popup, std::move(settings), std::move(answer.size_for)};
}

// ---- events handed to the Builder ----

Policy BackendCore::window_event(Window& window, WindowEvent event) {
  // Without a handler nothing objects, so the event is allowed.
  if (!builder_.on_window_event) return Policy::allow;
  return builder_.on_window_event(app_, window, event);
}

bool BackendCore::key(Window& window, const Shortcut& key, ShortcutState state) {
  return builder_.on_key && builder_.on_key(app_, window, key, state);
}

void BackendCore::unused_key(Window& window, const Shortcut& key, ShortcutState state) {
  if (builder_.on_unused_key) builder_.on_unused_key(app_, window, key, state);
}

NavigationAnswer BackendCore::navigation(Window& window, const Navigation& navigation) {
  if (!builder_.on_navigation) return NavigationAnswer::show;
  // One reading of the clock serves both checks, so time spent in the policy does not age the
  // press.
  const auto now = UserActivations::Clock::now();
  Navigation judged = navigation;
  judged.user_gesture = navigation.user_gesture && activations_.available(now);
  const NavigationAnswer answer = builder_.on_navigation(app_, window, judged);
  // Opening outside needs an activation to spend, or the answer turns into a refusal. Other
  // answers leave the activation for a later action.
  if (answer == NavigationAnswer::open_outside && !activations_.spend(now))
    return NavigationAnswer::refuse;
  return answer;
}

std::optional<std::string> BackendCore::load_failed(Window& window, const LoadFailure& failure) {
  if (!builder_.on_load_failed) return std::nullopt;
  return builder_.on_load_failed(app_, window, failure);
}

void BackendCore::page_call(Window* caller, const CallSource& source, std::string_view message,
                            Settle settle) {
  // The source is copied to add the pointer to this core's activations, through which a command
  // can spend the press.
  CallSource spending = source;
  spending.activations = &activations_;
  page_calls_.route(app_, caller, spending, message, std::move(settle));
}

// ---- the run ----

std::expected<int, RunError> BackendCore::run(
    const std::function<void()>& loop,
    const std::function<std::optional<std::string>()>& after_loop) {
  // A failed set-up returns at once: neither the loop, nor `after_loop`, nor `on_exit` runs.
  if (builder_.on_setup) {
    if (auto done = builder_.on_setup(app_); !done)
      return std::unexpected(RunError{RunError::Stage::setup, done.error()});
  }
  // Set-up may already have asked for the exit or opened no window. The loop is then skipped, as
  // nothing might ever end it, but the steps after it still run.
  if (!exit_requested_ && !windows_.empty()) {
    loop_running_ = true;
    loop();
    loop_running_ = false;
  }
  if (auto failed = after_loop())
    return std::unexpected(RunError{RunError::Stage::build, std::move(*failed)});
  // The code is read after this hook, so an `exit(3)` called within it makes the run return 3.
  if (builder_.on_exit) builder_.on_exit(app_);
  return exit_code_;
}

// Before the loop runs this only records the request, which `run` checks ahead of starting it. A
// later call replaces the code of an earlier one.
bool BackendCore::exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  return loop_running_;
}

}  // namespace quillbox::shell
