// A shell window: a GtkWindow holding one WebKitWebView; how it is made, shown, hidden and
// closed. Its webview, input and placement are in webview.cpp, input.cpp and placement.cpp.
#include <utility>

#include "core/diagnostics.hpp"
#include "shell/gtk/backend.hpp"

namespace quillbox::gtk_shell {

namespace {

// Builds a script for the page's own world that runs in every frame before the document's own
// scripts. The caller owns the returned reference; the constructor's add releases it.
WebKitUserScript* page_script(const char* source) {
  return webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

}  // namespace

// The order matters: scripts and settings are ready before the view, since it takes them at
// construction; the signals follow once the widgets are set up, so the setup itself triggers none
// of the handlers; loading and showing come last. With related set, the window is a popup: its
// page loads and shows it.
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
  // Takes over the caller's reference: the content manager keeps its own, and this one is
  // released.
  auto add = [this](WebKitUserScript* script) {
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  };
  // The bridge script runs in a separate script world: it shares the document with the page but
  // not its variables, so page scripts can't reach its functions.
  add(webkit_user_script_new_for_world(
      bridge_world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world_name, nullptr, nullptr));
  add(page_script(bridge_page_script.c_str()));
  add(page_script(notification_permission_script));
  // Scripts run in the order they were added, so these can build on the bridge, and the window's
  // own scripts on these.
  for (const auto& script : app_.core().builder().page_scripts) add(page_script(script.c_str()));
  for (const auto& script : settings.initialization_scripts) add(page_script(script.c_str()));
  // The part after the two colons picks the message handler by name, so it has to match the
  // bridge_handler_name registered above.
  g_signal_connect(content_.get(), "script-message-with-reply-received::quillbox",
                   G_CALLBACK(on_message), this);
  {
    // A random name per window lets on_message tell which window a call came from, because a
    // popup's calls can arrive at its opener's handler.
    GCharPtr name(g_uuid_string_random());
    bridge_name_ = name.get();
  }

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings, settings.devtools);
  webkit_settings_set_javascript_can_access_clipboard(web_settings, settings.clipboard);
  // Allowed for every script, so that window.open without a click still reaches on_create, which
  // passes on whether there was a gesture and leaves the choice to the application.
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, TRUE);
  // A missing or empty user agent keeps the engine's default.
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
    // A related view shares its opener's web process, which window.open needs to link the two
    // pages. It takes the web context and the private mode from that view, so neither is passed
    // here.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                         web_settings, "user-content-manager", content_.get(),
                                         nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                         "settings", web_settings, "user-content-manager",
                                         content_.get(), "is-ephemeral", ephemeral, nullptr));
  }
  // The view holds its own reference to the settings.
  g_object_unref(web_settings);
  // Zero and negative values are skipped, and 1.0 is the default already.
  if (zoom > 0 && zoom != 1.0) webkit_web_view_set_zoom_level(view_, zoom);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(gtk_window(),
                       shell::native_text(settings.title, shell::native_title_bytes).c_str());
  gtk_window_set_resizable(gtk_window(), settings.resizable);
  apply_size(settings.width, settings.height);
  gtk_window_set_decorated(gtk_window(), settings.decorations);
  gtk_window_set_keep_above(gtk_window(), settings.always_on_top);
  // GTK remembers this for a window not yet shown and applies it when the window is mapped.
  if (settings.maximized) gtk_window_maximize(gtk_window());
  if (settings.fullscreen) set_fullscreen(true);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Showing the window later doesn't show its children, so the view is made visible on its own.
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
  // Only a view opened by a page gets this signal handled; other windows are shown at the end of
  // the constructor or by show().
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
                     // If this stays false, WebKit's default applies, which denies the request.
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
                     // False leaves the notification to WebKit's own display.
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
    // The GdkWindow exists only once the widget is realized, and the window isn't shown yet. The
    // list below names each function to keep, and maximize is left out.
    gtk_widget_realize(window_);
    gdk_window_set_functions(gtk_widget_get_window(window_),
                             static_cast<GdkWMFunction>(GDK_FUNC_RESIZE | GDK_FUNC_MOVE |
                                                        GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
  }
  // A popup's first page is loaded by its opener, so loading here would get in its way.
  if (!related && !settings.url.empty()) {
    if (settings.url == "about:blank") webkit_web_view_load_uri(view_, "about:blank");
    else navigate(settings.url);
  }
  // Popups wait for on_ready_to_show, when their requested size is known.
  if (settings.visible && !related) gtk_widget_show(window_);
}

