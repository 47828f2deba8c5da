// The policies of quillbox: plain functions of the settings and the shell interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.hpp"
#include "core/settings.hpp"
#include "shell/page_texts.hpp"
#include "shell/services.hpp"
#include "shell/shell.hpp"

namespace quillbox {

// ---- Assembly -------------------------------------------------------------------------

// What the set-up hook is handed: its own copy of the settings, the server port (0 when no
// server runs) and the services. The language of the fixed texts is settings.chinese.
struct SetupContext {
  Settings settings;
  std::uint16_t server_port = 0;
  shell::Services services;
};

// The application as the settings ask for it: extensions in order, page scripts, handlers,
// page commands; the handlers keep their records with `services` (its window-state store is
// dropped without savePosition).
shell::Builder assemble(Settings settings, std::uint16_t server_port, shell::Services services);

// ---- Main window ----------------------------------------------------------------------

shell::Result<> on_setup(shell::Application& app, SetupContext context);

shell::WindowSettings main_window_settings(const Settings& settings);
// How close to a frameless window's edge a press resizes it, logical pixels.
inline constexpr double frameless_resize_border = 6;

// Where the main window goes after set-up.
struct StartPage {
  enum class How { replace_location, navigate } how;
  std::string address;
  friend bool operator==(const StartPage&, const StartPage&) = default;
};
shell::Result<StartPage> start_page(const Settings& settings, std::uint16_t server_port,
                                    const std::filesystem::path& exe_dir);
// Why the engine will not load a web start page at `address` although it reads as one, where
// the engine would say nothing and leave the window blank: a scheme it shows no page of (only
// http and https are), or a port browsers never connect to (the fetch standard's bad ports,
// whose loads WebKit drops without a word). nullopt: it may load.
std::optional<std::string> unloadable_start_address(std::string_view address);
// Whether a page's location.replace takes `address` ("http(s)://host[:port]" then anything but
// control characters); the engine is handed any other itself, and says why it cannot load it.
bool replaceable_start_address(std::string_view address);

// ---- Windows a page asks for ----------------------------------------------------------

// The secondary window opened on a page's request.
shell::WindowSettings secondary_window_settings(const Settings& settings);
// A page asked for a window: refused without a user gesture (a page alone opens no window);
// else the secondary window while its label is free, else a plain popup.
shell::WindowAnswer on_window_request(const Settings& settings, shell::Application& app,
                                      shell::DataFolder& data, const shell::WindowRequest& request);
// The inner size a window a page opened takes for the size the page asked: each side given
// within min_window_extent..max_window_extent (else `fallback`'s), no larger than the screen's
// work area when it is known; nullopt when the page asked for no size.
std::optional<shell::Size> requested_window_size(const shell::RequestedGeometry& geometry,
                                                 shell::Size fallback);

// ---- Page commands --------------------------------------------------------------------

// Address patterns of the application's own content beyond its own scheme: its local server
// (127.0.0.1 at the server's port, the address it listens on), its site folder's files for a
// local start page, and the start page's origin for a remote one.
std::vector<std::string> own_origins(const Settings& settings, std::uint16_t server_port,
                                     const std::filesystem::path& exe_dir);

// The most of a page's text that reaches the desktop, in characters (shell/page_texts.hpp).
using shell::page_message_limit;
using shell::page_path_limit;
using shell::page_title_limit;

// Every command pages may call, each named once with its grant and its extension; the buttons
// of the message boxes they show are Chinese with `chinese`.
std::vector<shell::PageCommand> page_commands(const shell::Services& services, bool chinese);

// A window's title for its page's title: the page's, cut to page_title_limit characters.
std::string title_from_page(std::string_view page_title);

// The page command "set_title": the calling window's title becomes args["title"], cut to
// page_title_limit characters.
shell::Result<nlohmann::json> set_title(shell::Application& app, shell::Window* caller,
                                        const nlohmann::json& args);

// ---- Pages: script dialogs, addresses the webview cannot show, failed loads -----------

// The title and buttons of alert, confirm and prompt.
shell::ScriptDialogTexts script_dialog_texts(bool chinese);
// Which addresses the webview shows, which go to the desktop's opener (those open_outside
// takes, on a click only, never for a frame inside the page) and which are refused.
shell::NavigationAnswer navigation_answer(const shell::Navigation& navigation);
// The one way from a page to the desktop's opener (links, new windows, "shell.open"): `url` is
// handed over only when shell::opener_refusal has nothing against it.
shell::Result<> open_outside(shell::Application& app, std::string_view url);
// navigation_answer carried out: the opener is called, a refusal is reported on standard error.
shell::NavigationAnswer handle_navigation(shell::Application& app, shell::Window& window,
                                          const shell::Navigation& navigation);

// `text` with &, <, >, " and ' written as HTML character references.
std::string html_escape(std::string_view text);
// The engine's message, or "HTTP 404 Not Found" for an HTTP error answer.
std::string load_failure_reason(const shell::LoadFailure& failure);
// The page shown in place of one that could not load: its address, the reason and a Retry
// button that loads the address again.
std::string load_error_page(bool chinese, const shell::LoadFailure& failure);
// Whether `url` is a page of the local content server on `server_port` (0: none runs).
bool is_local_server_page(std::uint16_t server_port, std::string_view url);
// A failed load gets the error page, and an HTTP error answer of the local server too (a
// remote site's error answers are its own pages); one line on standard error for each.
std::optional<std::string> handle_load_failure(const Settings& settings, std::uint16_t server_port,
                                               shell::Window& window,
                                               const shell::LoadFailure& failure);

// ---- Downloads ------------------------------------------------------------------------

// Where a download is to go: `folder` joined with the last part of the suggested name, cleaned
// of separators and control characters ("download" when nothing is left). Never outside
// `folder`; the backend numbers it when the name is taken at the end.
std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view suggested);
std::optional<std::filesystem::path> on_download(shell::Application& app,
                                                 const std::string& suggested);
