/*
 * Keeps windows, dialogs, notifications, the tray and data files in memory in place of a real
 * desktop. A logged operation typically writes its entry first, then consults the failures set
 * through `fail`, then changes state the test can read. Events run the other way: the test calls a
 * firing method, which invokes a handler held by `builder`, by `tray` or by a kept dialog. Windows
 * and services refer back to the application and share its log, so it must outlive them.
 */
#include "shell/fake/fake_shell.hpp"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "shell/page_texts.hpp"

namespace quillbox::fake_shell {

namespace {

std::string on_off(bool on) {
  return on ? "true" : "false";
}

std::string describe_kind(shell::MessageDialog::Kind kind) {
  switch (kind) {
    case shell::MessageDialog::Kind::info:
      return "info";
    case shell::MessageDialog::Kind::question:
      return "question";
    case shell::MessageDialog::Kind::warning:
      return "warning";
    case shell::MessageDialog::Kind::error:
      return "error";
  }
  // Reached only by a value outside the enumerators above; the switch has no default.
  return "?";
}

}  // namespace

// The table fixes the order of the names, whatever order the caller combined the flags in: visible
// and size together give "size|visible". Bits missing from the table are ignored, so a value
// holding only such bits also gives "none".
std::string describe_state_flags(std::uint32_t flags) {
  static constexpr std::pair<std::uint32_t, std::string_view> names[] = {
      {shell::state_size, "size"},
      {shell::state_position, "position"},
      {shell::state_maximized, "maximized"},
      {shell::state_visible, "visible"},
      {shell::state_decorations, "decorations"},
      {shell::state_fullscreen, "fullscreen"},
  };
  std::string text;
  for (const auto& [flag, name] : names) {
    if ((flags & flag) == 0) continue;
    if (!text.empty()) text += '|';
    text += name;
  }
  return text.empty() ? "none" : text;
}

// ---- FakeWindow -----------------------------------------------------------------------

FakeWindow::FakeWindow(FakeApplication& app, shell::WindowSettings settings)
    : visible(settings.visible),
      maximized(settings.maximized),
      fullscreen(settings.fullscreen),
      width(settings.width),
      height(settings.height),
      decorated(settings.decorations),
      url(settings.url),
      app_(app),
      settings_(std::move(settings)),
      title_(settings_.title) {
  // Reads `settings_` because the parameter has been moved from by now. Members initialize in
  // declaration order: the public fields copy from the parameter before `settings_` takes it, and
  // `title_` comes after, so moving these declarations in the class would change what is read.
  zoom_level = settings_.zoom;
}

// Prefixes the window's label, so hiding a window labelled "main" is logged as "main.hide".
void FakeWindow::record(std::string entry) const {
  app_.record(settings_.label + "." + entry);
}

// Showing also ends a minimized state, while `hide` leaves `minimized` as it was.
void FakeWindow::show() {
  record("show");
  visible = true;
  minimized = false;
}
void FakeWindow::hide() {
  record("hide");
  visible = false;
}
void FakeWindow::set_focus() {
  record("set_focus");
  focused = true;
}
void FakeWindow::set_title(std::string_view title) {
  record("set_title " + std::string(title));
  title_ = title;
}
// The script is kept as text and not run, so no result or page effect follows.
void FakeWindow::eval(std::string_view script) {
  record("eval " + std::string(script));
  scripts.emplace_back(script);
}
void FakeWindow::navigate(std::string_view address) {
  record("navigate " + std::string(address));
  url = address;
}
void FakeWindow::clear_browsing_data() {
  record("clear_browsing_data");
  ++cleared;
}

// Reloading and moving through history leave only a log entry; `url` keeps its value because no
// history is held.
void FakeWindow::reload() {
  record("reload");
}
void FakeWindow::go_back() {
  record("go_back");
}
void FakeWindow::go_forward() {
  record("go_forward");
}
void FakeWindow::set_zoom(double level) {
  // Stream formatting keeps the entry short: 1.5 is logged as "set_zoom 1.5" and 1.0 as "set_zoom
  // 1", where `std::to_string` would pad with zeros.
  std::ostringstream entry;
  entry << "set_zoom " << level;
  record(entry.str());
  zoom_level = level;
}
void FakeWindow::show_devtools() {
  record("show_devtools");
}
// The request is logged even when the handler blocks it. Without a builder or an event handler
// nothing can block, and the window is removed.
void FakeWindow::close() {
  record("close");
  if (app_.builder && app_.builder->on_window_event &&
      app_.builder->on_window_event(app_, *this, shell::WindowEvent::close_requested) ==
          shell::Policy::block)
    return;
  // The label is copied into a string of its own because the original lives in the window being
  // destroyed.
  app_.remove_window(std::string(label()));  // `this` is gone
}

// Reports whether a drag could start; the window's position does not change.
bool FakeWindow::begin_move() {
  record("begin_move");
  return button_held;
}

// Negative sizes are raised to 0 before the cast, since converting a negative double to an
// unsigned type is undefined. Fractions are cut, so a width of 800.9 is reported as 800 and -5 as
// 0.
shell::Placement FakeWindow::placement() const {
  return {.width = static_cast<std::uint32_t>(std::max(0.0, width)),
          .height = static_cast<std::uint32_t>(std::max(0.0, height)),
          .x = x,
          .y = y,
          .position_known = position_known,
          .maximized = maximized,
          .minimized = minimized,
          .fullscreen = fullscreen,
          .visible = visible,
          .decorated = decorated,
          .scale = scale};
}

// Only the fields present in the change are applied; the others keep their values. The text is
// gathered across all of them and logged once at the end, so a size and a visibility change make
// the single entry "apply_placement size 800x600 visible true" after the label.
void FakeWindow::apply_placement(const shell::PlacementChange& change) {
  std::string entry = "apply_placement";
  if (change.decorated) {
    entry += " decorated " + on_off(*change.decorated);
    decorated = *change.decorated;
  }
  if (change.size) {
    entry +=
        " size " + std::to_string(change.size->first) + "x" + std::to_string(change.size->second);
    width = change.size->first;
    height = change.size->second;
  }
  if (change.position) {
    entry += " position " + std::to_string(change.position->first) + "," +
             std::to_string(change.position->second);
    x = change.position->first;
    y = change.position->second;
  }
  if (change.maximized) {
    entry += " maximized " + on_off(*change.maximized);
    maximized = *change.maximized;
  }
  if (change.fullscreen) {
    entry += " fullscreen " + on_off(*change.fullscreen);
    fullscreen = *change.fullscreen;
  }
  if (change.visible) {
    entry += " visible " + on_off(*change.visible);
    visible = *change.visible;
  }
  record(entry);
}

// ---- FakeApplication ------------------------------------------------------------------

FakeApplication::FakeApplication(shell::Image default_icon)
    : default_icon_(std::move(default_icon)) {}

FakeApplication::~FakeApplication() = default;

void FakeApplication::record(std::string entry) {
  // Printing must come before the push, which moves the text out of `entry`. The flush keeps these
  // lines in order with other output.
  if (echo) std::cout << "[shell] " << entry << '\n' << std::flush;
  log.push_back(std::move(entry));
}

// The failure stays in force for every later call of that operation; a second call with the same
// name replaces the error.
void FakeApplication::fail(const std::string& operation, shell::Error error) {
  failures_[operation] = std::move(error);
}

// Success means no failure was set. Callers store this in a variable such as `refused`, so
// `!refused` is the branch where the operation must fail.
shell::Result<> FakeApplication::failure(const std::string& operation) const {
  if (auto it = failures_.find(operation); it != failures_.end()) {
    return std::unexpected(it->second);
  }
  return {};
}

shell::Window* FakeApplication::window(std::string_view label) {
  return fake_window(label);
}

FakeWindow* FakeApplication::fake_window(std::string_view label) {
  auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w->label() == label; });
  return it == windows_.end() ? nullptr : it->get();
}

