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

// The work area of the monitor `widget` is on (its geometry where the desktop tells no work
// area); 0 x 0 when there is none.
shell::Size work_area_of(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  // A widget that is not realized yet has no GdkWindow, so the primary monitor is used for it.
  // Some displays name no primary monitor either, which is one way to the null case below.
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window)
                               : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {static_cast<double>(area.width), static_cast<double>(area.height)};
}

// Carries one start through the main loop as a single pointer. Its own share of the relay keeps
// the receiver reachable until the source is freed, even if the other owners let go first.
struct RelayedStart {
  std::shared_ptr<SecondStartRelay> relay;
  linux_services::SecondStart start;
};

}  // namespace

// ---- second starts ----

void SecondStartRelay::deliver(linux_services::SecondStart start) {
  // shared_from_this needs the relay to be owned by a shared_ptr already and throws bad_weak_ptr
  // otherwise. GLib lets idle sources be added from other threads, so the receiver runs where the
  // default main context is dispatched, not in the caller.
  auto* relayed = new RelayedStart{shared_from_this(), std::move(start)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        auto* item = static_cast<RelayedStart*>(data);
        guarded("second start", [&] {
          // The receiver is looked up at dispatch, not at delivery, so a start queued before
          // connect still reaches a receiver set before the loop gets to it. With none set by
          // then, the start is dropped.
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
    : BackendApplication(std::move(builder), options.permissions),
      context_(std::move(context)),
      options_(std::move(options)) {
  if (context_.default_icon) fallback_icon_ = *context_.default_icon;
  build_web_context();
  if (auto icon = pixbuf_from_image(fallback_icon_)) gtk_window_set_default_icon(icon.get());
}

ShellApp::~ShellApp() {
  // The destructor body runs before the members are destroyed, so the windows go while context_
  // still exists.
  core_.clear_windows();
}

std::expected<int, RunError> ShellApp::run() {
  const shell::Builder& builder = core_.builder();
  if (core_.attached(shell::Extension::single_instance) && options_.second_starts &&
      builder.on_second_instance) {
    options_.second_starts->connect([this](linux_services::SecondStart start) {
      // A focus request during the hand-over carries the launcher's token.
      activation_token_ = std::move(start.activation_token);
      core_.builder().on_second_instance(*this, std::move(start.args), std::move(start.cwd));
      activation_token_.clear();
    });
  }
  // Logout, shut-down and Ctrl+C end through the normal quit path, so on_exit still saves.
  std::vector<guint> signal_sources;
  // g_unix_signal_add runs its callback from the main loop and not in signal context, so the
  // callback may allocate memory and call GTK.
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    signal_sources.push_back(g_unix_signal_add(
        signal,
        [](gpointer self) noexcept -> gboolean {
          guarded("end signal", [&] { static_cast<ShellApp*>(self)->exit(0); });
          // Staying installed lets a second signal arrive here too, and keeps the id valid for
          // RemoveSources below.
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  // Cleans up on each way out of run, an exception included, since the sources hold a bare pointer
  // to this application. It is declared after signal_sources so that it is destroyed first, while
  // the vector it refers to still exists.
  struct RemoveSources {
    std::vector<guint>& ids;
    ~RemoveSources() {
      for (const guint id : ids) g_source_remove(id);
    }
  } remove_sources{signal_sources};
  return core_.run([] { gtk_main(); },
                   [this]() -> std::optional<std::string> {
                     finish_clearing();
                     return std::nullopt;
                   });
}

void ShellApp::post(std::function<void(Application&)> task) {
  // The task runs in a later turn of the main loop, not inside this call, even when posted from
  // the loop's own thread. The destroy callback frees the PostedTask, so it is also freed if the
  // source is removed before it ran.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        auto* posted = static_cast<shell::PostedTask*>(data);
        guarded("posted task", [&] { posted->task(*posted->app); });
        return G_SOURCE_REMOVE;
      },
      new shell::PostedTask{this, std::move(task)},
      [](gpointer data) noexcept { delete static_cast<shell::PostedTask*>(data); });
}

void ShellApp::exit(int code) {
  if (core_.exit(code)) gtk_main_quit();
}

// ---- windows ----

ShellWindow* ShellApp::window_by_bridge_name(std::string_view name) {
  for (shell::Window* window : core_.windows()) {
    // The cast relies on core_ holding ShellWindow objects, which is what add_window and
    // window_for_request hand it.
    auto* shell_window = static_cast<ShellWindow*>(window);
    if (shell_window->bridge_name() == name) return shell_window;
  }
  return nullptr;
}

ShellWindow* ShellApp::add_window(shell::WindowSettings settings, WebKitWebView* related) {
  // The maker takes its settings from core_, because the argument of this call has been moved
  // away. It captures related by reference, so it must run before add_window returns.
  return static_cast<ShellWindow*>(
      &core_.add_window(std::move(settings), [&](shell::WindowSettings hidden) {
        return std::make_unique<ShellWindow>(*this, std::move(hidden), related);
      }));
}

shell::Result<shell::Window*> ShellApp::create_window(shell::WindowSettings settings) {
  if (auto refused = core_.check_new_window(settings); !refused)
    return std::unexpected(refused.error());
  return add_window(std::move(settings), nullptr);
}

ShellWindow* ShellApp::window_for_request(WebKitWebView* opener, bool user_gesture) {
  auto requested = core_.window_request(user_gesture);
  if (requested.kind == shell::RequestedWindow::Kind::refuse) return nullptr;
  const shell::Size screen = work_area_of(GTK_WIDGET(opener));
  ShellWindow* made = nullptr;
  if (requested.kind == shell::RequestedWindow::Kind::window) {
    // Both branches pass the opener on, because WebKitGTK requires the view that answers a page's
    // create request to be related to the view that asked.
    made = add_window(std::move(requested.settings), opener);
  } else {
    made = static_cast<ShellWindow*>(&core_.adopt_window(
        std::make_unique<ShellWindow>(*this, std::move(requested.settings), opener)));
    made->show_when_ready();
  }
  made->size_on_request(std::move(requested.size_for), screen);
  return made;
}

void ShellApp::window_destroyed(ShellWindow& window) {
  // A gpointer carries no type, so the window must go in and come out as the same shell::Window*.
  // The idle callback itself does nothing; the delete sits in the destroy callback.
  core_.remove_window(window, [](std::unique_ptr<shell::Window> gone) {
    // GTK is still inside this window's destroy: free it once the signal is over.
    g_idle_add_full(
        G_PRIORITY_HIGH, [](gpointer) noexcept -> gboolean { return G_SOURCE_REMOVE; },
        gone.release(), [](gpointer data) noexcept { delete static_cast<shell::Window*>(data); });
  });
}

// ---- tray ----

shell::Result<> ShellApp::create_tray(shell::TraySpec spec) {
  auto tray = Tray::create(context_.identifier, spec.icon, std::move(spec.menu),
                           shell::tray_events(*this, spec));
  if (!tray) return std::unexpected(tray.error());
  // The tray is replaced only once the new one exists, so a failed create leaves the earlier tray
  // in place. Having no host is no failure: the tray is kept and tray_visible reports false.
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
    // GDK gives the geometry in application pixels, and the scale turns it into device pixels:
    // 1280 x 720 at scale 2 becomes 2560 x 1440.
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

// ---- page calls ----

void ShellApp::page_call(ShellWindow* caller, const shell::CallSource& source,
                         std::string_view message, Reply reply) {
  core_.page_call(caller, source, message,
                  [reply = std::move(reply)](shell::Result<nlohmann::json> result) {
                    // The callback owns the reply, so the reply is still there if core_ answers
                    // after page_call has returned.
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
  // gtk_init_check returns FALSE where gtk_init would end the process, so the caller gets an error
  // to report. It has to come before ShellApp is built, whose constructor already calls GTK.
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(RunError{RunError::Stage::build, "cannot open the display"});
  return shell::build_and_run<ShellApp>(std::move(context), std::move(builder), std::move(options));
}

}  // namespace quillbox::gtk_shell
