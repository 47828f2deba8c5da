// The set-up hook: the main window from the configuration, its start page, and the pieces
// other policies start at fixed points of the sequence.
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "core/platform.hpp"
#include "core/policy.hpp"
#include "core/policy/internal.hpp"
#include "core/policy/page_scripts.hpp"
#include "core/text.hpp"

namespace quillbox {

namespace {

// handle_close_request and handle_resize look the main window up by the literal "main", so this
// label and those lookups must change together.
constexpr std::string_view main_label = "main";
constexpr std::string_view secondary_label = "new-window";

bool is_remote(const Config& config) {
  return config.targetUrl.starts_with("http");
}

}  // namespace

// With noContentScale and disableCache on and a remote target, the result is "--disable-pinch
// --disable-http-cache". When no switch applies it is nullopt, not an empty string.
std::optional<std::string> browser_arguments(const Config& config) {
  std::vector<std::string_view> arguments;
  if (is_on(config.noContentScale)) arguments.push_back("--disable-pinch");
  if (is_on(config.disableCache)) arguments.push_back("--disable-http-cache");
  if (!is_remote(config) && !is_on(config.createServer)) {
    arguments.push_back("--disable-web-security");
  }
  if (arguments.empty()) return std::nullopt;
  std::string joined;
  for (auto argument : arguments) {
    if (!joined.empty()) joined += ' ';
    joined += argument;
  }
  return joined;
}

// Only describes the window; run_setup creates it. Full screen is left out on purpose of this
// list: run_setup turns it on after the saved size and position are restored.
shell::WindowSettings main_window_settings(const Config& config) {
  shell::WindowSettings settings;
  settings.label = main_label;
  // The window starts blank, and open_start_page loads the configured page once the icon, webview
  // settings and saved placement have been dealt with.
  settings.url = "about:blank";
  settings.title = config.exeTitle;
  settings.width = config.width;
  settings.height = config.height;
  settings.resizable = is_on(config.resizable);
  settings.maximizable = is_on(config.resizable);
  settings.maximized = is_on(config.maximizeWindow);
  // Stays hidden until run_setup calls show, so the user does not see the window move, resize or
  // change its icon.
  settings.visible = false;
  // Decorated only when is_false accepts the text: a value that is neither on nor false still
  // gives a frameless window.
  settings.decorations = is_false(config.noFrameWindow);
  settings.always_on_top = is_on(config.alwaysOnTop);
  settings.content_protected = is_on(config.antiScreenshot);
  settings.incognito = is_on(config.privateMode);
  settings.clipboard = true;
  settings.user_agent = config.userAgent;
  settings.browser_arguments = browser_arguments(config);
  // With no configured title the window follows the page's own. The script runs on each page-load
  // report, because a new document does not keep scripts run in the previous one.
  if (config.exeTitle.empty()) {
    settings.on_page_load = [](shell::Window& window, shell::PageLoad) {
      window.eval(TITLE_SYNC_SCRIPT);
    };
  }
  // newWindowInBrowser wins over noNewWindow: with both on, the script that keeps links in the
  // same window is not added.
  if (!is_on(config.newWindowInBrowser) && is_on(config.noNewWindow)) {
    settings.initialization_scripts.emplace_back(SAME_WINDOW_LINK_SCRIPT);
  }
  return settings;
}

// Full screen is set here, unlike for the main window, because nothing adjusts this window after
// its creation. Options not listed keep the WindowSettings defaults instead of following the main
// window.
shell::WindowSettings secondary_window_settings(const Config& config) {
  shell::WindowSettings settings;
  settings.label = secondary_label;
  settings.url = "about:blank";
  settings.title = config.exeTitle;
  settings.width = config.width;
  settings.height = config.height;
  settings.maximized = is_on(config.maximizeWindow);
  settings.fullscreen = is_on(config.fullScreen);
  settings.resizable = is_on(config.resizable);
  settings.user_agent = config.userAgent;
  return settings;
}

shell::Result<StartPage> start_page(const Config& config, std::uint16_t server_port,
                                    const std::filesystem::path& exe_dir) {
  if (is_remote(config)) return StartPage{StartPage::How::replace_location, config.targetUrl};
  if (is_on(config.createServer)) {
    return StartPage{StartPage::How::replace_location,
                     "http://localhost:" + std::to_string(server_port) + "/" + config.targetUrl};
  }
  const std::string folder = is_on(config.useLocalFolder) ? "MarrowRoot" : "resources/www";
  const std::filesystem::path file = exe_dir / (folder + "/" + config.targetUrl);
  std::error_code error;
  // Besides resolving links and "..", canonical fails for a file that does not exist, so a missing
  // start page becomes an error here. Its result is absolute, as file_url requires.
  const std::filesystem::path canonical = std::filesystem::canonical(file, error);
  if (error) {
    return std::unexpected("the start page " + file.string() +
                           " cannot be opened: " + error.message());
  }
  return StartPage{StartPage::How::navigate, detail::file_url(canonical)};
}

// The directory is passed as a function, so it is looked up only when run_setup reaches the step
// that needs it, and run_setup itself does not depend on executable_dir.
shell::Result<> on_setup(shell::Application& app, SetupContext context) {
  return detail::run_setup(app, std::move(context), [] { return executable_dir(); });
}

namespace detail {

// The result includes its surrounding quotes, so callers add none. Invalid UTF-8 is replaced
// instead of making dump throw.
std::string js_string_literal(std::string_view text) {
  std::string literal =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // JSON allows these two separators raw; older JavaScript engines end a line at them.
  std::string escaped;
  escaped.reserve(literal.size());
  for (std::size_t i = 0; i < literal.size(); ++i) {
    // Near the end compare sees fewer than three bytes and simply does not match. After a match, i
    // += 2 and the loop's own step together pass the three bytes of the separator.
    if (literal.compare(i, 3, "\xE2\x80\xA8") == 0) {
      escaped += "\\u2028";
      i += 2;
    } else if (literal.compare(i, 3, "\xE2\x80\xA9") == 0) {
      escaped += "\\u2029";
      i += 2;
    } else {
      escaped += literal[i];
    }
  }
  return escaped;
}

std::string file_url(const std::filesystem::path& absolute) {
  std::string url = "file://";
  for (unsigned char c : absolute.generic_string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      static constexpr char digits[] = "0123456789ABCDEF";
      url += '%';
      url += digits[c >> 4];
      url += digits[c & 0xf];
    }
  }
  return url;
}

shell::Result<> open_start_page(shell::Window& main, const Config& config,
                                std::uint16_t server_port, const std::filesystem::path& exe_dir) {
  auto page = start_page(config, server_port, exe_dir);
  if (!page) return std::unexpected(page.error());
  // location.replace puts the page in place of about:blank in the history, so going back does not
  // land on the blank page. The address goes through js_string_literal so that quotes or
  // backslashes in it cannot end the string early.
  if (page->how == StartPage::How::replace_location) {
    main.eval("window.location.replace(" + js_string_literal(page->address) + ");");
  } else {
    main.navigate(page->address);
  }
  return {};
}

void show_startup_message(shell::Application& app, shell::Window& main, const Config& config,
                          bool chinese) {
  shell::MessageDialog dialog;
  dialog.kind = shell::MessageDialog::Kind::info;
  dialog.title = ui_text(chinese, "tip");
  dialog.message = config.exeAlert;
  dialog.ok_label = ui_text(chinese, "ok");
  dialog.owner = &main;
  app.show_message(std::move(dialog), [](bool) {});
}

void apply_webview_settings(shell::Window& main, const Config& config) {
  if (is_on(config.disableDevTool)) main.set_devtools_enabled(false);
  if (is_false(config.showContextMenu)) main.set_context_menu_enabled(false);
}

// Icon trouble never stops set-up: a missing file falls through to the default icon silently, and
// one that load_png rejects does so after a printed line.
void set_window_icon(shell::Application& app, shell::Window& main,
                     const std::filesystem::path& exe_dir) {
  const std::filesystem::path file = exe_dir / "resources" / "icon.png";
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    auto icon = app.load_png(file);
    if (icon) {
      main.set_icon(*icon);
      return;
    }
    print_line(file.string() + " is not a usable icon (" + icon.error() +
               "); keeping the default window icon");
  }
  main.set_icon(app.default_icon());
}