// The pointers are borrowed. Each window has its own allocation, so adding windows does not move
// it, and a pointer holds until that window is removed.
std::vector<shell::Window*> FakeApplication::windows() {
  std::vector<shell::Window*> all;
  for (auto& w : windows_) all.push_back(w.get());
  return all;
}

// A refusal or a duplicate label returns before anything but the log has changed, and no `created`
// event is sent.
shell::Result<shell::Window*> FakeApplication::create_window(shell::WindowSettings settings) {
  record("create_window " + settings.label);
  if (auto refused = failure("create_window"); !refused) return std::unexpected(refused.error());
  if (fake_window(settings.label) != nullptr) {
    return std::unexpected("a window labelled " + settings.label + " already exists");
  }
  // Copied before visibility is cleared below, so `created` keeps the visibility that was asked
  // for.
  created.push_back(settings);
  const bool visible = settings.visible;
  // The window is built hidden so that the `created` handler sees it before it appears. Its own
  // `settings().visible` therefore stays false even if it was requested visible.
  settings.visible = false;
  windows_.push_back(std::make_unique<FakeWindow>(*this, std::move(settings)));
  FakeWindow* window = windows_.back().get();
  if (builder && builder->on_window_event)
    builder->on_window_event(*this, *window, shell::WindowEvent::created);
  // Applies the requested visibility after the handler has run, without a log entry; it replaces
  // any visibility the handler set.
  window->visible = visible;
  return window;
}

