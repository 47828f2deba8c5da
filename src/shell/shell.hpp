// The shell interface: what the policies of quillbox ask of a desktop platform.
//
// The policies (src/core) are plain functions of the configuration and of these types;
// a backend (gtk/, fake/) carries them out. Backends never read Config. Nothing here
// includes a platform header.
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

enum class PageLoad { started, finished };

// Everything a window and its webview are created with.
struct WindowSettings {
  std::string label;
  std::string url = "about:blank";  // first address the webview loads
  std::string title;
  double width = 800;   // inner size, logical pixels
  double height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool fullscreen = false;
  bool content_protected = false;
  bool incognito = false;            // private browsing: no persistent website data
  bool clipboard = false;            // page access to the clipboard
  std::optional<std::string> user_agent;         // nullopt: engine default
  std::optional<std::string> browser_arguments;  // nullopt: engine defaults
  std::vector<std::string> initialization_scripts;  // before the page's own scripts, every page
  // Called at the start and at the end of every page load of this window.
  std::function<void(Window&, PageLoad)> on_page_load;

  friend bool operator==(const WindowSettings& a, const WindowSettings& b) {
    return a.label == b.label && a.url == b.url && a.title == b.title && a.width == b.width &&
           a.height == b.height && a.resizable == b.resizable && a.maximizable == b.maximizable &&
           a.maximized == b.maximized && a.visible == b.visible &&
           a.decorations == b.decorations && a.always_on_top == b.always_on_top &&
           a.fullscreen == b.fullscreen && a.content_protected == b.content_protected &&
           a.incognito == b.incognito && a.clipboard == b.clipboard &&
           a.user_agent == b.user_agent && a.browser_arguments == b.browser_arguments &&
           a.initialization_scripts == b.initialization_scripts &&
           static_cast<bool>(a.on_page_load) == static_cast<bool>(b.on_page_load);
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

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual void unminimize() = 0;
  virtual bool is_maximized() const = 0;
  virtual void set_focus() = 0;
  virtual bool is_fullscreen() const = 0;
  virtual void set_fullscreen(bool on) = 0;
  // Inner size in logical pixels.
  virtual void set_size(double width, double height) = 0;
  virtual void set_title(std::string_view title) = 0;
  virtual std::string title() const = 0;
  virtual void set_icon(const Image& icon) = 0;

  // The webview of the window.
  virtual void eval(std::string_view script) = 0;
  virtual void navigate(std::string_view url) = 0;
  // Cookies, cache, local storage and every other stored website data.
  virtual void clear_browsing_data() = 0;
  virtual void set_devtools_enabled(bool on) = 0;
  virtual void set_context_menu_enabled(bool on) = 0;
};

// What a window event handler decides for events that can be refused.
enum class Policy { allow, block };

enum class WindowEvent { close_requested, resized, moved, destroyed, focus_changed, other };

enum class MouseButton { left, right, middle };

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave } kind;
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
  enum class Kind { info, warning, error } kind = Kind::info;
  std::string title;
  std::string message;
  std::string ok_label;
  std::optional<std::string> cancel_label;  // nullopt: a single button
  Window* owner = nullptr;                  // nullptr: unowned
  friend bool operator==(const MessageDialog&, const MessageDialog&) = default;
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

  // Global shortcuts: one handler for every registered shortcut.
  virtual Result<> attach_global_shortcuts(
      std::function<void(Application&, const Shortcut&, ShortcutState)> handler) = 0;
  virtual Result<> register_shortcut(const Shortcut& shortcut) = 0;

  // Start at login for the running executable (attached with the autostart extension).
  virtual Result<> enable_autostart() = 0;

  // Window-state store (attached with the window-state extension).
  virtual Result<> restore_window_state(Window& window, std::uint32_t flags) = 0;
  // Records the chosen properties of every open window by the save rule and writes the file.
  virtual Result<> save_window_state(std::uint32_t flags) = 0;

  // Application-level listeners for named events.
  virtual void listen(std::string_view event, std::function<void(Application&)> handler) = 0;

  virtual const Image& default_icon() const = 0;
  // Reads and decodes a PNG file to RGBA.
  virtual Result<Image> load_png(const std::filesystem::path& file) = 0;

  // Runs `task` on the UI thread; callable from any thread.
  virtual void post(std::function<void(Application&)> task) = 0;
  // Ends the event loop; the process exits with `code`. Callable from the UI thread.
  virtual void exit(int code) = 0;
};

// The event a page's request for a new window is delivered under (application level).
inline constexpr std::string_view create_window_request_event = "quillbox://create-window";

// Extensions of the shell, attached by the assembly.
enum class Extension { window_state, single_instance, opener, autostart, dialogs };

// A command a page may call through window.__QUILLBOX__.invoke(name, args). `caller` is
// the window whose page made the call, nullptr when the page is not a window's page.
using CommandHandler =
    std::function<Result<nlohmann::json>(Application&, Window* caller, const nlohmann::json& args)>;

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
};

// Everything the application is built from: the assembly fills it, a backend runs it.
struct Builder {
  std::vector<Extension> extensions;  // in attachment order
  std::function<void(Application&, std::vector<std::string> args, std::string cwd)>
      on_second_instance;
  std::function<Result<>(Application&)> on_setup;
  std::function<Policy(Application&, Window&, WindowEvent)> on_window_event;
  std::map<std::string, CommandHandler, std::less<>> commands;
};

}  // namespace quillbox::shell
