// A shell window: a GtkWindow holding one WebKitWebView.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/diagnostics.hpp"
#include "shell/gtk/backend.hpp"

#include <gdk/gdkwayland.h>

namespace quillbox::gtk_shell {

namespace {

// Page-side pinch zoom is a viewport matter: this keeps touch panning and drops pinching.
constexpr const char* no_pinch_style = "html { touch-action: pan-x pan-y !important; }";

WebKitUserScript* page_script(const char* source) {
  return webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

// The key or button as the policies name it, with the modifiers held.
shell::Shortcut shortcut_of(const char* name, guint state) {
  std::uint32_t modifiers = shell::Shortcut::none;
  if (state & GDK_SHIFT_MASK) modifiers |= shell::Shortcut::shift;
  if (state & GDK_CONTROL_MASK) modifiers |= shell::Shortcut::control;
  if (state & GDK_MOD1_MASK) modifiers |= shell::Shortcut::alt;
  if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) modifiers |= shell::Shortcut::super;
  return shell::Shortcut{name, modifiers};
}

// Whatever the size asked for, GTK gets a whole number it can draw (X and GDK stop at 32767).
int logical(double pixels) {
  if (!(pixels >= 1)) return 1;  // NaN too
  return static_cast<int>(std::lround(std::min(pixels, 32767.0)));
}

}  // namespace

ShellWindow::ShellWindow(ShellApp& app, shell::WindowSettings settings, WebKitWebView* related)
    : app_(app),
      label_(std::move(settings.label)),
      content_(webkit_user_content_manager_new()),
      resizable_(settings.resizable),
      maximizable_(settings.maximizable),
      context_menu_(settings.context_menu),
      kept_above_(settings.always_on_top),
      opened_by_page_(related != nullptr),
      resize_border_(settings.resize_border) {
  // Bridge first, then the extensions' scripts, then the window's own.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_.get(), bridge_handler_name, bridge_world_name);
  auto add = [this](WebKitUserScript* script) {
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  };
  add(webkit_user_script_new_for_world(
      bridge_world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world_name, nullptr, nullptr));
  add(page_script(bridge_page_script.c_str()));
  add(page_script(notification_permission_script));
  for (const auto& script : app_.core().builder().page_scripts) add(page_script(script.c_str()));
  for (const auto& script : settings.initialization_scripts) add(page_script(script.c_str()));
  g_signal_connect(content_.get(), "script-message-with-reply-received::quillbox",
                   G_CALLBACK(on_message), this);
  {
    GCharPtr name(g_uuid_string_random());
    bridge_name_ = name.get();
  }

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings, settings.devtools);
  webkit_settings_set_javascript_can_access_clipboard(web_settings, settings.clipboard);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, TRUE);
  if (settings.user_agent && !settings.user_agent->empty())
    webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());
  // Only file: documents reach other files; web security and the same-origin rule stay on.
  webkit_settings_set_allow_file_access_from_file_urls(web_settings,
                                                       settings.file_access_from_files);
  webkit_settings_set_allow_universal_access_from_file_urls(web_settings, FALSE);
  webkit_settings_set_disable_web_security(web_settings, FALSE);
  if (!settings.pinch_zoom) block_pinch_zoom();
  const double zoom = settings.zoom;

  const gboolean ephemeral = related ? webkit_web_view_is_ephemeral(related) : settings.incognito;
  if (related) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                         web_settings, "user-content-manager", content_.get(),
                                         nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                         "settings", web_settings, "user-content-manager",
                                         content_.get(), "is-ephemeral", ephemeral, nullptr));
  }
  g_object_unref(web_settings);
  if (zoom > 0 && zoom != 1.0) webkit_web_view_set_zoom_level(view_, zoom);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(gtk_window(),
                       shell::native_text(settings.title, shell::native_title_bytes).c_str());
  gtk_window_set_resizable(gtk_window(), settings.resizable);
  apply_size(settings.width, settings.height);
  gtk_window_set_decorated(gtk_window(), settings.decorations);
  gtk_window_set_keep_above(gtk_window(), settings.always_on_top);
  if (settings.maximized) gtk_window_maximize(gtk_window());
  if (settings.fullscreen) set_fullscreen(true);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(on_key), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_page_close), this);
  g_signal_connect(view_, "event", G_CALLBACK(on_pinch), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  if (related) g_signal_connect(view_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  title_from_page_ = std::move(settings.title_from_page);
  if (title_from_page_)
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request,
                                  gpointer self) noexcept -> gboolean {
                     auto* window = static_cast<ShellWindow*>(self);
                     bool handled = false;
                     guarded("permission request",
                             [&] { handled = window->app_.permission_request(*window, request); });
                     return handled;
                   }),
                   this);
  g_signal_connect(view_, "show-notification",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNotification* notification,
                                  gpointer self) noexcept -> gboolean {
                     auto* window = static_cast<ShellWindow*>(self);
                     bool handled = false;
                     guarded("notification", [&] {
                       handled = window->app_.page_notification(*window, notification);
                     });
                     return handled;
                   }),
                   this);

  // A window that cannot be resized is not maximisable either: GTK fixes its size hints.
  // A resizable but not maximisable one loses the window manager's maximise function.
  if (settings.resizable && !settings.maximizable) {
    gtk_widget_realize(window_);
    gdk_window_set_functions(gtk_widget_get_window(window_),
                             static_cast<GdkWMFunction>(GDK_FUNC_RESIZE | GDK_FUNC_MOVE |
                                                        GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
  }
  if (!related && !settings.url.empty()) {
    if (settings.url == "about:blank") webkit_web_view_load_uri(view_, "about:blank");
    else navigate(settings.url);
  }
  if (settings.visible && !related) gtk_widget_show(window_);
}

ShellWindow::~ShellWindow() {
  waiting_dialogs_.clear();
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (!destroyed_ && window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

void ShellWindow::block_pinch_zoom() {
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(no_pinch_style, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content_.get(), sheet);
  webkit_user_style_sheet_unref(sheet);
  // Touchpad pinches reach the webview as GDK events; swallowing them keeps the zoom.
  pinch_blocked_ = true;
}

void ShellWindow::apply_size(double width, double height) {
  const int w = logical(width), h = logical(height);
  if (resizable_) {
    gtk_window_set_default_size(gtk_window(), w, h);
    gtk_window_resize(gtk_window(), w, h);
  } else {
    // A fixed-size GtkWindow takes its size from its content's request.
    gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
  }
}

void ShellWindow::show() {
  // GTK maps a window hidden while minimised as minimised again, which reads as a new minimise.
  if (!gtk_widget_get_visible(window_)) gtk_window_deiconify(gtk_window());
  gtk_widget_show(window_);
  gtk_window_present(gtk_window());
  // Dialogs opened while the window was hidden stay above it once it appears.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* other = GTK_WINDOW(item->data);
    if (gtk_window_get_transient_for(other) == gtk_window() &&
        gtk_widget_get_visible(GTK_WIDGET(other)))
      gtk_window_present(other);
  }
  g_list_free(toplevels);
  for (auto& dialog : std::exchange(waiting_dialogs_, {})) {
    if (gtk_widget_in_destruction(dialog.get())) continue;
    gtk_widget_show_all(dialog.get());
    gtk_window_present(GTK_WINDOW(dialog.get()));
  }
}

void ShellWindow::show_dialog(GtkWidget* dialog) {
  if (gtk_widget_get_visible(window_)) {
    gtk_widget_show_all(dialog);
    return;
  }
  waiting_dialogs_.emplace_back(GTK_WIDGET(g_object_ref(dialog)));
}

void ShellWindow::hide() {
  focus_wanted_ = false;
  gtk_widget_hide(window_);
}

void ShellWindow::set_focus() {
  // Presenting would also show a hidden window and restore a minimised one: focus only.
  if (!gtk_widget_get_visible(window_)) return;
  focus_wanted_ = true;
  if (!minimized_) ask_for_focus();
}

void ShellWindow::ask_for_focus() {
  // Where the desktop guards the focus (Wayland), a launcher's token lets us take it.
  if (!app_.activation_token().empty())
    gtk_window_set_startup_id(gtk_window(), app_.activation_token().c_str());
  gtk_window_present_with_time(gtk_window(), gtk_get_current_event_time());
}

void ShellWindow::set_fullscreen(bool on) {
  if (!on) return gtk_window_unfullscreen(gtk_window());
  if (resizable_ || !gtk_widget_get_mapped(window_)) {
    // A fixed-size window's size hints would keep it from filling the screen.
    if (!resizable_) gtk_window_set_resizable(gtk_window(), TRUE);
    return gtk_window_fullscreen(gtk_window());
  }
  // A shown fixed-size window drops its size hints first: Wayland takes new hints with the
  // next frame, and a full-screen request before it leaves the window at its fixed size.
  gtk_window_set_resizable(gtk_window(), TRUE);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
  if (clock == nullptr) return gtk_window_fullscreen(gtk_window());
  struct Pending {
    GtkWindow* window;
    gulong handler = 0;
  };
  auto* pending = new Pending{gtk_window()};
  pending->handler = g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer data) noexcept {
        auto* waiting = static_cast<Pending*>(data);
        const gulong handler = waiting->handler;
        gtk_window_fullscreen(waiting->window);
        g_signal_handler_disconnect(clock, handler);  // frees `waiting`
      }),
      pending, +[](gpointer data, GClosure*) noexcept { delete static_cast<Pending*>(data); },
      G_CONNECT_DEFAULT);
  gtk_widget_queue_resize(window_);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
}

