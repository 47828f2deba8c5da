// A shell window's webview: what it loads and shows, and the engine's signals about its pages.
#include <cmath>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/diagnostics.hpp"
#include "shell/gtk/backend.hpp"

namespace quillbox::gtk_shell {

namespace {

// Page-side pinch zoom is a viewport matter: this keeps touch panning and drops pinching.
constexpr const char* no_pinch_style = "html { touch-action: pan-x pan-y !important; }";

}  // namespace

// Touch and touchpad pinches take different ways, so each is stopped separately: the style sheet
// covers touch, and pinch_blocked_ makes on_pinch swallow touchpad events. The constructor calls
// this before view_ exists, so it may use only content_ and the flag.
void ShellWindow::block_pinch_zoom() {
  // At user level an !important rule wins over a page's own !important rules, so a page can't turn
  // pinching back on. The null lists apply it to every address.
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(no_pinch_style, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content_.get(), sheet);
  // The content manager holds its own reference, so ours is released.
  webkit_user_style_sheet_unref(sheet);
  // Touchpad pinches reach the webview as GDK events; swallowing them keeps the zoom.
  pinch_blocked_ = true;
}

// The length is passed because a string_view need not end in a NUL. The script runs in the page's
// own world, and with no callback its result and any exception it throws are dropped.
void ShellWindow::eval(std::string_view script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// WebKit expects a NUL-terminated string, hence the copy.
void ShellWindow::navigate(std::string_view url) {
  webkit_web_view_load_uri(view_, std::string(url).c_str());
}

// The data belongs to the view's data manager, which windows of the same web context share, so
// this clears more than what this window's pages stored. It returns before the clearing is done.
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
  // Zero, negative numbers, NaN and infinity are ignored and the old level stays. 1.0 is normal
  // size, so 1.5 shows the page at 150%.
  if (std::isfinite(level) && level > 0) webkit_web_view_set_zoom_level(view_, level);
}

double ShellWindow::zoom() const {
  return webkit_web_view_get_zoom_level(view_);
}

// Does nothing in a window made without the devtools setting, which the constructor turns into the
// developer extras flag.
void ShellWindow::show_devtools() {
  if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_))) return;
  webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
}

// This only sets a flag for on_ready_to_show, so it has to be called before the engine emits that
// signal. The signal is connected only for windows made with a related view; in others the flag
// has no effect.
void ShellWindow::show_when_ready() {
  show_when_ready_ = true;
}

// Nothing is resized here: on_ready_to_show calls size_for with the size the page asked for and
// this screen size.
void ShellWindow::size_on_request(
    std::function<std::optional<shell::Size>(const shell::RequestedGeometry&)> size_for,
    shell::Size screen) {
  size_for_ = std::move(size_for);
  screen_ = screen;
}

// ---- signals ----

gboolean ShellWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                      WebKitHitTestResult*, gpointer self) noexcept {
  // TRUE tells WebKit the event is dealt with, which suppresses its menu.
  return static_cast<ShellWindow*>(self)->context_menu_ ? FALSE : TRUE;
}

// Asks the application for a window for window.open or a link to a new one. WebKit loads the page
// into the view returned here; null, also the result when the handler throws, opens nothing.
GtkWidget* ShellWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                  gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  GtkWidget* popup_view = nullptr;
  guarded("new window", [&] {
    // A missing action counts as no user gesture, the stricter reading.
    const bool gesture = action && webkit_navigation_action_is_user_gesture(action);
    if (ShellWindow* popup = window->app_.window_for_request(view, gesture))
      popup_view = GTK_WIDGET(popup->web_view());
  });
  return popup_view;
}

// The size is applied before the window is shown, so a popup doesn't appear at one size and then
// jump to another.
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
      // An empty answer keeps the size the constructor gave the window.
      if (const auto size = window->size_for_(asked)) window->apply_size(size->width, size->height);
    }
    // A window not marked by show_when_ready stays hidden here.
    if (window->show_when_ready_) window->show();
  });
}

void ShellWindow::on_page_close(WebKitWebView*, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  // window.close() destroys the window directly. The close policies asked in on_delete play no
  // part, unlike in close().
  guarded("page closed its window", [&] { gtk_widget_destroy(window->window_); });
}

void ShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  // Commit is the first point at which the view's address and script context are those of the new
  // document; the other load events are of no use here.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  guarded("page committed", [&] {
    const char* committed = webkit_web_view_get_uri(window->view_);
    window->shown_ = window->loading_stand_in_ || !committed ? "" : committed;
    // The flag covers one commit, so the next page counts as real again.
    window->loading_stand_in_ = false;
    // Tells the new document which window it is in; on_message later finds the window by that
    // name. The && makes this a no-op where the function is not defined. The name is a UUID, hex
    // digits and hyphens, so it needs no escaping inside the quotes.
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
    // Made before any check, so that each way out below can answer the waiting page.
    auto answer = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
    // The relay of the private script world sends {url: its frame's address, call: JSON}.
    auto text_of = [&](const char* name) -> std::optional<std::string> {
      // Values of another type are not converted: a number 5 gives nullopt, not "5".
      if (!jsc_value_is_object(value)) return std::nullopt;
      GObjectPtr<JSCValue> property(jsc_value_object_get_property(value, name));
      if (!property || !jsc_value_is_string(property.get())) return std::nullopt;
      GCharPtr text(jsc_value_to_string(property.get()));
      return std::string(text.get());
    };
    const auto url = text_of("url");
    const auto call = text_of("call");
    // url and call are required; gesture and window may be missing.
    if (!url || !call) return answer->reject("malformed message");
    bool gesture = false;
    if (jsc_value_is_object(value)) {
      GObjectPtr<JSCValue> flag(jsc_value_object_get_property(value, "gesture"));
      // Only a real boolean true counts. A missing flag, 1 or "true" means no gesture.
      gesture = flag && jsc_value_is_boolean(flag.get()) && jsc_value_to_boolean(flag.get());
    }
    // The handler is the opener's for the windows its pages opened: the call names its window
    // (a frame that could not learn the name is taken to be the handler's own window's).
    ShellWindow* window = receiver;
    if (const auto name = text_of("window")) {
      window = receiver->app_.window_by_bridge_name(*name);
      // A name that matches no window is refused and doesn't fall back to the receiver, so a late
      // call from a closed popup isn't taken for its opener's.
      if (!window) return answer->reject("the calling window is gone");
    }
    // The top frame's address is the webview's own, never one a page reports.
    const char* top = webkit_web_view_get_uri(window->view_);
    // A ShellWindow can outlive its GTK window; page_call then gets null in place of the window.
    window->app_.page_call(window->destroyed_ ? nullptr : window,
                           shell::CallSource(*url, top ? top : "", gesture), *call,
                           std::move(answer));
  });
  return TRUE;
}

// Connected to the general "event" signal, which GTK emits before the more specific ones. For
// anything but a blocked touchpad pinch it returns FALSE and the event goes on as usual.
gboolean ShellWindow::on_pinch(GtkWidget*, GdkEvent* event, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  return window->pinch_blocked_ && event->type == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
}

gboolean ShellWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                       gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  // Stays false if the application declines or throws, and the engine then shows its own dialog.
  bool handled = false;
  guarded("script dialog", [&] { handled = window->app_.script_dialog(*window, dialog); });
  return handled ? TRUE : FALSE;
}

// Judges two kinds of question: whether to show an answer that has arrived (RESPONSE), and whether
// to start a navigation or open a new window. A return without a decision hands it back to the
// engine, which goes on with the load.
gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  // Set right beside each ignore or download call. TRUE without such a call would leave the load
  // hanging, and FALSE after one would let the engine decide a second time.
  bool decided = false;
  guarded("navigation", [&] {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(answer);
      const bool supported = webkit_response_policy_decision_is_mime_type_supported(answer);
      // True only for the window's own document, not for frames or for parts of a page.
      const bool main = webkit_response_policy_decision_is_main_frame_main_resource(answer);
      const char* uri = webkit_uri_response_get_uri(response);
      const std::string address = uri ? uri : "";
      // The engine saves an answer marked as an attachment, and one of a type it cannot show,
      // as a download. A main document so answered in a window with nothing else to show fails.
      SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
      // Answers from non-HTTP schemes may have no headers, which counts as no attachment.
      const char* disposition =
          headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
      const bool attachment = disposition && shell::attachment_disposition(disposition);
      // Without a failure, or without a page for it, the code falls through to the download rules.
      // For example, an unsupported archive opened from a window already showing a page can end at
      // the download call below.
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
          // Ignoring drops the answer of this frame alone; the page around it stays.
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
      // From here on the type can be shown. A frame's error answer is left to the page, and an
      // attachment in the main frame gets its status checked like any other answer.
      if (!main) return;
      const auto status = static_cast<int>(webkit_uri_response_get_status_code(response));
      if (!shell::failed_load_status(status)) return;
      // Here the failure carries a status and no text; on_load_failed passes a text and status 0.
      auto page = window->app_.core().load_failed(*window, shell::LoadFailure{address, "", status});
      // Without a page of the application's own, the server's error document is shown as it came.
      if (!page) return;
      webkit_policy_decision_ignore(decision);
      decided = true;
      window->stand_in(*page, address);
      return;
    }
    // Plain navigations and new-window requests share this decision type, so one cast serves both.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const shell::Navigation navigation{uri ? uri : "",
                                       type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                       webkit_navigation_action_is_user_gesture(action) != FALSE};
    // Every answer other than show cancels the load in the webview.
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
    // No HTTP answer arrived, so the status is 0 and the engine's message says what went wrong.
    auto page = window->app_.core().load_failed(
        *window, shell::LoadFailure{address, error && error->message ? error->message : "", 0});
    if (!page) return;
    window->stand_in(*page, address);
    replaced = true;
  });
  return replaced ? TRUE : FALSE;
}

// The flag is set before the load so that the commit of this page finds it. The failed address is
// given as the content's address, so the view goes on reporting it rather than a blank one.
void ShellWindow::stand_in(const std::string& page, const std::string& address) {
  loading_stand_in_ = true;
  webkit_web_view_load_alternate_html(view_, page.c_str(), address.c_str(), nullptr);
}

// Connected only when title_from_page_ is set, so the call below never meets an empty function. A
// page without a title passes "".
void ShellWindow::on_title_changed(GObject*, GParamSpec*, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  guarded("page title", [&] {
    const char* title = webkit_web_view_get_title(window->view_);
    window->set_title(window->title_from_page_(title ? title : ""));
  });
}

}  // namespace quillbox::gtk_shell
