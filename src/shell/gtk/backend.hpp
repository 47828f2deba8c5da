// Inner types of the GTK shell: the application, its windows, and the C-callback wall.
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/backend_core.hpp"
#include "shell/gtk/glib.hpp"
#include "shell/gtk/image.hpp"
#include "shell/gtk/notifications.hpp"
#include "shell/gtk/run.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/page_calls.hpp"
#include "shell/shell.hpp"

namespace quillbox::gtk_shell {

class ShellApp;

// The page's promise for one call: resolved or rejected exactly once, rejected if dropped.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void resolve(const nlohmann::json& value);
  void reject(std::string_view error);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};
using Reply = std::shared_ptr<PageReply>;

class ShellWindow final : public shell::Window {
 public:
  // `related`: the page's webview when the page asked for this window (a popup).
  ShellWindow(ShellApp& app, shell::WindowSettings settings, WebKitWebView* related);
  ~ShellWindow() override;

  const std::string& label() const override { return label_; }
  const std::string& bridge_name() const { return bridge_name_; }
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
  double zoom() const override;
  void show_devtools() override;
  void close() override;
  bool begin_move() override;
  shell::Placement placement() const override;
  void apply_placement(const shell::PlacementChange& change) override;

  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return view_; }
  // Makes `dialog` belong to this window and stay above it, also when the window is kept above.
  void own_dialog(GtkWindow* dialog) const;
  // Shows an owned dialog now, or when this window is first shown: a dialog mapped before its
  // owner would end up beneath it.
  void show_dialog(GtkWidget* dialog);
  // The outer frame's place as the last configure event told it, in physical pixels.
  std::pair<std::int32_t, std::int32_t> configured_frame() const;
  // Lets WebKit show a popup once its page asks to be shown.
  void show_when_ready();
  // A window made for a page's request: once the page is ready to be shown, it takes the size
  // `size_for` gives for what the page asked, on a screen whose work area is `screen`.
  void size_on_request(
      std::function<std::optional<shell::Size>(const shell::RequestedGeometry&)> size_for,
      shell::Size screen);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void on_destroy(GtkWidget*, gpointer self) noexcept;
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) noexcept;
  void read_frame_offset(int x, int y);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self) noexcept;
  static gboolean on_focus(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self) noexcept;
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self) noexcept;
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self) noexcept;
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self) noexcept;
  static void on_ready_to_show(WebKitWebView*, gpointer self) noexcept;
  static void on_page_close(WebKitWebView*, gpointer self) noexcept;
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                             gpointer self) noexcept;
  static gboolean on_pinch(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                   gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self) noexcept;
  static void on_title_changed(GObject*, GParamSpec*, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept;

  void block_pinch_zoom();
  void ask_for_focus();
  void apply_size(double width, double height);
  void set_fullscreen(bool on);
  // The edge a press at x, y of the page resizes, for a frameless resizable window.
  std::optional<GdkWindowEdge> resize_edge(double x, double y) const;

  ShellApp& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitUserContentManager> content_;
  bool resizable_ = true;
  bool maximizable_ = true;
  bool context_menu_ = true;
  bool fullscreen_ = false;
  bool maximized_ = false;
  bool minimized_ = false;
  // Focus was asked for and has not come yet: a window manager gives none to a window it has
  // not yet mapped again (openbox restores a minimised window after its animation), so the
  // request is repeated once when the window is next mapped.
  bool focus_wanted_ = false;
  // What the page bridge's calls name this window by: random, known to the bridge's private
  // script world only.
  std::string bridge_name_;
  bool destroyed_ = false;
  bool pinch_blocked_ = false;
  bool kept_above_ = false;
  int last_x_ = INT32_MIN, last_y_ = INT32_MIN, last_width_ = -1, last_height_ = -1;
  // The client area's offset in its frame (the decorations' left and top), as last read.
  int frame_left_ = 0, frame_top_ = 0;
  // True while a move is reported: placement() then tells the configure event's place.
  bool reporting_move_ = false;
  // Keys held down, by hardware key code (a held key repeats its press), and the last key
  // events seen: WebKit hands a key its page did not use back to the window, later, when other
  // keys may have come between; the window acts on it once more, after the page.
  shell::HeldKeys keys_down_;
  struct SeenKey {
    GdkEventType type;
    guint keyval;
    guint32 time;
    bool delivered = false;  // a first press or its release, given to the key handler
    bool same_event(const SeenKey& other) const {
      return type == other.type && keyval == other.keyval && time == other.time;
    }
  };
  std::deque<SeenKey> seen_keys_;
  std::vector<GObjectPtr<GtkWidget>> waiting_dialogs_;
  std::function<std::optional<shell::Size>(const shell::RequestedGeometry&)> size_for_;
  shell::Size screen_;
  bool show_when_ready_ = false;
  // A page asked for this window; its first answer may be a download (an export link's window).
  bool opened_by_page_ = false;
  // The address of the document the window shows, empty for none or the stand-in for a failed
  // load, and whether the stand-in is being loaded.
  std::string shown_;
  bool loading_stand_in_ = false;
  // Shows `page` at `address` in place of the main document that failed to load there.
  void stand_in(const std::string& page, const std::string& address);
  std::function<std::string(std::string_view)> title_from_page_;
  double resize_border_ = 0;
  // The primary button's last press in the page, while it is held.
  struct Press {
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
    bool held = false;
  } press_;
};