void ShellWindow::set_title(std::string_view title) {
  gtk_window_set_title(gtk_window(), shell::native_text(title, shell::native_title_bytes).c_str());
}

std::string ShellWindow::title() const {
  const char* title = gtk_window_get_title(gtk_window());
  return title ? title : "";
}

void ShellWindow::eval(std::string_view script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ShellWindow::navigate(std::string_view url) {
  webkit_web_view_load_uri(view_, std::string(url).c_str());
}

void ShellWindow::clear_browsing_data() {
  app_.clear_website_data(webkit_web_view_get_website_data_manager(view_));
}

void ShellWindow::reload() {
  webkit_web_view_reload(view_);
}

void ShellWindow::go_back() {
  if (webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
}

void ShellWindow::go_forward() {
  if (webkit_web_view_can_go_forward(view_)) webkit_web_view_go_forward(view_);
}

void ShellWindow::set_zoom(double level) {
  if (std::isfinite(level) && level > 0) webkit_web_view_set_zoom_level(view_, level);
}

double ShellWindow::zoom() const {
  return webkit_web_view_get_zoom_level(view_);
}

void ShellWindow::show_devtools() {
  if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_))) return;
  webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
}

bool ShellWindow::begin_move() {
  // The move must start while the press is held and with its own time: the window manager
  // (X11: _NET_WM_MOVERESIZE) and the compositor (xdg_toplevel.move, the press's serial) take
  // the pointer from there.
  if (!press_.held) return false;
  press_.held = false;
  gtk_window_begin_move_drag(gtk_window(), static_cast<gint>(press_.button),
                             static_cast<gint>(press_.x_root), static_cast<gint>(press_.y_root),
                             press_.time);
  return true;
}

