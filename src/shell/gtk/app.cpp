// The GTK application: its run loop, its windows, and what it hands to the policies.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <utility>
#include <vector>

#include <glib-unix.h>

#include <nlohmann/json.hpp>

#include "services/linux/files.hpp"
#include "shell/gtk/backend.hpp"

namespace quillbox::gtk_shell {

namespace {

struct PostedTask {
  ShellApp* app;
  std::function<void(shell::Application&)> task;
};

// The work area of the monitor `widget` is on (its geometry where the desktop tells no work
// area); 0 x 0 when there is none.
shell::Size work_area_of(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window)
                               : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {static_cast<double>(area.width), static_cast<double>(area.height)};
}

struct RelayedStart {
  std::shared_ptr<SecondStartRelay> relay;
  linux_services::SecondStart start;
};

}  // namespace

// ---- second starts ----

void SecondStartRelay::deliver(linux_services::SecondStart start) {
  auto* relayed = new RelayedStart{shared_from_this(), std::move(start)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        auto* item = static_cast<RelayedStart*>(data);
        guarded("second start", [&] {
          if (item->relay->receiver_) item->relay->receiver_(std::move(item->start));
        });
        return G_SOURCE_REMOVE;
      },
      relayed, [](gpointer data) noexcept { delete static_cast<RelayedStart*>(data); });
}

void SecondStartRelay::connect(std::function<void(linux_services::SecondStart)> receiver) {
  receiver_ = std::move(receiver);
}

// ---- the application ----

ShellApp::ShellApp(shell::AppContext context, shell::Builder builder, RunOptions options)
    : context_(std::move(context)),
      builder_(std::move(builder)),
      options_(std::move(options)),
      page_calls_(builder_.commands, builder_.extensions, [&] {
        shell::PermissionSet set = options_.permissions;
        set.origins.insert(set.origins.end(), builder_.own_origins.begin(),
                           builder_.own_origins.end());
        return set;
      }()) {
  if (context_.default_icon) fallback_icon_ = *context_.default_icon;
  build_web_context();
  if (auto icon = pixbuf_from_image(fallback_icon_)) gtk_window_set_default_icon(icon.get());
}

ShellApp::~ShellApp() {
  for (auto& window : windows_) window.reset();
}

bool ShellApp::attached(shell::Extension extension) const {
  return std::ranges::find(builder_.extensions, extension) != builder_.extensions.end();
}

std::expected<int, RunError> ShellApp::run() {
  if (attached(shell::Extension::single_instance) && options_.second_starts &&
      builder_.on_second_instance) {
    options_.second_starts->connect([this](linux_services::SecondStart start) {
      // A focus request during the hand-over carries the launcher's token.
      activation_token_ = std::move(start.activation_token);
      builder_.on_second_instance(*this, std::move(start.args), std::move(start.cwd));
      activation_token_.clear();
    });
  }
  // Logout, shut-down and Ctrl+C end through the normal quit path, so on_exit still saves.
  std::vector<guint> signal_sources;
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    signal_sources.push_back(g_unix_signal_add(
        signal,
        [](gpointer self) noexcept -> gboolean {
          guarded("end signal", [&] { static_cast<ShellApp*>(self)->exit(0); });
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  struct RemoveSources {
    std::vector<guint>& ids;
    ~RemoveSources() {
      for (const guint id : ids) g_source_remove(id);
    }
  } remove_sources{signal_sources};
  if (builder_.on_setup) {
    if (auto done = builder_.on_setup(*this); !done)
      return std::unexpected(RunError{RunError::Stage::setup, done.error()});
  }
  if (!exit_requested_ && !windows_.empty()) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  finish_clearing();
  if (builder_.on_exit) builder_.on_exit(*this);
  return exit_code_;
}

void ShellApp::post(std::function<void(Application&)> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        auto* posted = static_cast<PostedTask*>(data);
        guarded("posted task", [&] { posted->task(*posted->app); });
        return G_SOURCE_REMOVE;
      },
      new PostedTask{this, std::move(task)},
      [](gpointer data) noexcept { delete static_cast<PostedTask*>(data); });
}

void ShellApp::exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  if (loop_running_) gtk_main_quit();
}

// ---- windows ----

shell::Window* ShellApp::window(std::string_view label) {
  const auto it =
      std::ranges::find_if(windows_, [&](const auto& w) { return w->label() == label; });
  return it == windows_.end() ? nullptr : it->get();
}

ShellWindow* ShellApp::window_by_bridge_name(std::string_view name) {
  const auto it =
      std::ranges::find_if(windows_, [&](const auto& w) { return w->bridge_name() == name; });
  return it == windows_.end() ? nullptr : it->get();
}

std::vector<shell::Window*> ShellApp::windows() {
  std::vector<shell::Window*> all;
  for (auto& window : windows_) all.push_back(window.get());
  return all;
}

ShellWindow* ShellApp::find(const shell::Window& window) {
  const auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w.get() == &window; });
  return it == windows_.end() ? nullptr : it->get();
}

ShellWindow* ShellApp::add_window(shell::WindowSettings settings, WebKitWebView* related) {
  const bool visible = settings.visible;
  settings.visible = false;
  windows_.push_back(std::make_unique<ShellWindow>(*this, std::move(settings), related));
  ShellWindow* window = windows_.back().get();
  window_event(*window, shell::WindowEvent::created);
  if (visible) window->show();
  return window;
}

shell::Result<shell::Window*> ShellApp::create_window(shell::WindowSettings settings) {
  if (settings.label.empty()) return std::unexpected("a window needs a label");
  if (window(settings.label))
    return std::unexpected("a window labelled `" + settings.label + "` already exists");
  return add_window(std::move(settings), nullptr);
}