class ShellApp final : public shell::BackendApplication<ShellWindow> {
 public:
  ShellApp(shell::AppContext context, shell::Builder builder, RunOptions options);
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
  WebKitWebContext* web_context() const { return web_context_.get(); }
  // The window whose page bridge goes by `name`, if it is still there.
  ShellWindow* window_by_bridge_name(std::string_view name);
  // A page of `opener` asked for a window: the one the application opens for it, or a popup.
  ShellWindow* window_for_request(WebKitWebView* opener, bool user_gesture);
  void window_destroyed(ShellWindow& window);
  // A page's alert, confirm or prompt, answered later from a dialog owned by `owner`; false
  // leaves the dialog to WebKit.
  bool script_dialog(ShellWindow& owner, WebKitScriptDialog* dialog);
  void page_call(ShellWindow* caller, const shell::CallSource& source, std::string_view message,
                 Reply reply);
  // The activation token of the start being handed over, for a focus request; else empty.
  const std::string& activation_token() const { return activation_token_; }
  // A page's permission request and its notifications; false leaves them to WebKit.
  bool permission_request(ShellWindow& window, WebKitPermissionRequest* request);
  bool page_notification(ShellWindow& window, WebKitNotification* notification);
  // Clears a data manager; the process does not end before the clearing has finished.
  void clear_website_data(WebKitWebsiteDataManager* manager);

 private:
  void build_web_context();
  void initialize_notification_permissions(WebKitWebContext* context);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download,
                                  gpointer self) noexcept;
  void finish_clearing();
  // Makes, registers and reports a new window; `related` is the requesting page's webview.
  ShellWindow* add_window(shell::WindowSettings settings, WebKitWebView* related);

  shell::AppContext context_;
  RunOptions options_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<DesktopNotifier> notifier_;  // made at the first notification
  shell::Image fallback_icon_;                 // the manifest's icon, for notifications
  std::string activation_token_;
  unsigned clearing_ = 0;
};

// The page-side scripts of the bridge: the page's `window.__QUILLBOX__` and the private
// world's relay that adds the calling frame's own address.
extern const std::string bridge_page_script;
extern const std::string bridge_world_script;
extern const char* const notification_permission_script;
inline constexpr const char* bridge_world_name = "quillbox-bridge";
inline constexpr const char* bridge_handler_name = "quillbox";

}  // namespace quillbox::gtk_shell