std::optional<GdkWindowEdge> ShellWindow::resize_edge(double x, double y) const {
  if (resize_border_ <= 0 || gtk_window_get_decorated(gtk_window()) ||
      !gtk_window_get_resizable(gtk_window()) || maximized_ || fullscreen_)
    return std::nullopt;
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  const bool left = x < resize_border_, right = x >= width - resize_border_;
  const bool top = y < resize_border_, bottom = y >= height - resize_border_;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

void ShellWindow::close() {
  // As the close button: delete-event first, so the close policies decide.
  gtk_window_close(gtk_window());
}

shell::Placement ShellWindow::placement() const {
  shell::Placement now;
  const int scale = gtk_widget_get_scale_factor(window_);
  int width = 0, height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  now.width = static_cast<std::uint32_t>(std::max(0, width * scale));
  now.height = static_cast<std::uint32_t>(std::max(0, height * scale));
  if (reporting_move_) {
    std::tie(now.x, now.y) = configured_frame();
  } else if (GdkWindow* gdk = gtk_widget_get_window(window_);
             gdk && gtk_widget_get_realized(window_)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    now.x = frame.x * scale;
    now.y = frame.y * scale;
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(gtk_window(), &x, &y);
    now.x = x * scale;
    now.y = y * scale;
  }
  // Wayland never tells a client where its window is.
  now.position_known = !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window_));
  now.maximized = maximized_;
  now.minimized = minimized_;
  now.visible = gtk_widget_get_visible(window_);
  now.decorated = gtk_window_get_decorated(gtk_window());
  now.fullscreen = fullscreen_;
  now.scale = scale;
  return now;
}