ShellWindow* ShellApp::window_for_request(WebKitWebView* opener, bool user_gesture) {
  // The window the application opens for the request shows the requested page, so that one
  // request never gives two windows; a popup answer gets a plain popup.
  if (!builder_.on_window_request) return nullptr;
  auto answer = builder_.on_window_request(*this, shell::WindowRequest{user_gesture});
  if (answer.kind == shell::WindowAnswer::Kind::refuse) return nullptr;
  const shell::Size screen = work_area_of(GTK_WIDGET(opener));
  if (answer.kind == shell::WindowAnswer::Kind::window && !answer.settings.label.empty() &&
      !window(answer.settings.label)) {
    ShellWindow* made = add_window(std::move(answer.settings), opener);
    made->size_on_request(std::move(answer.size_for), screen);
    return made;
  }

  shell::WindowSettings settings;
  if (answer.kind == shell::WindowAnswer::Kind::popup) settings = std::move(answer.settings);
  // A plain popup's title is its page's, by the rule the answer brings.
  if (!settings.title_from_page)
    settings.title_from_page = std::move(answer.settings.title_from_page);
  settings.label = "popup-" + std::to_string(++popup_count_);
  settings.visible = false;
  windows_.push_back(std::make_unique<ShellWindow>(*this, std::move(settings), opener));
  ShellWindow* popup = windows_.back().get();
  popup->show_when_ready();
  popup->size_on_request(std::move(answer.size_for), screen);
  return popup;
}

void ShellApp::window_event(ShellWindow& window, shell::WindowEvent event, shell::Policy* policy) {
  if (!builder_.on_window_event) return;
  const shell::Policy decided = builder_.on_window_event(*this, window, event);
  if (policy) *policy = decided;
}

void ShellApp::window_destroyed(ShellWindow& window) {
  const auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w.get() == &window; });
  if (it == windows_.end()) return;
  std::unique_ptr<ShellWindow> gone = std::move(*it);
  windows_.erase(it);
  // GTK is still inside this window's destroy: free it once the signal is over.
  ShellWindow* freed_later = gone.release();
  g_idle_add_full(
      G_PRIORITY_HIGH, [](gpointer) noexcept -> gboolean { return G_SOURCE_REMOVE; }, freed_later,
      [](gpointer data) noexcept { delete static_cast<ShellWindow*>(data); });
  window_event(*freed_later, shell::WindowEvent::destroyed);
}

bool ShellApp::window_key(ShellWindow& window, const shell::Shortcut& key,
                          shell::ShortcutState state) {
  return builder_.on_key && builder_.on_key(*this, window, key, state);
}

void ShellApp::window_unused_key(ShellWindow& window, const shell::Shortcut& key,
                                 shell::ShortcutState state) {
  if (builder_.on_unused_key) builder_.on_unused_key(*this, window, key, state);
}

// ---- tray ----

shell::Result<> ShellApp::create_tray(shell::TraySpec spec) {
  Tray::Callbacks callbacks;
  callbacks.on_menu = [this, handler = spec.on_menu](std::string_view id) {
    if (handler) handler(*this, id);
  };
  callbacks.on_icon = [this, handler = spec.on_icon](const shell::TrayIconEvent& event) {
    if (handler) handler(*this, event);
  };
  auto tray =
      Tray::create(context_.identifier, spec.icon, std::move(spec.menu), std::move(callbacks));
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  if (tray_->host() == Tray::Host::none)
    print_line("tray: no tray host is running; the tray icon cannot be seen");
  return {};
}

bool ShellApp::tray_visible() const {
  return tray_ && tray_->host() != Tray::Host::none;
}

// ---- images ----

std::vector<shell::Rect> ShellApp::monitors() const {
  std::vector<shell::Rect> all;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return all;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    all.push_back({area.x * scale, area.y * scale, area.width * scale, area.height * scale});
  }
  return all;
}

void ShellApp::set_default_icon(const shell::Image& icon) {
  if (auto pixbuf = pixbuf_from_image(icon)) gtk_window_set_default_icon(pixbuf.get());
}

shell::Result<shell::Image> ShellApp::load_png(const std::filesystem::path& file) {
  return load_image(file);
}

// ---- navigation ----

shell::NavigationAnswer ShellApp::navigation(ShellWindow& window,
                                             const shell::Navigation& navigation) {
  if (!builder_.on_navigation) return shell::NavigationAnswer::show;
  return builder_.on_navigation(*this, window, navigation);
}

std::optional<std::string> ShellApp::load_failed(ShellWindow& window,
                                                 const shell::LoadFailure& failure) {
  if (!builder_.on_load_failed) return std::nullopt;
  return builder_.on_load_failed(*this, window, failure);
}

// ---- page calls ----

void ShellApp::page_call(ShellWindow* caller, const shell::CallSource& source,
                         std::string_view message, Reply reply) {
  page_calls_.route(*this, caller, source, message,
                    [reply = std::move(reply)](shell::Result<nlohmann::json> result) {
                      if (result) return reply->resolve(*result);
                      reply->reject(result.error());
                    });
}

// ---- run ----

std::expected<int, RunError> run(shell::AppContext context, shell::Builder builder,
                                 RunOptions options) {
  // The window class (X11) and app id (Wayland) are the application's identifier, so docks
  // group its windows and match its launcher's StartupWMClass.
  g_set_prgname(context.identifier.c_str());
  gdk_set_program_class(context.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(RunError{RunError::Stage::build, "cannot open the display"});
  try {
    ShellApp app(std::move(context), std::move(builder), std::move(options));
    return app.run();
  } catch (const std::exception& e) {
    return std::unexpected(RunError{RunError::Stage::build, e.what()});
  }
}

}  // namespace quillbox::gtk_shell
