// A recording shell for tests: every operation is appended to `log` in order, and the test
// fires events, answers dialogs and chooses which operations fail.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/services.hpp"
#include "shell/shell.hpp"

namespace quillbox::fake_shell {

class FakeApplication;

class FakeWindow final : public shell::Window {
 public:
  FakeWindow(FakeApplication& app, shell::WindowSettings settings);

  const std::string& label() const override { return settings_.label; }

  void show() override;
  void hide() override;
  void set_focus() override;
  void set_title(std::string_view title) override;
  std::string title() const override { return title_; }

  void eval(std::string_view script) override;
  void navigate(std::string_view url) override;
  void clear_browsing_data() override;
  void reload() override;
  void go_back() override;
  void go_forward() override;
  void set_zoom(double level) override;
  double zoom() const override { return zoom_level; }  // not logged
  void show_devtools() override;
  void close() override;
  bool begin_move() override;
  // What the fields below tell (not logged).
  shell::Placement placement() const override;
  // Logged as "apply_placement" and each field set, in order ("decorated false", "size 800x600",
  // "position 10,20", "maximized true", "fullscreen true", "visible true").
  void apply_placement(const shell::PlacementChange& change) override;

  // What the window was created with.
  const shell::WindowSettings& settings() const { return settings_; }

  // State a test may set or read; setting it directly is not logged.
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  double width = 0;
  double height = 0;
  std::int32_t x = 0;  // the outer frame's place
  std::int32_t y = 0;
  bool position_known = true;
  bool decorated = true;
  double scale = 1;  // what placement() reports; sizes above are physical pixels all the same
  std::vector<std::string> scripts;  // every eval, in order
  std::string url;
  int cleared = 0;
  double zoom_level = 1.0;
  bool button_held = true;  // what begin_move() finds

 private:
  void record(std::string entry) const;

  FakeApplication& app_;
  shell::WindowSettings settings_;
  std::string title_;
};

class FakeApplication final : public shell::Application {
 public:
  // `default_icon` is what default_icon() returns (a 2x2 image unless given).
  explicit FakeApplication(shell::Image default_icon = {2, 2, std::vector<std::uint8_t>(16, 0xff)});
  ~FakeApplication() override;

  shell::Window* window(std::string_view label) override;
  std::vector<shell::Window*> windows() override;
  shell::Result<shell::Window*> create_window(shell::WindowSettings settings) override;

  shell::Result<> create_tray(shell::TraySpec spec) override;
  bool tray_visible() const override { return tray_shown; }

  void show_message(shell::MessageDialog dialog, std::function<void(bool ok)> on_answer) override;
  void choose_files(
      shell::FileDialog dialog,
      std::function<void(std::optional<std::vector<std::string>>)> on_answer) override;

  shell::Result<> open_address(std::string_view url) override;

  std::filesystem::path downloads_folder() const override { return downloads; }
  shell::NotificationId notify(shell::Notification notification,
                               std::function<void(shell::NotificationEvent)> on_event) override;
  void close_notification(shell::NotificationId id) override;
  std::vector<shell::Rect> monitors() const override { return screens; }
  void set_default_icon(const shell::Image& icon) override;
  shell::Result<shell::Image> load_png(const std::filesystem::path& file) override;

  void post(std::function<void(shell::Application&)> task) override;
  void exit(int code) override;

  // ---- What the test controls ----