void subscribe_create_window_request(shell::Application& app, const Config& config) {
  // The settings are computed once, when subscribing, and the listener owns them, so it needs no
  // reference to config. They are copied, not moved, into create_window because the event can come
  // again.
  app.listen(shell::create_window_request_event,
             [settings = secondary_window_settings(config)](shell::Application& app) {
               auto created = app.create_window(settings);
               if (!created) {
                 print_line("window " + settings.label + " not opened: " + created.error());
               }
             });
}

// Runs the steps in a fixed order and stops at the first one the program cannot do without:
// shortcuts, main window, tray, executable directory or start page. Autostart, saved placement and
// the icon may fail without ending set-up.
shell::Result<> run_setup(shell::Application& app, SetupContext context,
                          const ExeDirSource& exe_dir) {
  const Config& config = context.config;

  if (auto keys = register_fullscreen_keys(app, config); !keys) {
    return std::unexpected("cannot attach the global shortcuts: " + keys.error());
  }

  shell::WindowSettings settings = main_window_settings(config);

  if (is_on(config.autoStart)) (void)app.enable_autostart();

  auto created = app.create_window(std::move(settings));
  if (!created) return std::unexpected("cannot create the main window: " + created.error());
  shell::Window& main = **created;

  // Both hiding options rely on the tray icon as the way back to a hidden window, so failing to
  // create it ends set-up.
  if (is_on(config.hideWhenClose) || is_on(config.hideWhenMinimize)) {
    if (auto tray = create_tray(app, config); !tray) {
      return std::unexpected("cannot create the tray icon: " + tray.error());
    }
  }

  if (!config.exeAlert.empty()) show_startup_message(app, main, config, context.chinese);

  apply_webview_settings(main, config);

  // Done while the window is still hidden and before full screen, so the saved size applies to the
  // normal window. A failure costs only the saved placement.
  if (is_on(config.savePosition)) {
    if (auto restored = app.restore_window_state(main, shell::state_size | shell::state_position);
        !restored) {
      print_line("cannot restore the main window's size and position: " + restored.error());
    }
  }

  auto dir = exe_dir();
  if (!dir) return std::unexpected("failed to get current exe path: " + dir.error());
  set_window_icon(app, main, *dir);

  if (is_on(config.fullScreen)) main.set_fullscreen(true);

  main.show();

  if (auto opened = open_start_page(main, config, context.server_port, *dir); !opened) {
    return opened;
  }

  subscribe_create_window_request(app, config);
  return {};
}

}  // namespace detail

}  // namespace quillbox