FakeWindow* FakeApplication::request_window(shell::WindowRequest request) {
  if (!builder || !builder->on_window_request) throw std::logic_error("no window-request handler");
  auto answer = builder->on_window_request(*this, request);
  // Stored before the early return so the test can tell the outcomes apart: nullptr with the kind
  // `window` means `create_window` itself refused, for example over a duplicate label.
  last_window_answer = answer.kind;
  if (answer.kind != shell::WindowAnswer::Kind::window) return nullptr;
  auto created = create_window(std::move(answer.settings));
  // The downcast holds because `create_window` returns only windows built as `FakeWindow`.
  return created ? static_cast<FakeWindow*>(*created) : nullptr;
}

// Skips the label check, the `created` list and the `created` event, and takes visibility straight
// from the settings.
FakeWindow& FakeApplication::add_window(shell::WindowSettings settings) {
  windows_.push_back(std::make_unique<FakeWindow>(*this, std::move(settings)));
  return *windows_.back();
}

FakeWindow& FakeApplication::add_window(std::string_view label) {
  shell::WindowSettings settings;
  settings.label = label;
  return add_window(std::move(settings));
}

// An unknown label is ignored, and the removal itself is not logged.
void FakeApplication::remove_window(std::string_view label) {
  const auto it =
      std::ranges::find_if(windows_, [&](const auto& w) { return w->label() == label; });
  if (it == windows_.end()) return;
  // Ownership moves out before the erase, so during the `destroyed` event the handler gets a live
  // window that lookups by label no longer find. It is freed when this method returns.
  std::unique_ptr<FakeWindow> gone = std::move(*it);
  windows_.erase(it);
  if (builder && builder->on_window_event)
    builder->on_window_event(*this, *gone, shell::WindowEvent::destroyed);
}

// A refused call leaves an earlier tray in place; a successful one replaces it.
shell::Result<> FakeApplication::create_tray(shell::TraySpec spec) {
  record("create_tray");
  if (auto refused = failure("create_tray"); !refused) return refused;
  tray = std::move(spec);
  return {};
}

void FakeApplication::show_message(shell::MessageDialog dialog,
                                   std::function<void(bool ok)> on_answer) {
  // Logged before the dialog is moved into the list. A missing cancel label or owner shows as "-",
  // as in "show_message question|Title|Text|OK|-|main".
  record("show_message " + describe_kind(dialog.kind) + "|" + dialog.title + "|" + dialog.message +
         "|" + dialog.ok_label + "|" + dialog.cancel_label.value_or("-") + "|" +
         (dialog.owner ? dialog.owner->label() : std::string("-")));
  dialogs.push_back({std::move(dialog), std::move(on_answer)});
}

shell::NotificationId FakeApplication::notify(
    shell::Notification notification, std::function<void(shell::NotificationEvent)> on_event) {
  record("notify " + notification.title + "|" + notification.body + "|" +
         (notification.clickable ? "clickable" : "plain"));
  notifications.push_back({std::move(notification), std::move(on_event)});
  // Entries are not erased here, so an id keeps naming the same notification; the first one gets
  // 0.
  return notifications.size() - 1;
}

// An unknown id is still logged but changes nothing. Closing only marks the entry and does not
// call its `on_event`.
void FakeApplication::close_notification(shell::NotificationId id) {
  record("close_notification " + std::to_string(id));
  if (id < notifications.size()) notifications[id].closed = true;
}

