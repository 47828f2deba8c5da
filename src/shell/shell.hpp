// The shell interface: what the policies of quillbox ask of a desktop platform.
//
// The policies (src/policy) are plain functions of the configuration and of these types;
// a backend (gtk/, windows/, fake/) carries them out. What the policies keep beside the
// platform (the window-state store, the data folder, start at login) they are handed as
// services (services.hpp). Backends never read Config. Nothing here includes a platform header.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quillbox::shell {

using Error = std::string;
template <class T = void>
using Result = std::expected<T, Error>;

// 8-bit RGBA pixels, row by row, no padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const Image&, const Image&) = default;
};

class Window;
class Application;

// Everything a window and its webview are created with.
struct WindowSettings {
  std::string label;
  std::string url = "about:blank";  // first address the webview loads; empty: none until told
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool fullscreen = false;
  bool content_protected = false;
  bool incognito = false;  // private browsing: no persistent website data
  bool clipboard = false;  // page access to the clipboard
  bool pinch_zoom = true;  // touchpad and touch-screen pinch zooms the page
  bool devtools = true;      // the page's developer tools may be opened
  bool context_menu = true;  // the webview's own context menu
  // true: pages loaded from file: addresses may load and fetch other file: addresses (the
  // site's own files). Web security stays on: no page reads another origin's documents, and
  // no http(s) page reads local files.
  bool file_access_from_files = false;
  std::optional<std::string> user_agent;            // nullopt or empty: engine default
  std::vector<std::string> initialization_scripts;  // before the page's own scripts, every page
  // Page zoom the window starts with, 1.0 = 100 %.
  double zoom = 1.0;
  // Set: whenever the page's title changes, the window's title becomes what this gives for it.
  std::function<std::string(std::string_view page_title)> title_from_page;
  // A window without decorations: a press of the primary button this close (logical pixels)
  // to its edges resizes it, while it is resizable and neither maximised nor full screen.
  // 0: none.
  double resize_border = 0;

  friend bool operator==(const WindowSettings& a, const WindowSettings& b) {
    auto fields = [](const WindowSettings& s) {
      return std::tie(s.label, s.url, s.title, s.width, s.height, s.resizable, s.maximizable,
                      s.maximized, s.visible, s.decorations, s.always_on_top, s.fullscreen,
                      s.content_protected, s.incognito, s.clipboard, s.pinch_zoom,
                      s.devtools, s.context_menu, s.file_access_from_files, s.user_agent, s.initialization_scripts, s.zoom,
                      s.resize_border);
    };
    return fields(a) == fields(b) &&
           static_cast<bool>(a.title_from_page) == static_cast<bool>(b.title_from_page);
  }
};

// The window-state properties a store keeps.
enum StateFlags : std::uint32_t {
  state_size = 1u << 0,
  state_position = 1u << 1,
  state_maximized = 1u << 2,
  state_visible = 1u << 3,
  state_decorations = 1u << 4,
  state_fullscreen = 1u << 5,
  state_all = 0x3f,
};

// A rectangle of the desktop in physical pixels.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What the platform knows of a window's place and state. Sizes and places are physical pixels.
struct Placement {
  std::uint32_t width = 0;  // inner size
  std::uint32_t height = 0;
  std::int32_t x = 0;  // the outer frame's top-left corner
  std::int32_t y = 0;
  bool position_known = true;  // false where the desktop never tells a window's place (Wayland)
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool visible = true;
  bool decorated = true;
  double scale = 1;  // physical pixels per logical pixel
  friend bool operator==(const Placement&, const Placement&) = default;
};

// A change of a window's placement: what is set changes, the rest stays.
struct PlacementChange {
  std::optional<bool> decorated;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;    // inner size, physical pixels
  std::optional<std::pair<std::int32_t, std::int32_t>> position;  // the outer frame's corner
  std::optional<bool> maximized;
  std::optional<bool> fullscreen;
  std::optional<bool> visible;
  friend bool operator==(const PlacementChange&, const PlacementChange&) = default;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  // Shows the window, restored when it is minimised, and raises it.
  virtual void show() = 0;
  virtual void hide() = 0;
  // Asks for the keyboard focus, and nothing else: a hidden window stays hidden and a minimised
  // one minimised.
  virtual void set_focus() = 0;
  virtual void set_title(std::string_view title) = 0;
  virtual std::string title() const = 0;

  // The webview of the window.
  virtual void eval(std::string_view script) = 0;
  virtual void navigate(std::string_view url) = 0;
  // Cookies, cache, local storage and every other stored website data.
  virtual void clear_browsing_data() = 0;