void ShellWindow::apply_placement(const shell::PlacementChange& change) {
  const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  if (change.decorated) gtk_window_set_decorated(gtk_window(), *change.decorated);
  if (change.size && change.size->first > 0 && change.size->second > 0)
    apply_size(static_cast<double>(change.size->first) / scale,
               static_cast<double>(change.size->second) / scale);
  if (change.position)
    gtk_window_move(gtk_window(), change.position->first / scale, change.position->second / scale);
  if (change.maximized) {
    if (*change.maximized) {
      gtk_window_maximize(gtk_window());
    } else {
      gtk_window_unmaximize(gtk_window());
    }
  }
  if (change.fullscreen) set_fullscreen(*change.fullscreen);
  if (change.visible) *change.visible ? show() : hide();
}

void ShellWindow::own_dialog(GtkWindow* dialog) const {
  gtk_window_set_transient_for(dialog, gtk_window());
  gtk_window_set_destroy_with_parent(dialog, TRUE);
  if (kept_above_) gtk_window_set_keep_above(dialog, TRUE);
}

void ShellWindow::show_when_ready() {
  show_when_ready_ = true;
}

void ShellWindow::size_on_request(
    std::function<std::optional<shell::Size>(const shell::RequestedGeometry&)> size_for,
    shell::Size screen) {
  size_for_ = std::move(size_for);
  screen_ = screen;
}

// ---- signals ----

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  shell::Policy policy = shell::Policy::allow;
  guarded("close request", [&] {
    policy = window->app_.core().window_event(*window, shell::WindowEvent::close_requested);
  });
  return policy == shell::Policy::block ? TRUE : FALSE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  window->destroyed_ = true;
  g_signal_handlers_disconnect_by_data(window->view_, window);
  guarded("window destroyed", [&] { window->app_.window_destroyed(*window); });
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  guarded("window configured", [&] {
    const bool moved = event->x != window->last_x_ || event->y != window->last_y_;
    const bool resized =
        event->width != window->last_width_ || event->height != window->last_height_;
    window->last_x_ = event->x;
    window->last_y_ = event->y;
    if (moved) window->read_frame_offset(event->x, event->y);
    window->last_width_ = event->width;
    window->last_height_ = event->height;
    if (moved) {
      window->reporting_move_ = true;
      struct Reported {
        bool& flag;
        ~Reported() { flag = false; }
      } reported{window->reporting_move_};
      window->app_.core().window_event(*window, shell::WindowEvent::moved);
    }
    if (resized) window->app_.core().window_event(*window, shell::WindowEvent::resized);
  });
  return FALSE;
}