namespace {

// Answers from `saved_windows` but never writes to it: recording a state or a move only adds a log
// entry, so a later `get` still returns what the test put there.
class FakeWindowStates final : public shell::WindowStates {
 public:
  explicit FakeWindowStates(FakeApplication& app) : app_(app) {}
  std::optional<shell::SavedWindow> get(const std::string& label) const override {
    app_.record("saved_window " + label);
    const auto it = app_.saved_windows.find(label);
    if (it == app_.saved_windows.end()) return std::nullopt;
    return it->second;
  }
  void record(const std::string& label, const shell::Placement&, std::uint32_t flags) override {
    app_.record("record_window_state " + label + " " + describe_state_flags(flags));
  }
  void moved(const std::string& label, std::int32_t x, std::int32_t y) override {
    app_.record("record_window_move " + label + " " + std::to_string(x) + "," + std::to_string(y));
  }
  shell::Result<> save() const override {
    app_.record("save_window_state");
    return app_.failure("save_window_state");
  }

 private:
  FakeApplication& app_;
};

// Reads are not logged.
class FakeDataFolder final : public shell::DataFolder {
 public:
  explicit FakeDataFolder(FakeApplication& app) : app_(app) {}
  // A missing file is a success holding no text, distinct from the error of a failure set by the
  // test, which is checked first.
  shell::Result<std::optional<std::string>> read(std::string_view name) override {
    if (auto failed = app_.failure("read_data_file"); !failed)
      return std::unexpected(failed.error());
    const auto it = app_.data_files.find(name);
    if (it == app_.data_files.end()) return std::nullopt;
    return it->second;
  }
  shell::Result<> write(std::string_view name, std::string_view text) override {
    // One final newline is dropped from the logged text only; the stored file keeps it.
    std::string_view shown = text;
    if (shown.ends_with('\n')) shown.remove_suffix(1);
    app_.record("write_data_file " + std::string(name) + " " + std::string(shown));
    // Checked after logging, so a refused write appears in the log while the old content stays.
    if (auto failed = app_.failure("write_data_file"); !failed) return failed;
    app_.data_files.insert_or_assign(std::string(name), std::string(text));
    return {};
  }

 private:
  FakeApplication& app_;
};

class FakeAutostart final : public shell::Autostart {
 public:
  explicit FakeAutostart(FakeApplication& app) : app_(app) {}
  shell::Result<> set(bool on) override {
    app_.record("set_autostart " + on_off(on));
    // A refusal returns before the flag changes, so `enabled` goes on reporting the earlier
    // setting.
    if (auto refused = app_.failure("set_autostart"); !refused) return refused;
    app_.autostart = on;
    return {};
  }
  shell::Result<bool> enabled() override {
    app_.record("autostart_enabled");
    if (auto refused = app_.failure("autostart_enabled"); !refused)
      return std::unexpected(refused.error());
    return app_.autostart;
  }

 private:
  FakeApplication& app_;
};

}  // namespace

// Each call makes new service objects, but their state lives in this application, so sets from
// separate calls see the same files and flags. They hold plain references to it and must not be
// used after it is gone.
shell::Services FakeApplication::services(bool window_states) {
  shell::Services services;
  if (window_states) services.window_states = std::make_shared<FakeWindowStates>(*this);
  services.data = std::make_shared<FakeDataFolder>(*this);
  services.autostart = std::make_shared<FakeAutostart>(*this);
  services.default_icon = default_icon_;
  return services;
}

void FakeApplication::choose_files(
    shell::FileDialog dialog,
    std::function<void(std::optional<std::vector<std::string>>)> on_answer) {
  // Indexed by the numeric value of `dialog.mode`, so the order here must match that enumeration.
  static constexpr const char* modes[] = {"open_file", "open_folder", "save"};
  record("choose_files " + std::string(modes[static_cast<int>(dialog.mode)]) + "|" + dialog.title +
         "|" + (dialog.multiple ? "multiple" : "single") + "|" + dialog.default_path.value_or("-") +
         "|" + (dialog.owner ? dialog.owner->label() : std::string("-")));
  file_dialogs.push_back({std::move(dialog), std::move(on_answer)});
}