// Tells the user where each finished download went, or why it did not arrive (a line each), in
// one notice at a time: while a notice is out (a notification not yet closed, or the message
// standing in for it not yet answered) later downloads are only counted, and one notice sums
// them up once it has gone. A page saving a hundred files gets the user two notices, not a
// hundred windows. Copies share what is held.
class DownloadNotices {
 public:
  explicit DownloadNotices(bool chinese);
  void finished(shell::Application& app, const std::filesystem::path& file,
                const std::optional<std::string>& error) const;

 private:
  struct Held;
  void show(shell::Application& app, shell::Notification note, std::string text,
            bool failed) const;
  void gone(shell::Application& app) const;
  bool chinese_;
  std::shared_ptr<Held> held_;
};

// ---- Site permissions and page notifications ------------------------------------------

// Answers pages' permission requests: the application's own pages may notify; pointer lock is
// given; the names of cameras and microphones go to a site allowed to use one; everything else
// is asked of the user once per site, in a question owned by the page's window, and the answer
// is remembered in the application's data folder (not in private mode).
class SitePermissions {
 public:
  SitePermissions(bool chinese, bool private_mode, std::shared_ptr<shell::DataFolder> data);
  void request(shell::Application& app, shell::Window& window,
               const shell::PermissionRequest& request,
               std::function<void(bool allow)> answer) const;

 private:
  struct Questions;
  bool chinese_;
  bool private_mode_;
  std::shared_ptr<shell::DataFolder> data_;
  std::shared_ptr<Questions> questions_;
};

// Shows a page's notification on the desktop; a click brings the page's window forward and
// fires the page's click event.
std::optional<shell::NotificationId> show_page_notification(shell::Application& app,
                                                            shell::Window& window,
                                                            shell::PageNotification page);

// ---- Tray -----------------------------------------------------------------------------

void handle_tray_menu_event(shell::Application& app, std::string_view id);
void handle_tray_icon_event(shell::Application& app, const shell::TrayIconEvent& event);
void bring_main_window_forward(shell::Window& window);

// ---- Window events: close, minimise, quit, window state -------------------------------

shell::Policy handle_window_event(const Settings& settings, shell::Application& app,
                                  const shell::Services& services, shell::Window& window,
                                  shell::WindowEvent event);
// The event loop has ended: with savePosition every open window's state is saved.
void on_exit(const Settings& settings, shell::Application& app, const shell::Services& services);

// ---- Window state: the rules over the store ------------------------------------------