// A busy application reads a configure event late: the window may have been maximised since.
// The place a move is remembered by is the event's, so the frame's offset is read only while
// the event still tells where the window is; an old event keeps the offset read before.
void ShellWindow::read_frame_offset(int x, int y) {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return;
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gdk, &origin_x, &origin_y);
  if (origin_x != x || origin_y != y) return;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  frame_left_ = origin_x - frame.x;
  frame_top_ = origin_y - frame.y;
}

std::pair<std::int32_t, std::int32_t> ShellWindow::configured_frame() const {
  const int scale = gtk_widget_get_scale_factor(window_);
  return {(last_x_ - frame_left_) * scale, (last_y_ - frame_top_) * scale};
}

gboolean ShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event,
                                      gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  guarded("window state", [&] {
    const auto state = event->new_window_state;
    const bool left_fullscreen = window->fullscreen_ && (state & GDK_WINDOW_STATE_FULLSCREEN) == 0;
    window->fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (left_fullscreen && !window->resizable_)
      gtk_window_set_resizable(window->gtk_window(), FALSE);
    window->maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    window->minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // Minimising and maximising change the window's size as the policies see it.
    if ((event->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED |
                                GDK_WINDOW_STATE_FULLSCREEN)) != 0)
      window->app_.core().window_event(*window, shell::WindowEvent::resized);
  });
  return FALSE;
}

gboolean ShellWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  guarded("map", [&] {
    // Mapped again: no longer minimised, whatever state event is still to come. Asked once:
    // presenting may map the window again (Wayland).
    if (std::exchange(window->focus_wanted_, false)) window->ask_for_focus();
  });
  return FALSE;
}

gboolean ShellWindow::on_focus(GtkWidget*, GdkEvent* event, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  if (event->type == GDK_FOCUS_CHANGE && event->focus_change.in) window->focus_wanted_ = false;
  // A key released while another window has the focus never reaches this one.
  if (event->type == GDK_FOCUS_CHANGE && !event->focus_change.in) window->keys_down_.clear();
  guarded("focus",
          [&] { window->app_.core().window_event(*window, shell::WindowEvent::focus_changed); });
  return FALSE;
}

gboolean ShellWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  bool handled = false;
  guarded("key", [&] {
    const bool press = event->type == GDK_KEY_PRESS;
    const auto state = press ? shell::ShortcutState::pressed : shell::ShortcutState::released;
    const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
    SeenKey seen{event->type, event->keyval, event->time};
    const auto earlier = std::ranges::find_if(
        window->seen_keys_, [&](const SeenKey& key) { return key.same_event(seen); });
    if (earlier != window->seen_keys_.end()) {
      // WebKit hands back a key its page neither prevented nor used, later, when other keys
      // may have come between: its second turn, once.
      if (!earlier->delivered || name == nullptr) return;
      earlier->delivered = false;
      window->app_.core().unused_key(*window, shortcut_of(name, event->state), state);
      return;
    }
    window->seen_keys_.push_back(seen);
    if (window->seen_keys_.size() > 32) window->seen_keys_.pop_front();
    // Held keys by their key, not their symbol: Shift let go first turns the release of
    // Shift+= ("plus") into one of "equal".
    const guint key = event->hardware_keycode;
    if (!window->keys_down_.passes(key, state)) return;
    if (press) window->app_.core().user_pressed();
    if (name == nullptr) return;
    window->seen_keys_.back().delivered = true;
    handled = window->app_.core().key(*window, shortcut_of(name, event->state), state);
  });
  return handled ? TRUE : FALSE;
}