// Two cases: if on_destroy has already run, the widgets are gone and only the content manager's
// handlers are left to disconnect. Otherwise the window is still open and is destroyed here.
ShellWindow::~ShellWindow() {
  waiting_dialogs_.clear();
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (!destroyed_ && window_) {
    // Disconnected before the destroy, so that on_destroy doesn't run and report to the
    // application a window that is already in its destructor.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

void ShellWindow::show() {
  // GTK maps a window hidden while minimised as minimised again, which reads as a new minimise.
  if (!gtk_widget_get_visible(window_)) gtk_window_deiconify(gtk_window());
  gtk_widget_show(window_);
  gtk_window_present(gtk_window());
  // Dialogs opened while the window was hidden stay above it once it appears.
  GList* toplevels = gtk_window_list_toplevels();
  // Only visible dialogs are raised; presenting a hidden one would open it.
  for (GList* item = toplevels; item; item = item->next) {
    auto* other = GTK_WINDOW(item->data);
    if (gtk_window_get_transient_for(other) == gtk_window() &&
        gtk_widget_get_visible(GTK_WIDGET(other)))
      gtk_window_present(other);
  }
  // The list is ours to free, but its windows are not.
  g_list_free(toplevels);
  // The member is emptied before the loop, so each dialog is taken up once, and one added while
  // the loop runs goes into a fresh list.
  for (auto& dialog : std::exchange(waiting_dialogs_, {})) {
    if (gtk_widget_in_destruction(dialog.get())) continue;
    gtk_widget_show_all(dialog.get());
    gtk_window_present(GTK_WINDOW(dialog.get()));
  }
}

// A dialog of a hidden window is kept back and opens with the next show(), instead of appearing
// alone without its window.
void ShellWindow::show_dialog(GtkWidget* dialog) {
  if (gtk_widget_get_visible(window_)) {
    gtk_widget_show_all(dialog);
    return;
  }
  // The list holds a reference of its own, so the pointer stays valid however long the window
  // remains hidden.
  waiting_dialogs_.emplace_back(GTK_WIDGET(g_object_ref(dialog)));
}

void ShellWindow::hide() {
  // A focus wish still open is dropped, or on_map would take the focus when the window is next
  // shown.
  focus_wanted_ = false;
  gtk_widget_hide(window_);
}

void ShellWindow::set_focus() {
  // Presenting would also show a hidden window and restore a minimised one: focus only.
  if (!gtk_widget_get_visible(window_)) return;
  // Remembered for a minimised window, which isn't presented now: on_map asks for the focus once
  // the user restores it. For a window already on screen the request goes out at once, and
  // on_focus clears the wish when the focus arrives.
  focus_wanted_ = true;
  if (!minimized_) ask_for_focus();
}

// The token is set before presenting because the desktop checks it when the request is made.
// Outside an event the time is 0, GDK's value for the current time.
void ShellWindow::ask_for_focus() {
  // Where the desktop guards the focus (Wayland), a launcher's token lets us take it.
  if (!app_.activation_token().empty())
    gtk_window_set_startup_id(gtk_window(), app_.activation_token().c_str());
  gtk_window_present_with_time(gtk_window(), gtk_get_current_event_time());
}

void ShellWindow::set_title(std::string_view title) {
  gtk_window_set_title(gtk_window(), shell::native_text(title, shell::native_title_bytes).c_str());
}

std::string ShellWindow::title() const {
  const char* title = gtk_window_get_title(gtk_window());
  return title ? title : "";
}

// GTK queues the request, so the window still exists when this returns, and a policy may keep it
// open.
void ShellWindow::close() {
  // As the close button: delete-event first, so the close policies decide.
  gtk_window_close(gtk_window());
}

// The transient link keeps the dialog above its window and is also how show() finds it. The dialog
// is destroyed along with the window.
void ShellWindow::own_dialog(GtkWindow* dialog) const {
  gtk_window_set_transient_for(dialog, gtk_window());
  gtk_window_set_destroy_with_parent(dialog, TRUE);
  // An ordinary dialog could end up beneath a window that is kept above the others.
  if (kept_above_) gtk_window_set_keep_above(dialog, TRUE);
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  // Starts as allow, so if the handler throws, the window can still be closed.
  shell::Policy policy = shell::Policy::allow;
  guarded("close request", [&] {
    policy = window->app_.core().window_event(*window, shell::WindowEvent::close_requested);
  });
  // TRUE stops GTK's default, which destroys the window; FALSE lets it go ahead, and on_destroy
  // follows.
  return policy == shell::Policy::block ? TRUE : FALSE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  // Set first, so that a destructor run as a result of window_destroyed leaves the widgets alone.
  window->destroyed_ = true;
  g_signal_handlers_disconnect_by_data(window->view_, window);
  // Last, because the application may let go of this object here; nothing touches window
  // afterwards.
  guarded("window destroyed", [&] { window->app_.window_destroyed(*window); });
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
  // The focus has arrived, so a later map must not ask for it again.
  if (event->type == GDK_FOCUS_CHANGE && event->focus_change.in) window->focus_wanted_ = false;
  // A key released while another window has the focus never reaches this one.
  if (event->type == GDK_FOCUS_CHANGE && !event->focus_change.in) window->keys_down_.clear();
  // Runs for both gaining and losing the focus, and the event doesn't say which. The state above
  // is updated first, so the core's handlers see it current.
  guarded("focus",
          [&] { window->app_.core().window_event(*window, shell::WindowEvent::focus_changed); });
  return FALSE;
}

}  // namespace quillbox::gtk_shell