  // Makes the named operation fail with `error`. Names: "create_window", "create_tray",
  // "open_address", and of the services: "set_autostart", "autostart_enabled", "read_data_file",
  // "write_data_file", "save_window_state".
  void fail(const std::string& operation, shell::Error error = "refused");
  // The services handed to the policies, recording in `log` as the application does: the
  // window-state store ("saved_window LABEL" when asked for a window's record, "record_window_state
  // LABEL FLAGS", "record_window_move LABEL X,Y", "save_window_state"), the data folder and start
  // at login. `window_states` false: no store (the window-state extension is off).
  shell::Services services(bool window_states = true);
  // The icon services() hands the policies as the default (a 2x2 image unless given).
  const shell::Image& default_icon() const { return default_icon_; }
  // What the store holds, by window label.
  std::map<std::string, shell::SavedWindow, std::less<>> saved_windows;
  // What monitors() answers.
  std::vector<shell::Rect> screens = {{0, 0, 1920, 1080}};
  bool tray_shown = true;
  // What load_png returns; a missing file fails whatever is set here.
  shell::Result<shell::Image> png = shell::Image{1, 1, {1, 2, 3, 4}};
  // true: post() runs the task at once; false: it is queued until run_posted().
  bool run_posts_at_once = true;
  // When set, the fake acts as a backend running this builder: create_window reports
  // `created` to its window-event handler, remove_window reports `destroyed`, and
  // request_window() asks its window-request handler.
  const shell::Builder* builder = nullptr;
  // What downloads_folder() answers.
  std::filesystem::path downloads = "/nonexistent/Downloads";
  // What autostart_enabled() answers; set_autostart() changes it.
  bool autostart = false;
  // The application's data folder: file name to text. A test hands it to another fake
  // application to stand for a restart. Reads are not logged; writes are ("write_data_file NAME
  // TEXT", a final newline dropped).
  std::map<std::string, std::string, std::less<>> data_files;
  // Also writes every log entry to standard output, prefixed "[shell] ", to see its order
  // among the lines the policies print.
  bool echo = false;

  // ---- What the test fires ----

  FakeWindow* fake_window(std::string_view label);
  // As if the platform had made the window; not logged.
  FakeWindow& add_window(shell::WindowSettings settings);
  FakeWindow& add_window(std::string_view label);
  void remove_window(std::string_view label);
  void answer_dialog(std::size_t index, bool ok);
  void answer_files(std::size_t index, std::optional<std::vector<std::string>> paths);
  // A page asks for a window, as a backend running `builder` delivers it: the window opened
  // for it, or nullptr for a plain popup (not made here) or a refusal; `last_window_answer`
  // tells which.
  FakeWindow* request_window(shell::WindowRequest request = {.user_gesture = true});
  std::optional<shell::WindowAnswer::Kind> last_window_answer;
  void click_menu(std::string_view id);
  void fire_icon(const shell::TrayIconEvent& event);
  // A key in a focused window, as a backend running `builder` delivers it; what on_key says.
  bool press_key(shell::Window& window, const shell::Shortcut& key, shell::ShortcutState state);
  // A key the window's page left, as a backend delivers it to on_unused_key.
  void page_left_key(shell::Window& window, const shell::Shortcut& key, shell::ShortcutState state);
  std::size_t run_posted();
  // A page's alert, confirm or prompt, as a backend shows it: its texts take the cut every
  // backend's script dialog takes; `script_dialogs` keeps what the dialog shows. Not logged.
  void page_script_dialog(std::string_view message, std::string_view default_text = {});

  // ---- What the test reads ----

  struct Dialog {
    shell::MessageDialog dialog;
    std::function<void(bool ok)> on_answer;
  };

  std::vector<std::string> log;
  std::vector<shell::WindowSettings> created;  // settings of every successful create_window
  std::vector<Dialog> dialogs;
  struct Files {
    shell::FileDialog dialog;
    std::function<void(std::optional<std::vector<std::string>>)> on_answer;
  };
  std::vector<Files> file_dialogs;
  std::vector<std::string> opened;  // addresses given to open_address
  struct ScriptDialog {
    std::string message;
    std::string default_text;
  };
  std::vector<ScriptDialog> script_dialogs;  // what page_script_dialog showed
  struct Shown {
    shell::Notification notification;
    std::function<void(shell::NotificationEvent)> on_event;
    bool closed = false;  // withdrawn with close_notification
  };
  std::vector<Shown> notifications;  // notify()'s id is the index here
  std::optional<shell::TraySpec> tray;
  std::optional<shell::Image> icon;  // what set_default_icon gave last
  std::vector<std::filesystem::path> png_requests;
  std::optional<int> exit_code;
  std::size_t queued() const;

  void record(std::string entry);
  shell::Result<> failure(const std::string& operation) const;

 private:
  shell::Image default_icon_;
  std::map<std::string, shell::Error> failures_;
  std::vector<std::unique_ptr<FakeWindow>> windows_;
  mutable std::mutex queue_mutex_;
  std::vector<std::function<void(shell::Application&)>> queue_;
};

// "size|position" for state flags, "none" for 0.
std::string describe_state_flags(std::uint32_t flags);

}  // namespace quillbox::fake_shell