// Whether a window's frame at `frame` would overlap one of `monitors`.
bool on_a_monitor(const shell::Rect& frame, const std::vector<shell::Rect>& monitors);
// Applies the properties `flags` chooses of a saved record to `window`, one step at a time in
// this order: decorations (they change the frame), the inner size, the place (with the size it
// now has), maximised, full screen, shown. A saved size of 0 is none. The place is applied only
// where the desktop tells windows' places and only when the window's frame there overlaps one
// of `monitors`: a place on a monitor unplugged since would put the window out of reach.
// Maximised, full screen and shown are applied only when on: a restore never undoes them.
void apply_saved_window(const shell::SavedWindow& saved, std::uint32_t flags, shell::Window& window,
                        const std::vector<shell::Rect>& monitors);
// The store's record of `window`, if any, applied as apply_saved_window says with the
// application's monitors; an error when there is no store.
shell::Result<> restore_window(shell::Application& app, shell::WindowStates* store,
                               shell::Window& window, std::uint32_t flags);
// Records `flags` of every open window as it is now and writes the store's file.
shell::Result<> save_every_window(shell::Application& app, shell::WindowStates* store,
                                  std::uint32_t flags);
// A window moved: the store keeps its new place (and the one it left) when the window is
// shown in its normal state (neither minimised, maximised nor full screen) and the desktop
// tells its place.
void record_move(shell::WindowStates& store, const shell::Window& window);

// ---- Keys ----------------------------------------------------------------------------

// What a standard key does in the focused window.
enum class KeyAction {
  toggle_fullscreen,  // F11
  leave_fullscreen,   // Escape, while full screen
  reload,
  zoom_in,
  zoom_out,
  zoom_reset,
  back,
  forward,
  devtools,      // only where developer tools are allowed
  close_window,  // a secondary window only, through its close request
};

// When the application gets the key: before the page (it never reaches the page when acted
// on), or only after the page left it (a page's preventDefault() keeps it).
enum class KeyTurn { before_page, after_page };

struct KeyBinding {
  shell::Shortcut key;
  KeyAction action;
  KeyTurn turn;
};

// The one table of standard keys, the same on every backend.
const std::vector<KeyBinding>& standard_keys();
// The binding of `key` in its turn, if any.
const KeyBinding* find_key(const shell::Shortcut& key, KeyTurn turn);

// What the key handlers read of the settings.
struct KeyContext {
  double width = 0;  // the size a window gets back when it leaves full screen
  double height = 0;
  bool devtools = true;       // developer tools allowed (disableDevTool off)
  bool private_mode = false;  // nothing written to disk
  std::shared_ptr<shell::DataFolder> data;  // where the zoom level is kept
};
KeyContext key_context(const Settings& settings, std::shared_ptr<shell::DataFolder> data);

// The first step of set-up: says that F11 and Escape are in place.
void register_fullscreen_keys();
// A key in its turn: acts on the focused window and tells whether it did, so that the page
// does not get the key. F11 and Escape print their lines (Escape in a window that is not full
// screen stays the page's). Releases of the keys acted on are taken as well.
bool handle_key(const KeyContext& context, shell::Application& app, shell::Window& window,
                const shell::Shortcut& key, shell::ShortcutState state, KeyTurn turn);

// ---- Zoom ----------------------------------------------------------------------------

inline constexpr double min_zoom = 0.3;
inline constexpr double max_zoom = 3.0;
// The file in the application's configuration folder that keeps the zoom across starts.
inline constexpr std::string_view zoom_file_name = "zoom-level";

// The next zoom step from `level` up (+1) or down (-1), within min_zoom..max_zoom.
double next_zoom(double level, int direction);
// The stored text of a zoom level, and back; nullopt for anything but a number in range.
std::string format_zoom(double level);
std::optional<double> parse_zoom(std::string_view text);
// The zoom a new window starts with: that of an open window, else the stored one (not in
// private mode), else 1.
double current_zoom(shell::Application& app, shell::DataFolder& data, bool private_mode);
// Every open window gets `level`, and (not in private mode) it is stored.
void set_zoom_everywhere(shell::Application& app, shell::DataFolder& data, double level,
                         bool private_mode);

// ---- Single instance ------------------------------------------------------------------

void on_second_instance(shell::Application& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace quillbox