gboolean ShellWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  bool handled = false;
  guarded("button", [&] {
    if (event->type == GDK_BUTTON_PRESS) window->app_.core().user_pressed();
    if (event->button == GDK_BUTTON_PRIMARY) {
      if (event->type == GDK_BUTTON_RELEASE) {
        window->press_.held = false;
        return;
      }
      if (event->type != GDK_BUTTON_PRESS) return;
      // A frameless window's edges resize it, before the page sees the press.
      if (const auto edge = window->resize_edge(event->x, event->y)) {
        gtk_window_begin_resize_drag(window->gtk_window(), *edge, static_cast<gint>(event->button),
                                     static_cast<gint>(event->x_root),
                                     static_cast<gint>(event->y_root), event->time);
        handled = true;
        return;
      }
      window->press_ = {event->button, event->x_root, event->y_root, event->time, true};
      return;
    }
    // The pointer's back and forward buttons; a double press is no new press.
    if (event->button != 8 && event->button != 9) return;
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return;
    handled = window->app_.core().key(
        *window, shortcut_of(event->button == 8 ? "Button8" : "Button9", event->state),
        event->type == GDK_BUTTON_PRESS ? shell::ShortcutState::pressed
                                        : shell::ShortcutState::released);
  });
  return handled ? TRUE : FALSE;
}

gboolean ShellWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                      WebKitHitTestResult*, gpointer self) noexcept {
  return static_cast<ShellWindow*>(self)->context_menu_ ? FALSE : TRUE;
}

GtkWidget* ShellWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                  gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  GtkWidget* popup_view = nullptr;
  guarded("new window", [&] {
    const bool gesture = action && webkit_navigation_action_is_user_gesture(action);
    if (ShellWindow* popup = window->app_.window_for_request(view, gesture))
      popup_view = GTK_WIDGET(popup->web_view());
  });
  return popup_view;
}

void ShellWindow::on_ready_to_show(WebKitWebView* view, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  guarded("popup shown", [&] {
    // The page's window features (window.open's width and height) are known from here on.
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    if (window->size_for_) {
      const shell::RequestedGeometry asked{
          {static_cast<double>(geometry.width), static_cast<double>(geometry.height)},
          window->screen_};
      if (const auto size = window->size_for_(asked)) window->apply_size(size->width, size->height);
    }
    if (window->show_when_ready_) window->show();
  });
}

void ShellWindow::on_page_close(WebKitWebView*, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  guarded("page closed its window", [&] { gtk_widget_destroy(window->window_); });
}

void ShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  guarded("page committed", [&] {
    const char* committed = webkit_web_view_get_uri(window->view_);
    window->shown_ = window->loading_stand_in_ || !committed ? "" : committed;
    window->loading_stand_in_ = false;
    const std::string script = "window.__quillboxNameWindow && window.__quillboxNameWindow('" +
                               window->bridge_name_ + "')";
    webkit_web_view_evaluate_javascript(window->view_, script.c_str(), -1, bridge_world_name,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

gboolean ShellWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer self) noexcept {
  auto* receiver = static_cast<ShellWindow*>(self);
  guarded("page call", [&] {
    auto answer = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
    // The relay of the private script world sends {url: its frame's address, call: JSON}.
    auto text_of = [&](const char* name) -> std::optional<std::string> {
      if (!jsc_value_is_object(value)) return std::nullopt;
      GObjectPtr<JSCValue> property(jsc_value_object_get_property(value, name));
      if (!property || !jsc_value_is_string(property.get())) return std::nullopt;
      GCharPtr text(jsc_value_to_string(property.get()));
      return std::string(text.get());
    };
    const auto url = text_of("url");
    const auto call = text_of("call");
    if (!url || !call) return answer->reject("malformed message");
    bool gesture = false;
    if (jsc_value_is_object(value)) {
      GObjectPtr<JSCValue> flag(jsc_value_object_get_property(value, "gesture"));
      gesture = flag && jsc_value_is_boolean(flag.get()) && jsc_value_to_boolean(flag.get());
    }
    // The handler is the opener's for the windows its pages opened: the call names its window
    // (a frame that could not learn the name is taken to be the handler's own window's).
    ShellWindow* window = receiver;
    if (const auto name = text_of("window")) {
      window = receiver->app_.window_by_bridge_name(*name);
      if (!window) return answer->reject("the calling window is gone");
    }
    // The top frame's address is the webview's own, never one a page reports.
    const char* top = webkit_web_view_get_uri(window->view_);
    window->app_.page_call(window->destroyed_ ? nullptr : window,
                           shell::CallSource(*url, top ? top : "", gesture), *call,
                           std::move(answer));
  });
  return TRUE;
}

gboolean ShellWindow::on_pinch(GtkWidget*, GdkEvent* event, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  return window->pinch_blocked_ && event->type == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
}

gboolean ShellWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                       gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  bool handled = false;
  guarded("script dialog", [&] { handled = window->app_.script_dialog(*window, dialog); });
  return handled ? TRUE : FALSE;
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  bool decided = false;
  guarded("navigation", [&] {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(answer);
      const bool supported = webkit_response_policy_decision_is_mime_type_supported(answer);
      const bool main = webkit_response_policy_decision_is_main_frame_main_resource(answer);
      const char* uri = webkit_uri_response_get_uri(response);
      const std::string address = uri ? uri : "";
      // The engine saves an answer marked as an attachment, and one of a type it cannot show,
      // as a download. A main document so answered in a window with nothing else to show fails.
      SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
      const char* disposition =
          headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
      const bool attachment = disposition && shell::attachment_disposition(disposition);
      if (main && (!supported || attachment)) {
        const char* mime = webkit_uri_response_get_mime_type(response);
        if (const auto failure = shell::unshowable_answer_failure(
                {address, mime ? mime : "", attachment}, window->shown_,
                window->opened_by_page_)) {
          if (auto page = window->app_.core().load_failed(*window, *failure)) {
            webkit_policy_decision_ignore(decision);
            decided = true;
            window->stand_in(*page, address);
            return;
          }
        }
      }
      // A frame of another site saves nothing without the user's click.
      if (!main && (!supported || attachment)) {
        const char* top = webkit_web_view_get_uri(window->view_);
        if (!window->app_.core().frame_download_allowed(address, top ? top : "")) {
          warn("window " + window->label_ + ": not downloading " + address +
               ": asked for by a frame of another site without the user's click");
          webkit_policy_decision_ignore(decision);
          decided = true;
          return;
        }
      }
      // What the webview cannot show (an archive, a program) is downloaded, not dropped.
      if (!supported) {
        webkit_policy_decision_download(decision);
        decided = true;
        return;
      }
      if (!main) return;
      const auto status = static_cast<int>(webkit_uri_response_get_status_code(response));
      if (!shell::failed_load_status(status)) return;
      auto page = window->app_.core().load_failed(*window, shell::LoadFailure{address, "", status});
      if (!page) return;
      webkit_policy_decision_ignore(decision);
      decided = true;
      window->stand_in(*page, address);
      return;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const shell::Navigation navigation{uri ? uri : "",
                                       type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                       webkit_navigation_action_is_user_gesture(action) != FALSE};
    if (window->app_.core().navigation(*window, navigation) == shell::NavigationAnswer::show)
      return;
    webkit_policy_decision_ignore(decision);
    decided = true;
  });
  return decided ? TRUE : FALSE;
}

gboolean ShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri,
                                     GError* error, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  bool replaced = false;
  guarded("failed load", [&] {
    // A load given up for another (a new navigation, a refused or ignored one) is no failure.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
      return;
    const std::string address = uri ? uri : "";
    auto page = window->app_.core().load_failed(
        *window, shell::LoadFailure{address, error && error->message ? error->message : "", 0});
    if (!page) return;
    window->stand_in(*page, address);
    replaced = true;
  });
  return replaced ? TRUE : FALSE;
}

void ShellWindow::stand_in(const std::string& page, const std::string& address) {
  loading_stand_in_ = true;
  webkit_web_view_load_alternate_html(view_, page.c_str(), address.c_str(), nullptr);
}

void ShellWindow::on_title_changed(GObject*, GParamSpec*, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  guarded("page title", [&] {
    const char* title = webkit_web_view_get_title(window->view_);
    window->set_title(window->title_from_page_(title ? title : ""));
  });
}

}  // namespace quillbox::gtk_shell