  // ---- Standard keys and frameless windows ----
  // The webview's page: load it again, go back or forward in its history.
  virtual void reload() = 0;
  virtual void go_back() = 0;
  virtual void go_forward() = 0;
  // Page zoom, 1.0 = 100 %.
  virtual void set_zoom(double level) = 0;
  virtual double zoom() const = 0;
  // Opens the developer tools of the page (when the webview allows them).
  virtual void show_devtools() = 0;
  // Asks the window to close as its close button does: close_requested comes first.
  virtual void close() = 0;
  // Lets the user move the window with the pointer, from the primary button's press in the
  // page that is still held down (that press's own position and time); false when there is no
  // such press.
  virtual bool begin_move() = 0;

  // ---- Placement ----
  // Where the window is and in what state. While a `moved` event is delivered, the place is
  // the one that event reported (a busy application reads it late, when the window may have
  // moved on or been maximised since).
  virtual Placement placement() const = 0;
  // Carries out what `change` sets, in the order of its fields.
  virtual void apply_placement(const PlacementChange& change) = 0;
};

// What a window event handler decides for events that can be refused.
enum class Policy { allow, block };

// `created`: a new window, not yet shown. `destroyed`: the window is gone from windows().
enum class WindowEvent {
  created,
  close_requested,
  resized,
  moved,
  destroyed,
  focus_changed,
  other
};

enum class MouseButton { left, right, middle };

// `activate`: the icon's primary activation as its host defines it (a left double click,
// StatusNotifierItem's Activate, Enter or Space on a focused icon); `double_click` is a double
// click of another button.
struct TrayIconEvent {
  enum class Kind { click, double_click, activate, enter, move, leave } kind;
  MouseButton button = MouseButton::left;
  bool pressed = false;  // for clicks: button down or up
};

struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct TraySpec {
  std::optional<Image> icon;  // nullopt: no icon could be made
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  std::string tooltip;  // empty: none
  std::function<void(Application&, std::string_view id)> on_menu;
  std::function<void(Application&, const TrayIconEvent&)> on_icon;
};

struct MessageDialog {
  enum class Kind { info, question, warning, error } kind = Kind::info;
  std::string title;
  std::string message;
  std::string ok_label;
  std::optional<std::string> cancel_label;  // nullopt: a single button
  Window* owner = nullptr;                  // nullptr: unowned
  friend bool operator==(const MessageDialog&, const MessageDialog&) = default;
};

struct FileDialog {
  enum class Mode { open_file, open_folder, save } mode = Mode::open_file;
  std::string title;
  bool multiple = false;                    // open_file and open_folder
  std::optional<std::string> default_path;  // save: the proposed name; open: the folder shown
  Window* owner = nullptr;
};

// A key with modifiers, e.g. {"F11", 0}.
struct Shortcut {
  enum Modifiers : std::uint32_t { none = 0, shift = 1, control = 2, alt = 4, super = 8 };
  std::string key;
  std::uint32_t modifiers = none;
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
  // A debug rendering, e.g. "Shortcut { key: F11, modifiers: none }".
  std::string describe() const;
};

enum class ShortcutState { pressed, released };

// A desktop notification, shown with the application's name and icon.
struct Notification {
  std::string title;
  std::string body;
  bool clickable = false;  // a click on it is reported (its default action)
  friend bool operator==(const Notification&, const Notification&) = default;
};

// What became of a notification: first `shown` or `unavailable` (no notification service
// answered), then, after `shown`, `clicked` (a clickable one) and `closed`.
enum class NotificationEvent { shown, unavailable, clicked, closed };

using NotificationId = std::uint64_t;

// What a page asks to be allowed.
enum class Permission {
  notifications,
  geolocation,
  camera,
  microphone,
  camera_and_microphone,
  screen_capture,
  clipboard_read,
  device_info,  // the names of cameras and microphones
  pointer_lock,
  media_key_system,     // protected media (DRM)
  website_data_access,  // its cookies and storage inside another site's page
  other,
};

// A page's request for a permission, as the backend saw it.
struct PermissionRequest {
  Permission permission = Permission::other;
  std::string url;           // the address of the window's top page: its site asks
  bool own_content = false;  // that page is the application's own (the permission set's judge)
};

// A notification a page shows (`new Notification(title, {body})`), once it may.
struct PageNotification {
  std::string title;
  std::string body;
  std::function<void()> clicked;  // fires the page's click event
  std::function<void()> closed;   // fires the page's close event
};

// The running application as the policies see it. All calls happen on the UI thread.
class Application {
 public:
  virtual ~Application() = default;

  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;
  // Fails when the label is taken or the platform refuses.
  virtual Result<Window*> create_window(WindowSettings settings) = 0;