// Refused addresses appear in the log but not in `opened`.
shell::Result<> FakeApplication::open_address(std::string_view url) {
  record("open_address " + std::string(url));
  if (auto refused = failure("open_address"); !refused) return refused;
  opened.emplace_back(url);
  return {};
}

void FakeApplication::set_default_icon(const shell::Image& image) {
  // Images are compared by value, so a copy of the default icon is also logged as "default"; a
  // different 32 by 32 image gives "set_default_icon 32x32".
  record(image == default_icon_ ? std::string("set_default_icon default")
                                : "set_default_icon " + std::to_string(image.width) + "x" +
                                      std::to_string(image.height));
  icon = image;
}

shell::Result<shell::Image> FakeApplication::load_png(const std::filesystem::path& file) {
  record("load_png " + file.string());
  png_requests.push_back(file);
  std::error_code ec;
  // Only existence is checked; the file is not decoded. The `error_code` overload reports a failed
  // lookup as false instead of throwing, so that also ends in this error. The request has already
  // been kept in `png_requests`.
  if (!std::filesystem::exists(file, ec)) return std::unexpected(file.string() + ": no such file");
  return png;
}

// In immediate mode the task finishes on the calling thread before this returns, and the lock is
// not taken, so the task may itself call `post`.
void FakeApplication::post(std::function<void(shell::Application&)> task) {
  if (run_posts_at_once) {
    task(*this);
    return;
  }
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(task));
}

std::size_t FakeApplication::queued() const {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

std::size_t FakeApplication::run_posted() {
  std::vector<std::function<void(shell::Application&)>> tasks;
  {
    std::lock_guard lock(queue_mutex_);
    // Taking the whole queue under the lock lets the tasks run without it, so one that posts again
    // does not deadlock. What it queues waits for the next call and is not in the returned count.
    tasks.swap(queue_);
  }
  for (auto& task : tasks) task(*this);
  return tasks.size();
}

// Only notes the code; execution continues, and a later call overwrites it.
void FakeApplication::exit(int code) {
  record("exit " + std::to_string(code));
  exit_code = code;
}

void FakeApplication::page_script_dialog(std::string_view message, std::string_view default_text) {
  script_dialogs.push_back(
      {shell::script_dialog_text(message), shell::script_dialog_text(default_text)});
}

void FakeApplication::answer_dialog(std::size_t index, bool ok) {
  if (index >= dialogs.size()) throw std::out_of_range("no such dialog");
  // The dialog stays in the list after its answer, so the indexes of later ones do not shift. An
  // empty callback is skipped.
  if (dialogs[index].on_answer) dialogs[index].on_answer(ok);
}

void FakeApplication::answer_files(std::size_t index,
                                   std::optional<std::vector<std::string>> paths) {
  if (index >= file_dialogs.size()) throw std::out_of_range("no such file dialog");
  // `paths` reaches the callback unchanged, including when it holds no value.
  if (file_dialogs[index].on_answer) file_dialogs[index].on_answer(std::move(paths));
}

// The id goes to the handler without being looked up in the tray's menu. A missing tray or handler
// throws, so a test cannot pass by firing into nothing.
void FakeApplication::click_menu(std::string_view id) {
  if (!tray || !tray->on_menu) throw std::logic_error("no tray menu handler");
  tray->on_menu(*this, id);
}

void FakeApplication::fire_icon(const shell::TrayIconEvent& event) {
  if (!tray || !tray->on_icon) throw std::logic_error("no tray icon handler");
  tray->on_icon(*this, event);
}

// Returns the handler's answer and does nothing more with it; a test that wants the unused-key
// path must call `page_left_key` itself.
bool FakeApplication::press_key(shell::Window& window, const shell::Shortcut& key,
                                shell::ShortcutState state) {
  if (!builder || !builder->on_key) throw std::logic_error("no key handler");
  return builder->on_key(*this, window, key, state);
}

void FakeApplication::page_left_key(shell::Window& window, const shell::Shortcut& key,
                                    shell::ShortcutState state) {
  if (!builder || !builder->on_unused_key) throw std::logic_error("no unused-key handler");
  builder->on_unused_key(*this, window, key, state);
}

}  // namespace quillbox::fake_shell
