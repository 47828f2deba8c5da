// The set-up hook: the main window from the configuration, its start page, and the pieces
// other policies start at fixed points of the sequence.
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/package.hpp"
#include "core/platform.hpp"
#include "policy/policy.hpp"
#include "policy/internal.hpp"
#include "policy/page_scripts.hpp"
#include "core/text.hpp"

namespace quillbox {

shell::WindowSettings main_window_settings(const Settings& s) {
  shell::WindowSettings window;
  window.label = package::main_window;
  // A page of the site folder is the first the window loads: a blank page before it would stay
  // in the history, where Back would lead. The others replace the blank page they start from.
  window.url = s.start_mode() == StartMode::local_file ? "" : "about:blank";
  window.title = s.exe_title;
  window.width = s.width;
  window.height = s.height;
  window.resizable = s.resizable;
  window.maximizable = s.resizable;
  window.maximized = s.maximize_window;
  window.visible = false;
  window.decorations = !s.no_frame_window;
  // Without a frame, the window's own edges resize it.
  window.resize_border = s.no_frame_window && s.resizable ? frameless_resize_border : 0;
  window.always_on_top = s.always_on_top;
  window.content_protected = s.anti_screenshot;
  window.incognito = s.private_mode;
  window.clipboard = true;
  window.pinch_zoom = !s.no_content_scale;
  window.devtools = !s.disable_dev_tool;
  window.context_menu = s.show_context_menu;
  window.file_access_from_files = s.start_mode() == StartMode::local_file;
  window.user_agent = s.user_agent;
  if (s.exe_title.empty()) window.title_from_page = title_from_page;
  if (!s.new_window_in_browser && s.no_new_window) {
    window.initialization_scripts.emplace_back(SAME_WINDOW_LINK_SCRIPT);
  }
  return window;
}

shell::Result<StartPage> start_page(const Settings& s, std::uint16_t server_port,
                                    const std::filesystem::path& exe_dir) {
  if (s.start_mode() == StartMode::remote) {
    return StartPage{StartPage::How::replace_location, s.target_url};
  }
  if (s.start_mode() == StartMode::local_server) {
    return StartPage{StartPage::How::replace_location,
                     "http://127.0.0.1:" + std::to_string(server_port) + "/" + s.target_url};
  }
  const std::filesystem::path file = package::beside(
      exe_dir, std::string(package::site_folder(s.use_local_folder)) + "/" + s.target_url);
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(file, error);
  if (error) {
    return std::unexpected("the start page " + path_to_utf8(file) +
                           " cannot be opened: " + error.message());
  }
  return StartPage{StartPage::How::navigate, detail::file_url(canonical)};
}

shell::Result<> on_setup(shell::Application& app, SetupContext context) {
  return detail::run_setup(app, std::move(context), [] { return executable_dir(); });
}

namespace detail {

std::string js_string_literal(std::string_view text) {
  std::string literal =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // JSON allows these two separators raw; older JavaScript engines end a line at them.
  std::string escaped;
  escaped.reserve(literal.size());
  for (std::size_t i = 0; i < literal.size(); ++i) {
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
  const std::u8string generic = absolute.generic_u8string();
  std::string path(generic.begin(), generic.end());
  // A Windows drive stays as it is written in the address: file:///C:/dir.
  if (absolute.has_root_name() && path.size() >= 2 && path[1] == ':') {
    url += '/';
    url += path.substr(0, 2);
    path.erase(0, 2);
  }
  for (unsigned char c : path) {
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

shell::Result<> open_start_page(shell::Window& main, const Settings& settings,
                                std::uint16_t server_port, const std::filesystem::path& exe_dir) {
  auto page = start_page(settings, server_port, exe_dir);
  if (!page) return std::unexpected(page.error());
  // A web address the engine drops without a word gets the error page in the empty page the
  // window starts with; one a page's script cannot take goes to the engine itself, which says
  // why it fails. Either way the window shows why, and standard error says it once.
  const auto refusal = page->how == StartPage::How::replace_location
                           ? unloadable_start_address(page->address)
                           : std::nullopt;
  if (refusal) {
    if (const auto error_page = handle_load_failure(settings, server_port, main,
                                                    shell::LoadFailure{page->address, *refusal}))
      main.eval("document.open();document.write(" + js_string_literal(*error_page) +
                ");document.close();");
    return {};
  }
  if (page->how == StartPage::How::replace_location &&
      replaceable_start_address(page->address)) {
    main.eval("window.location.replace(" + js_string_literal(page->address) + ");");
  } else {
    main.navigate(page->address);
  }
  return {};
}

void show_startup_message(shell::Application& app, shell::Window& main, const Settings& settings) {
  shell::MessageDialog dialog;
  dialog.kind = shell::MessageDialog::Kind::info;
  dialog.title = ui_text(settings.chinese, "tip");
  dialog.message = settings.exe_alert;
  dialog.ok_label = ui_text(settings.chinese, "ok");
  dialog.owner = &main;
  app.show_message(std::move(dialog), [](bool) {});
}

// The icon of every window and dialog of the application: the one beside the executable, else
// the runtime's own.
void set_application_icon(shell::Application& app, const std::filesystem::path& exe_dir,
                          const shell::Image& default_icon) {
  const std::filesystem::path file = package::beside(exe_dir, package::icon_file);
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    auto icon = app.load_png(file);
    if (icon) return app.set_default_icon(*icon);
    print_line(path_to_utf8(file) + " is not a usable icon (" + icon.error() +
               "); keeping the default window icon");
  }
  app.set_default_icon(default_icon);
}

shell::Result<> run_setup(shell::Application& app, SetupContext context,
                          const ExeDirSource& exe_dir) {
  const Settings& settings = context.settings;

  register_fullscreen_keys();

  shell::WindowSettings window = main_window_settings(settings);
  const shell::Services& services = context.services;
  window.zoom = current_zoom(app, *services.data, settings.private_mode);

  if (settings.auto_start) (void)services.autostart->set(true);

  auto dir = exe_dir();
  if (!dir) return std::unexpected("failed to get current exe path: " + dir.error());
  set_application_icon(app, *dir, services.default_icon);

  auto created = app.create_window(std::move(window));
  if (!created) return std::unexpected("cannot create the main window: " + created.error());
  shell::Window& main = **created;

  if (settings.hide_when_close || settings.hide_when_minimize) {
    // The icon beside the executable, whatever folder the application was started from.
    if (auto tray = create_tray(app, settings, package::beside(*dir, package::icon_file),
                                services.default_icon);
        !tray) {
      return std::unexpected("cannot create the tray icon: " + tray.error());
    }
  }

  if (!settings.exe_alert.empty()) show_startup_message(app, main, settings);

  if (settings.save_position) {
    if (auto restored = restore_window(app, services.window_states.get(), main,
                                       shell::state_size | shell::state_position);
        !restored) {
      print_line("cannot restore the main window's size and position: " + restored.error());
    }
  }

  if (settings.full_screen) {
    shell::PlacementChange full_screen;
    full_screen.fullscreen = true;
    main.apply_placement(full_screen);
  }

  main.show();

  return open_start_page(main, settings, context.server_port, *dir);
}

}  // namespace detail

}  // namespace quillbox