  virtual Result<> create_tray(TraySpec spec) = 0;
  // Whether a tray host shows the tray icon, so that a hidden window can be reached again.
  virtual bool tray_visible() const = 0;

  // Shown without blocking; `on_answer(true)` when OK was chosen. The answer may come on
  // another thread; act on the application only through post().
  virtual void show_message(MessageDialog dialog, std::function<void(bool ok)> on_answer) = 0;
  // A file chooser, without blocking: the chosen paths (UTF-8), or nullopt when cancelled.
  virtual void choose_files(
      FileDialog dialog,
      std::function<void(std::optional<std::vector<std::string>>)> on_answer) = 0;

  // Opens an absolute address with the desktop's default program for it (browser, mail,
  // telephone). Callers go through the policy's open_outside, which checks the address.
  virtual Result<> open_address(std::string_view url) = 0;

  // The user's folder for downloaded files (XDG_DOWNLOAD_DIR, else ~/Downloads).
  virtual std::filesystem::path downloads_folder() const = 0;

  // Shows a desktop notification without blocking; `on_event` hears what became of it, on the
  // UI thread.
  virtual NotificationId notify(Notification notification,
                                std::function<void(NotificationEvent)> on_event) = 0;
  // Withdraws a notification notify() showed; nothing when it is gone already.
  virtual void close_notification(NotificationId id) = 0;

  // The monitors of the desktop, in physical pixels; empty when the platform does not tell.
  virtual std::vector<Rect> monitors() const = 0;

  // The icon of every window and dialog that has none of its own, from now on.
  virtual void set_default_icon(const Image& icon) = 0;
  // Reads and decodes a PNG file to RGBA.
  virtual Result<Image> load_png(const std::filesystem::path& file) = 0;

  // Runs `task` on the UI thread; callable from any thread.
  virtual void post(std::function<void(Application&)> task) = 0;
  // Ends the event loop; the process exits with `code`. Callable from the UI thread.
  virtual void exit(int code) = 0;
};

// Extensions of the shell, attached by the assembly.
enum class Extension { window_state, single_instance, opener, autostart, dialogs };

// The file name of the window-state store, in the application's configuration folder.
inline constexpr std::string_view window_state_file_name = ".window-state.json";

// Settles a page's call: its promise resolves with the value or rejects with the error text.
// A backend rejects a call whose every copy of Settle is dropped unsettled.
using Settle = std::function<void(Result<nlohmann::json>)>;

// Who may call a page command.
enum class Grant {
  any_page,     // every page of every window
  app_content,  // pages whose address the permission set names
};

// A command a page may call through window.__QUILLBOX__.invoke(name, args). `caller` is the
// window whose page made the call, nullptr when the page is not a window's page.
struct PageCommand {
  std::string name;
  Grant grant = Grant::app_content;
  std::optional<Extension> extension;  // callable only while this extension is attached
  std::function<void(Application&, Window* caller, const nlohmann::json& args, Settle settle)> run;
  bool needs_gesture = false;  // only while the user is acting on the page
  // It opens something (an address): it spends the user's activation, so one press opens one.
  bool spends_activation = false;
};

// A file compiled into the executable, served by the application's own address scheme.
struct Asset {
  std::string path;  // "/index.html"
  std::string mime_type;
  std::string_view data;
};

// The compiled-in description of the application.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  const Image* default_icon = nullptr;
  std::vector<Asset> assets;
  std::string application_name;  // the packaged application's own name, as users know it
};

// A page's request for a new window, as the backend saw it.
struct WindowRequest {
  // The request came from the user's own action (a click, a key), not from a script alone.
  bool user_gesture = false;
};

// ---- Sizes a page asks for ----
// A size in logical pixels.
struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
// The inner size a page asked its new window to have (window.open's "width=W,height=H"; 0: not
// given) and the work area of the screen the window opens on (0 x 0: unknown). The engine
// tells it only after the window is made, once the page is ready to be shown.
struct RequestedGeometry {
  Size requested;
  Size screen;
};

// What becomes of a page's request for a window.
struct WindowAnswer {
  enum class Kind {
    refuse,  // no window; the page's request fails as a blocked popup
    window,  // `settings`: the window to open, which then shows the requested page
    popup,   // a plain popup window as a browser would give it
  } kind = Kind::refuse;
  // window: the window to open; popup: the popup's settings but its label (the backend names
  // popups).
  WindowSettings settings;
  // The size the window takes for what its page asked; nullopt: it keeps its size.
  // Unset: whatever the page asked is ignored.
  std::function<std::optional<Size>(const RequestedGeometry&)> size_for;
};

