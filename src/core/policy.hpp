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
#include "shell/shell.hpp"

namespace quillbox {

// ---- Assembly -------------------------------------------------------------------------

// What the set-up hook is handed: its own copy of the settings and the server port (0 when no
// server runs). The language of the fixed texts is settings.chinese.
struct SetupContext {
  Settings settings;
  std::uint16_t server_port = 0;
};

// The application as the settings ask for it: extensions in order, page scripts, handlers,
// page commands.
shell::Builder assemble(Settings settings, std::uint16_t server_port);

// ---- Main window ----------------------------------------------------------------------

shell::Result<> on_setup(shell::Application& app, SetupContext context);

shell::WindowSettings main_window_settings(const Settings& settings);

// Where the main window goes after set-up.
struct StartPage {
  enum class How { replace_location, navigate } how;
  std::string address;
  friend bool operator==(const StartPage&, const StartPage&) = default;
};
shell::Result<StartPage> start_page(const Settings& settings, std::uint16_t server_port,
                                    const std::filesystem::path& exe_dir);

// ---- Windows a page asks for ----------------------------------------------------------

// The secondary window opened on a page's request.
shell::WindowSettings secondary_window_settings(const Settings& settings);
// A page asked for a window: refused without a user gesture (a page alone opens no window);
// else the secondary window while its label is free, else a plain popup.
shell::WindowAnswer on_window_request(const Settings& settings, shell::Application& app,
                                      const shell::WindowRequest& request);

// ---- Page commands --------------------------------------------------------------------

// Address patterns of the application's own content beyond its own scheme: its local server
// (127.0.0.1 and localhost at the server's port), its site folder's files for a local start
// page, and the start page's origin for a remote one.
std::vector<std::string> own_origins(const Settings& settings, std::uint16_t server_port,
                                     const std::filesystem::path& exe_dir);

// The most of a page's text that reaches the desktop, in characters: whatever a page hands
// over, a native window gets a bounded text (an X server refuses an over-long property and
// the process would end).
inline constexpr std::size_t page_title_limit = 1024;     // window and dialog titles
inline constexpr std::size_t page_message_limit = 16384;  // dialog messages
inline constexpr std::size_t page_path_limit = 4096;      // a file dialog's proposed path

// Every command pages may call, each named once with its grant and its extension.
std::vector<shell::PageCommand> page_commands();

// The page command "set_title": the calling window's title becomes args["title"], cut to
// page_title_limit characters.
shell::Result<nlohmann::json> set_title(shell::Application& app, shell::Window* caller,
                                        const nlohmann::json& args);

// ---- Pages: script dialogs, addresses the webview cannot show, failed loads -----------

// The title and buttons of alert, confirm and prompt.
shell::ScriptDialogTexts script_dialog_texts(bool chinese);
// Which addresses the webview shows, which go to the desktop's opener (the schemes of
// "shell.open", on a click only) and which are refused.
shell::NavigationAnswer navigation_answer(const shell::Navigation& navigation);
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

// Where a download goes: `folder` joined with the last part of the suggested name, cleaned of
// separators and control characters ("download" when nothing is left), and numbered
// "name (1).ext", "name (2).ext", ... while `taken` says the file exists. Never outside
// `folder`, never an existing file.
std::filesystem::path download_destination(
    const std::filesystem::path& folder, std::string_view suggested,
    const std::function<bool(const std::filesystem::path&)>& taken);
std::optional<std::filesystem::path> on_download(shell::Application& app,
                                                 const std::string& suggested);
// Tells the user where the file went, or why it did not arrive.
void on_download_finished(const Settings& settings, shell::Application& app,
                          const std::filesystem::path& file,
                          const std::optional<std::string>& error);

// ---- Site permissions and page notifications ------------------------------------------

// Answers pages' permission requests: the application's own pages may notify; pointer lock is
// given; the names of cameras and microphones go to a site allowed to use one; everything else
// is asked of the user once per site, in a question owned by the page's window, and the answer
// is remembered in the application's data folder (not in private mode).
class SitePermissions {
 public:
  SitePermissions(bool chinese, bool private_mode);
  void request(shell::Application& app, shell::Window& window,
               const shell::PermissionRequest& request,
               std::function<void(bool allow)> answer) const;

 private:
  struct Questions;
  bool chinese_;
  bool private_mode_;
  std::shared_ptr<Questions> questions_;
};

// Shows a page's notification on the desktop; a click brings the page's window forward and
// fires the page's click event.
std::optional<shell::NotificationId> show_page_notification(shell::Application& app,
                                                            shell::Window& window,
                                                            shell::PageNotification page);

// ---- Tray -----------------------------------------------------------------------------

shell::Result<> create_tray(shell::Application& app, const Settings& settings);
void handle_tray_menu_event(shell::Application& app, std::string_view id);
void handle_tray_icon_event(shell::Application& app, const shell::TrayIconEvent& event);
void bring_main_window_forward(shell::Window& window);

// ---- Window events: close, minimise, quit, window state -------------------------------

shell::Policy handle_window_event(const Settings& settings, shell::Application& app,
                                  shell::Window& window, shell::WindowEvent event);
// The event loop has ended: with savePosition every open window's state is saved.
void on_exit(const Settings& settings, shell::Application& app);

// ---- Full-screen keys -----------------------------------------------------------------

struct FullscreenKeys {
  double width = 0;
  double height = 0;
  shell::Shortcut f11{"F11", shell::Shortcut::none};
  shell::Shortcut escape{"Escape", shell::Shortcut::none};
};

// The keys a window of the application answers while it has the focus (Builder::on_key);
// other programs keep theirs.
FullscreenKeys fullscreen_keys(const Settings& settings);
// The first step of set-up: says that both keys are in place.
void register_fullscreen_keys();
// F11 switches the focused window's full screen; Escape leaves it. Both print their lines.
// True when the key is one of the two and acted on (Escape in a window that is not full
// screen stays the page's).
bool handle_fullscreen_key(const FullscreenKeys& keys, shell::Window& window,
                           const shell::Shortcut& shortcut, shell::ShortcutState state);

// ---- Single instance ------------------------------------------------------------------

void on_second_instance(shell::Application& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace quillbox