// The texts of the engine's own script dialogs (alert, confirm, prompt).
struct ScriptDialogTexts {
  std::string title;
  std::string ok_label;
  std::string cancel_label;
  // The question before a page that asks for it (beforeunload) is left, where the engine
  // leaves the asking to the application.
  std::string leave_page = "Leave this page? Changes you made may not be saved.";
  friend bool operator==(const ScriptDialogTexts&, const ScriptDialogTexts&) = default;
};

// Which frame of a window's page is to navigate, as far as the engine tells.
enum class NavigationFrame {
  unknown,  // the engine does not say (WebKitGTK's policy decisions name no frame)
  top,      // the window's top page
  inner,    // a frame inside the page, which may be another site's
};

// A window's page is about to go to `url` (a link, a form, a script, a new-window request).
struct Navigation {
  std::string url;
  bool new_window = false;    // the page asked for a new window to show it
  bool user_gesture = false;  // a click or a key started it
  NavigationFrame frame = NavigationFrame::unknown;
};

// What becomes of a navigation: the webview shows it, the desktop's opener gets the address
// (the page stays), or nothing happens (the page stays).
enum class NavigationAnswer { show, open_outside, refuse };

// The main document of a window's page could not be shown.
struct LoadFailure {
  std::string url;
  std::string reason;   // the engine's message for a failed load; empty for an HTTP answer
  int http_status = 0;  // an HTTP error answer (4xx, 5xx); 0 for a failed load
};

// Everything the application is built from: the assembly fills it, a backend runs it.
struct Builder {
  std::vector<Extension> extensions;  // in attachment order
  // Scripts of the attached extensions, run in every frame of every window before the page's
  // own scripts (after the page bridge).
  std::vector<std::string> page_scripts;
  // false: the engine keeps no HTTP cache beyond the page being shown (all windows).
  bool http_cache = true;
  std::function<void(Application&, std::vector<std::string> args, std::string cwd)>
      on_second_instance;
  std::function<Result<>(Application&)> on_setup;
  std::function<Policy(Application&, Window&, WindowEvent)> on_window_event;
  // A page asks for a new window (window.open, a link with a blank target).
  std::function<WindowAnswer(Application&, const WindowRequest&)> on_window_request;
  // A key pressed or released while one of the application's windows has the keyboard focus,
  // before its page sees it; true when the application acted on it, so the page does not get
  // it. Held keys give one press and one release.
  // The pointer's back and forward buttons (8 and 9) come here too, as keys "Button8" and
  // "Button9" with the modifiers held, pressed and released.
  std::function<bool(Application&, Window&, const Shortcut&, ShortcutState)> on_key;
  // A key after the page of the focused window left it: no handler of the page called
  // preventDefault() and the page did nothing with it (no typing, no scrolling). Held keys give
  // one press and one release.
  std::function<void(Application&, Window&, const Shortcut&, ShortcutState)> on_unused_key;
  // alert(), confirm() and prompt() of every page show a dialog owned by the page's window with
  // these texts; Escape or closing it cancels.
  ScriptDialogTexts script_dialogs{"Message", "OK", "Cancel"};
  // Every navigation of every window's pages, before it starts; nullptr: the webview shows all.
  std::function<NavigationAnswer(Application&, Window&, const Navigation&)> on_navigation;
  // A window's main document failed to load, or came with an HTTP error: the HTML to show in
  // its place (its address stays the failed one, so reloading tries again), or nullopt to
  // leave it to the engine.
  std::function<std::optional<std::string>(Application&, Window&, const LoadFailure&)>
      on_load_failed;
  // A download starts, under the name the server or page suggests: the file in the user's
  // folder for downloads it is to become, or nullopt to cancel it. The backend writes it in a
  // private folder and places it there once complete, under the next free name if that is taken.
  std::function<std::optional<std::filesystem::path>(Application&, const std::string& suggested)>
      on_download;
  // A download ended: placed as `file`, or failed with `error` (`file` is then the one it was to
  // become).
  std::function<void(Application&, const std::filesystem::path& file,
                     const std::optional<std::string>& error)>
      on_download_finished;
  // A page asks for a permission; `answer` is called once, now or later (after a question to
  // the user). nullptr: every request is refused.
  std::function<void(Application&, Window&, const PermissionRequest&,
                     std::function<void(bool allow)> answer)>
      on_permission_request;
  // A page that may show notifications shows one: the desktop notification shown for it, or
  // nullopt when none is.
  std::function<std::optional<NotificationId>(Application&, Window&, PageNotification)>
      on_page_notification;
  // The event loop has ended; the process ends after this returns.
  std::function<void(Application&)> on_exit;
  std::vector<PageCommand> commands;
  // Address patterns of the application's own content beyond the manifest's permission set
  // (its local server, its files, its remote start page's origin).
  std::vector<std::string> own_origins;
};

}  // namespace quillbox::shell
