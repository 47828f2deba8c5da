// The webview of a window: WebView2's controller, its settings and scripts, and the events it
// hands to the policies.
#include <cmath>

#include <nlohmann/json.hpp>

#include "shell/bridge_script.hpp"
#include "shell/page_texts.hpp"
#include "shell/windows/backend.hpp"

namespace quillbox::windows_shell {

// Every frame: invoke() posts {id, call, gesture} to the host, which answers with {id, ok,
// value | error}. The address of the calling frame is the webview's, never one the page sends.
const std::string bridge_page_script = shell::bridge_page_script(std::string(R"js(
  const host = window.chrome && window.chrome.webview;
  if (!host) return;)js") + std::string(shell::gesture_rule_script) +
                                                                 R"js(
  const send = (id, call) =>
      host.postMessage(JSON.stringify({quillbox: true, id, call, gesture: gesture()}));
  const listen = (receive) => host.addEventListener('message', (event) => {
    if (event.data && event.data.quillbox === true) receive(event.data);
  });
)js");

namespace {

// What a page asks for, as the policies name it.
shell::Permission permission_of(COREWEBVIEW2_PERMISSION_KIND kind) {
  // Kinds without a name of their own become `other`, and so does the unknown kind that
  // ask_permissions() starts from when the request's kind cannot be read.
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
      return shell::Permission::microphone;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
      return shell::Permission::camera;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
      return shell::Permission::geolocation;
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
      return shell::Permission::notifications;
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ:
      return shell::Permission::clipboard_read;
    default:
      return shell::Permission::other;
  }
}

// The address of the top document at this moment. A failed read gives an empty string, not an
// error.
std::string source_of(ICoreWebView2* view) {
  LPWSTR source = nullptr;
  if (FAILED(view->get_Source(&source))) return {};
  return take_text(source);
}

// A page's call as the bridge posts it.
struct BridgeMessage {
  // The page picks the id and gets it back in the reply, which is how it matches answers to calls.
  // The gesture flag is the page's own statement and stays false unless it is sent.
  std::int64_t id = 0;
  std::string call;
  bool gesture = false;
};

// Takes {"id": 7, "call": "..."} with or without a gesture. Anything else gives nullopt, and the
// handlers drop it without a reply.
std::optional<BridgeMessage> parse_bridge_message(const std::string& text) {
  // The size rule comes before the parser, so a message that does not fit costs no parsing.
  if (!shell::page_call_fits(text)) return std::nullopt;
  // With exceptions turned off, malformed JSON comes back as a discarded value.
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  auto id = message.find("id");
  auto call = message.find("call");
  // The id must be written as an integer: 7 passes, while 7.0 and "7" are refused.
  if (id == message.end() || !id->is_number_integer() || call == message.end() ||
      !call->is_string())
    return std::nullopt;
  BridgeMessage parsed{id->get<std::int64_t>(), call->get<std::string>(), false};
  // A missing gesture, or one that is not a boolean, does not spoil the call; it counts as no
  // gesture.
  if (auto gesture = message.find("gesture"); gesture != message.end() && gesture->is_boolean())
    parsed.gesture = gesture->get<bool>();
  return parsed;
}

// Reads a call from the message's arguments: its text and the sending document's address.
template <class Args>
std::optional<std::pair<std::string, std::string>> message_of(Args* args) {
  LPWSTR text = nullptr;
  // Fails when the page posted something other than a string. The bridge always posts JSON text,
  // so such a message is not one of its calls.
  if (FAILED(args->TryGetWebMessageAsString(&text))) return std::nullopt;
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source))) {
    // take_text() is not reached on this path, so the text is released by hand.
    CoTaskMemFree(text);
    return std::nullopt;
  }
  return std::pair{take_text(text), take_text(source)};
}

// Settles a page's call by posting {quillbox, id, ok, value | error} through `deliver`, which
// decides whether the asking document is still there.
shell::Settle reply_to(std::int64_t id, std::function<void(const std::wstring&)> deliver) {
  // The returned function owns the id and the delivery, so the call can be settled long after its
  // handler has returned.
  return [id, deliver = std::move(deliver)](shell::Result<nlohmann::json> result) {
    nlohmann::json reply{{"quillbox", true}, {"id", id}, {"ok", result.has_value()}};
    if (result) {
      reply["value"] = std::move(*result);
    } else {
      reply["error"] = result.error();
    }
    // Invalid UTF-8 in a result is replaced and not thrown on, so the page still gets an answer.
    deliver(widen(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  };
}

}  // namespace

// Starts making the controller and returns; the handler continues in webview_ready() once the
// controller exists. Until then the window has no webview, and the methods below have to allow for
// that.
void ShellWindow::create_webview(ICoreWebView2Environment* environment) {
  auto done = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this, self = std::weak_ptr<ShellWindow*>(self_)](
          HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        // The window may be gone by now, and its memory with it.
        if (self.expired() || destroyed_) {
          // Nobody will own this controller, so it is closed here and leaves no browser behind for
          // a window that is gone.
          if (controller) controller->Close();
          return S_OK;
        }
        if (FAILED(result) || !controller) {
          warn("window `" + label_ + "`: the webview cannot be made: " + hresult_text(result));
          return S_OK;
        }
        webview_ready(controller);
        return S_OK;
      });
  if (settings_.incognito) {
    // Private browsing needs the controller options; without them no webview is made rather
    // than one that keeps the website data.
    ComPtr<ICoreWebView2Environment10> environment10;
    ComPtr<ICoreWebView2ControllerOptions> options;
    // An older runtime may lack the interface, and each of the three steps may fail. Any failure
    // ends here, before the ordinary creation below could be reached.
    if (FAILED(environment->QueryInterface(IID_ICoreWebView2Environment10, &environment10)) ||
        FAILED(environment10->CreateCoreWebView2ControllerOptions(&options)) ||
        FAILED(options->put_IsInPrivateModeEnabled(TRUE))) {
      warn("window `" + label_ + "`: this WebView2 runtime has no private mode; no webview");
      return;
    }
    environment10->CreateCoreWebView2ControllerWithOptions(hwnd_, options.Get(), done.Get());
    return;
  }
  environment->CreateCoreWebView2Controller(hwnd_, done.Get());
}

// Stretches the webview over the whole client area. Called before the controller exists it does
// nothing, so webview_ready() calls it again.
void ShellWindow::fit_webview() {
  if (!webview_.controller()) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  webview_.controller()->put_Bounds(client);
}

void ShellWindow::show_webview(bool visible) {
  // Acts only on a change. Without a controller the request is not remembered; webview_ready()
  // works out the visibility from the window itself.
  if (!webview_.controller() || visible == webview_visible_) return;
  webview_visible_ = visible;
  webview_.controller()->put_IsVisible(visible ? TRUE : FALSE);
}

// Sets up the new controller in a fixed order: settings, scripts and handlers, then the first
// page, then ready(), which hands the controller to the rest of the window.
void ShellWindow::webview_ready(ComPtr<ICoreWebView2Controller> controller) {
  ComPtr<ICoreWebView2> view;
  if (FAILED(controller->get_CoreWebView2(&view)) || !view) {
    warn("window `" + label_ + "`: the webview has no page");
    return;
  }
  // All of this comes before the first navigation. Scripts are added only to documents created
  // afterwards, and a handler registered later would miss the first page's events.
  apply_webview_settings(controller.Get(), view.Get());
  add_page_scripts(view.Get());
  route_page_calls(view.Get());
  show_script_dialogs(view.Get());
  take_downloads(view.Get());
  ask_permissions(view.Get());
  judge_navigations(view.Get());
  take_keys(controller.Get());
  // A minimised window still counts as visible to IsWindowVisible, so that state is asked for
  // separately.
  webview_visible_ = IsWindowVisible(hwnd_) && !IsIconic(hwnd_);
  controller->put_IsVisible(webview_visible_ ? TRUE : FALSE);
  if (request_) {
    // The requested page goes into this window's webview.
    request_->put_NewWindow(view.Get());
    // The new window has to be set before the deferral completes, because completing lets the
    // waiting request go on with what it has been given. Both pointers are then dropped, so the
    // request is answered once.
    if (request_deferral_) request_deferral_->Complete();
    request_deferral_.Reset();
    request_.Reset();
  } else {
    // The first address before anything the window was asked meanwhile (a script that sends
    // the page elsewhere, a later navigation).
    if (!settings_.url.empty()) view->Navigate(widen(settings_.url).c_str());
  }
  webview_.ready(controller);
  fit_webview();
  // The window took the activation before its webview was there (WM_ACTIVATE found none): the
  // keyboard goes to the page now, as it does on every later activation.
  if (GetActiveWindow() == hwnd_)
    controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// The window's settings, as the webview takes them.
void ShellWindow::apply_webview_settings(ICoreWebView2Controller* controller, ICoreWebView2* view) {
  // zoom_ holds the level set so far, including one asked for before the controller existed.
  controller->put_ZoomFactor(zoom_);
  ComPtr<ICoreWebView2Settings> web_settings;
  if (SUCCEEDED(view->get_Settings(&web_settings))) {
    // The bridge depends on this: with web messages off, the pages' calls would not reach
    // route_page_calls().
    web_settings->put_IsWebMessageEnabled(TRUE);
    web_settings->put_IsStatusBarEnabled(FALSE);
    // alert, confirm and prompt come to ScriptDialogOpening, which shows the application's own.
    web_settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    web_settings->put_AreDevToolsEnabled(settings_.devtools ? TRUE : FALSE);
    web_settings->put_AreDefaultContextMenusEnabled(settings_.context_menu ? TRUE : FALSE);
    ComPtr<ICoreWebView2Settings2> settings2;
    // A missing or empty user agent leaves the browser's own. The newer settings interfaces are
    // asked for one by one, so a runtime without one still gets the other settings.
    if (settings_.user_agent && !settings_.user_agent->empty() &&
        SUCCEEDED(web_settings->QueryInterface(IID_ICoreWebView2Settings2, &settings2)))
      settings2->put_UserAgent(widen(*settings_.user_agent).c_str());
    ComPtr<ICoreWebView2Settings5> settings5;
    // Pinch zoom is on by default, so only turning it off needs a call.
    if (!settings_.pinch_zoom &&
        SUCCEEDED(web_settings->QueryInterface(IID_ICoreWebView2Settings5, &settings5)))
      settings5->put_IsPinchZoomEnabled(FALSE);
  }
}

// The scripts of every document: the bridge first, then the extensions', then the window's own.
void ShellWindow::add_page_scripts(ICoreWebView2* view) {
  // Each script is registered on its own, so an error thrown by one does not stop those after it.
  view->AddScriptToExecuteOnDocumentCreated(widen(bridge_page_script).c_str(), nullptr);
  for (const auto& script : app_.core().builder().page_scripts)
    view->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), nullptr);
  for (const auto& script : settings_.initialization_scripts)
    view->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), nullptr);
}

// Page calls through the bridge, of the top document and of every frame, each with its own address.
void ShellWindow::route_page_calls(ICoreWebView2* view) {
  EventRegistrationToken token{};
  // Calls of the top document.
  view->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            // A message that cannot be read or is not a bridge call is dropped in silence; S_OK
            // only says that the event was taken.
            auto received = message_of(args);
            if (!received) return S_OK;
            auto message = parse_bridge_message(received->first);
            if (!message) return S_OK;
            // The sender's address is read from the event and kept, since the reply is checked
            // against it when the page may have moved on. The call also carries the top document's
            // address.
            const std::string source = received->second;
            const std::string top = source_of(sender);
            // A reply goes only to the document that asked: another page loaded since gets
            // nothing.
            auto deliver = [self = std::weak_ptr<ShellWindow*>(self_),
                            source](const std::wstring& reply) {
              // The answer may come after the window has closed. The weak pointer then gives
              // nothing, and the reply is dropped before the window is touched.
              const auto window = self.lock();
              if (!window) return;
              ICoreWebView2* view = (*window)->webview_.view();
              if (view && source_of(view) == source) view->PostWebMessageAsJson(reply.c_str());
            };
            app_.note_user_input();
            app_.core().page_call(this, shell::CallSource(source, top, message->gesture),
                                  message->call, reply_to(message->id, std::move(deliver)));
            return S_OK;
          })
          .Get(),
      &token);

  // Calls of frames, each from its own frame's address.
  ComPtr<ICoreWebView2_4> view4;
  // A runtime without this interface serves calls of the top document only.
  if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_4, &view4))) {
    view4->add_FrameCreated(
        callback<ICoreWebView2FrameCreatedEventHandler>(
            IID_ICoreWebView2FrameCreatedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
              ComPtr<ICoreWebView2Frame> frame;
              ComPtr<ICoreWebView2Frame2> frame2;
              // A frame without this interface gets no message handler, so its calls go unanswered
              // while the page itself works on.
              if (FAILED(args->get_Frame(&frame)) ||
                  FAILED(frame->QueryInterface(IID_ICoreWebView2Frame2, &frame2)))
                return S_OK;
              // Each navigation of the frame starts a new document, which gets no reply meant
              // for the one before.
              auto documents = std::make_shared<std::uint64_t>(0);
              // The counter is shared by the two handlers below: one raises it at each navigation,
              // the other remembers its value with each call.
              EventRegistrationToken frame_token{};
              frame2->add_NavigationStarting(
                  callback<ICoreWebView2FrameNavigationStartingEventHandler>(
                      IID_ICoreWebView2FrameNavigationStartingEventHandler,
                      [documents](ICoreWebView2Frame*, ICoreWebView2NavigationStartingEventArgs*) {
                        ++*documents;
                        return S_OK;
                      })
                      .Get(),
                  &frame_token);
              frame2->add_WebMessageReceived(
                  callback<ICoreWebView2FrameWebMessageReceivedEventHandler>(
                      IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
                      [this, documents](ICoreWebView2Frame* sender,
                                        ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                        auto received = message_of(args);
                        // The call is judged with the top page's address as well as the frame's,
                        // so without a view there is nothing to judge it by.
                        if (!received || !webview_.view()) return S_OK;
                        auto message = parse_bridge_message(received->first);
                        if (!message) return S_OK;
                        ComPtr<ICoreWebView2Frame2> target;
                        if (FAILED(sender->QueryInterface(IID_ICoreWebView2Frame2, &target)))
                          return S_OK;
                        // Takes a copy of the count at the time of the call but shares the
                        // counter. A call made at 3 is answered while it is still 3; after one
                        // more navigation it is 4 and the reply is dropped. The held interface
                        // keeps the frame object alive until then.
                        auto deliver = [target, documents,
                                        document = *documents](const std::wstring& reply) {
                          if (*documents == document) target->PostWebMessageAsJson(reply.c_str());
                        };
                        app_.note_user_input();
                        app_.core().page_call(
                            this,
                            shell::CallSource(received->second, source_of(webview_.view()),
                                              message->gesture),
                            message->call, reply_to(message->id, std::move(deliver)));
                        return S_OK;
                      })
                      .Get(),
                  &frame_token);
              return S_OK;
            })
            .Get(),
        &token);
  }
}

// alert, confirm, prompt and the question before a page is left, as the application's dialogs.
void ShellWindow::show_script_dialogs(ICoreWebView2* view) {
  EventRegistrationToken token{};
  // The page waits for its dialog's answer: the deferral completes once the dialog has closed.
  view->add_ScriptDialogOpening(
      callback<ICoreWebView2ScriptDialogOpeningEventHandler>(
          IID_ICoreWebView2ScriptDialogOpeningEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) -> HRESULT {
            COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
            ComPtr<ICoreWebView2Deferral> deferral;
            // Without the deferral the page could not be kept waiting for an answer. The handler
            // returns without accepting, which the page sees as a cancel.
            if (FAILED(args->get_Kind(&kind)) || FAILED(args->GetDeferral(&deferral))) return S_OK;
            LPWSTR message = nullptr;
            LPWSTR default_text = nullptr;
            args->get_Message(&message);
            args->get_DefaultText(&default_text);
            // Confirm is the starting kind because it also serves the question before leaving a
            // page, which needs both OK and Cancel. Alert and prompt replace it below.
            ScriptDialog dialog{ScriptDialog::Kind::confirm,
                                shell::script_dialog_text(take_text(message)),
                                shell::script_dialog_text(take_text(default_text))};
            if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT)
              dialog.kind = ScriptDialog::Kind::alert;
            if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT)
              dialog.kind = ScriptDialog::Kind::prompt;
            // The page's own text is empty here: the question is the application's.
            if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD)
              dialog.message = app_.core().builder().script_dialogs.leave_page;
            // The event's arguments are only lent for the length of the handler; this reference
            // keeps them for the task that answers.
            ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> asked = args;
            // The dialog runs its own message loop, so it is opened from a task after this handler
            // has returned and not inside a WebView2 event.
            app_.post([self = std::weak_ptr<ShellWindow*>(self_), asked, deferral,
                       dialog = std::move(dialog)](shell::Application&) {
              // Unanswered (the window went away): the page gets a cancel.
              std::optional<std::string> answer;
              // Both tests are needed: the window object may be gone, or it may still exist while
              // its native window is already destroyed.
              if (const auto window = self.lock(); window && !(*window)->destroyed_)
                answer = (*window)->app_.script_dialog((*window)->hwnd_, dialog);
              if (answer) {
                // Only a prompt returns text to the page. It is set before the dialog is accepted,
                // and both happen before the deferral completes.
                if (dialog.kind == ScriptDialog::Kind::prompt)
                  asked->put_ResultText(widen(*answer).c_str());
                asked->Accept();
              }
              // Reached whether or not there was an answer, since the page's script stays blocked
              // until the deferral completes.
              deferral->Complete();
            });
            return S_OK;
          })
          .Get(),
      &token);
}

// Downloads, placed by the application.
void ShellWindow::take_downloads(ICoreWebView2* view) {
  EventRegistrationToken token{};
  ComPtr<ICoreWebView2_4> view4;
  // On a runtime without this interface no handler is added, and downloads go WebView2's own way.
  if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_4, &view4))) {
    view4->add_DownloadStarting(
        callback<ICoreWebView2DownloadStartingEventHandler>(
            IID_ICoreWebView2DownloadStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
              app_.download_starting(args);
              return S_OK;
            })
            .Get(),
        &token);
  }
}

// A page's permission requests go to the policies, which ask the user and remember the answer;
// WebView2 waits for it through the request's deferral.
void ShellWindow::ask_permissions(ICoreWebView2* view) {
  EventRegistrationToken token{};
  view->add_PermissionRequested(
      callback<ICoreWebView2PermissionRequestedEventHandler>(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [this](ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
            const auto& ask = app_.core().builder().on_permission_request;
            if (!ask) return S_OK;  // WebView2's own prompt
            // This value stays if the kind cannot be read, and the request is then judged as
            // `other`.
            COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
            args->get_PermissionKind(&kind);
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            ComPtr<ICoreWebView2Deferral> deferral;
            if (FAILED(args->GetDeferral(&deferral))) return S_OK;
            shell::PermissionRequest asked;
            asked.permission = permission_of(kind);
            // The requesting document's address, else the top page's.
            asked.url = take_text(uri);
            if (asked.url.empty()) asked.url = source_of(sender);
            asked.own_content = app_.core().own_content(asked.url);
            // Holds the arguments beyond the handler, because the answer may come much later.
            ComPtr<ICoreWebView2PermissionRequestedEventArgs> pending = args;
            // The answer may come from a dialog's thread: it is given on the UI thread.
            ask(app_, *this, asked, [&app = app_, pending, deferral](bool allow) {
              // The lambda is called with the user's decision and only passes it on. Its copies of
              // the two interfaces keep the request open until the posted task has run.
              app.post([pending, deferral, allow](shell::Application&) {
                // The state goes in before the deferral completes, as completing makes WebView2
                // act on it.
                pending->put_State(allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                         : COREWEBVIEW2_PERMISSION_STATE_DENY);
                deferral->Complete();
              });
            });
            return S_OK;
          })
          .Get(),
      &token);
}

// Navigations, failed loads, window requests, the title and the page's own close.
void ShellWindow::judge_navigations(ICoreWebView2* view) {
  EventRegistrationToken token{};
  // Shared by the top page and the inner frames, which differ only in the frame value they pass.
  // Each handler keeps its own copy of this function, so it may outlive this method.
  auto on_navigation = [this](ICoreWebView2NavigationStartingEventArgs* args,
                              shell::NavigationFrame frame) -> HRESULT {
    LPWSTR uri = nullptr;
    BOOL user = FALSE;
    args->get_Uri(&uri);
    args->get_IsUserInitiated(&user);
    const shell::Navigation navigation{take_text(uri), false, user != FALSE, frame};
    app_.note_user_input();
    // Only `show` lets the load go on; every other answer cancels it, for a frame as for the page.
    if (app_.core().navigation(*this, navigation) != shell::NavigationAnswer::show)
      args->put_Cancel(TRUE);
    return S_OK;
  };
  view->add_NavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [on_navigation](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return on_navigation(args, shell::NavigationFrame::top);
          })
          .Get(),
      &token);
  view->add_FrameNavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [on_navigation](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return on_navigation(args, shell::NavigationFrame::inner);
          })
          .Get(),
      &token);

  view->add_NavigationCompleted(
      callback<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [this](ICoreWebView2* sender,
                 ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
            BOOL success = TRUE;
            args->get_IsSuccess(&success);
            COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
            args->get_WebErrorStatus(&status);
            // Stays 0 when the runtime does not offer the status, and the load is then judged by
            // success and web error alone.
            int http_status = 0;
            ComPtr<ICoreWebView2NavigationCompletedEventArgs2> args2;
            if (SUCCEEDED(
                    args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2, &args2)))
              args2->get_HttpStatusCode(&http_status);
            // A load given up for another (a new navigation, a refused one) is no failure.
            const bool cancelled = status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
            const bool http_error = shell::failed_load_status(http_status);
            // Two kinds of failure: a load that did not succeed and was not cancelled, and one
            // whose HTTP status counts as failed. The second is tested on its own, so it is caught
            // whatever the success flag says.
            if ((!success && !cancelled) || http_error) {
              const std::string url = source_of(sender);
              // The failure carries either a status or a text: an HTTP error passes its number
              // with an empty text, any other one "web error" with its code and status 0.
              auto page = app_.core().load_failed(
                  *this,
                  shell::LoadFailure{url, http_error ? "" : "web error " + std::to_string(status),
                                     http_error ? http_status : 0});
              // A replacement page is optional. Without one, what the browser shows stays.
              if (page) sender->NavigateToString(widen(*page).c_str());
            }
            return S_OK;
          })
          .Get(),
      &token);

  view->add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            BOOL user = FALSE;
            args->get_Uri(&uri);
            args->get_IsUserInitiated(&user);
            // The second value is true here and false in on_navigation: it marks an address that
            // asks for a window of its own.
            const shell::Navigation navigation{take_text(uri), true, user != FALSE};
            // Handled with no new window: the page gets no window.
            args->put_Handled(TRUE);
            app_.note_user_input();
            // By now the request is marked as handled, so returning here leaves the page without a
            // window.
            if (app_.core().navigation(*this, navigation) != shell::NavigationAnswer::show)
              return S_OK;
            // The new window's webview is attached to this same request later, in webview_ready(),
            // through put_NewWindow.
            app_.window_for_request(args, user != FALSE);
            return S_OK;
          })
          .Get(),
      &token);

  view->add_DocumentTitleChanged(
      callback<ICoreWebView2DocumentTitleChangedEventHandler>(
          IID_ICoreWebView2DocumentTitleChangedEventHandler,
          [this](ICoreWebView2* sender, IUnknown*) -> HRESULT {
            // The page's title is used if the window follows it or has a function that makes a
            // title from it; otherwise the window keeps its own.
            if (!follow_title_ && !settings_.title_from_page) return S_OK;
            LPWSTR title = nullptr;
            if (FAILED(sender->get_DocumentTitle(&title))) return S_OK;
            const std::string text = take_text(title);
            set_title(settings_.title_from_page ? settings_.title_from_page(text) : text);
            return S_OK;
          })
          .Get(),
      &token);

  view->add_WindowCloseRequested(callback<ICoreWebView2WindowCloseRequestedEventHandler>(
                                     IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                     [this](ICoreWebView2*, IUnknown*) -> HRESULT {
                                       // A page may ask to close while its window is already going
                                       // away, so the window is not destroyed a second time.
                                       if (!destroyed_) DestroyWindow(hwnd_);
                                       return S_OK;
                                     })
                                     .Get(),
                                 &token);
}

// Keys while the webview has the keyboard.
void ShellWindow::take_keys(ICoreWebView2Controller* controller) {
  EventRegistrationToken token{};
  controller->add_AcceleratorKeyPressed(
      callback<ICoreWebView2AcceleratorKeyPressedEventHandler>(
          IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
          [this](ICoreWebView2Controller*,
                 ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_KEY_EVENT_KIND kind{};
            UINT virtual_key = 0;
            args->get_KeyEventKind(&kind);
            args->get_VirtualKey(&virtual_key);
            COREWEBVIEW2_PHYSICAL_KEY_STATUS physical{};
            args->get_PhysicalKeyStatus(&physical);
            // Keys pressed together with Alt come as system keys; both kinds of press count, and
            // the other events are passed on as releases.
            const bool pressed = kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN ||
                                 kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN;
            // A key the window has used is marked as handled, which keeps the browser from acting
            // on it too.
            if (key(virtual_key, pressed, physical.IsExtendedKey != FALSE))
              args->put_Handled(TRUE);
            return S_OK;
          })
          .Get(),
      &token);
}

void ShellWindow::eval(std::string_view script) {
  // The text is converted now and owned by the task, because the caller's view may be gone by the
  // time the webview is ready.
  webview_.when_ready(
      [text = widen(script)](ICoreWebView2* view) { view->ExecuteScript(text.c_str(), nullptr); });
}

void ShellWindow::navigate(std::string_view url) {
  webview_.when_ready(
      [address = widen(url)](ICoreWebView2* view) { view->Navigate(address.c_str()); });
}

// Asks the webview's profile to clear everything it keeps. The work goes on in the background and
// its end is reported to the application; failures are only warned about.
void ShellWindow::clear_browsing_data() {
  ShellApp& app = app_;
  // The label is copied and the application is taken by reference, so the completion handler does
  // not need this window, which may have closed by then.
  webview_.when_ready([label = label_, &app](ICoreWebView2* view) {
    ComPtr<ICoreWebView2_13> view13;
    ComPtr<ICoreWebView2Profile> profile;
    ComPtr<ICoreWebView2Profile2> profile2;
    // The profile is reached through newer interfaces one after the other; if any is missing,
    // nothing has been started and nothing needs to be finished.
    if (FAILED(view->QueryInterface(IID_ICoreWebView2_13, &view13)) ||
        FAILED(view13->get_Profile(&profile)) ||
        FAILED(profile->QueryInterface(IID_ICoreWebView2Profile2, &profile2))) {
      warn("window `" + label + "`: this WebView2 runtime cannot clear browsing data");
      return;
    }
    // Reported before the call, so that the start comes ahead of the finish however soon the
    // handler runs.
    app.clearing_started();
    const HRESULT started = profile2->ClearBrowsingDataAll(
        callback<ICoreWebView2ClearBrowsingDataCompletedHandler>(
            IID_ICoreWebView2ClearBrowsingDataCompletedHandler,
            [label, &app](HRESULT result) -> HRESULT {
              app.clearing_finished();
              if (FAILED(result))
                warn("window `" + label +
                     "`: clearing browsing data failed: " + hresult_text(result));
              return S_OK;
            })
            .Get());
    // If the clearing did not start, its handler will not run, so the finish is reported here.
    // Each start is thus matched by one finish.
    if (FAILED(started)) {
      app.clearing_finished();
      warn("window `" + label + "`: clearing browsing data failed: " + hresult_text(started));
    }
  });
}

// The engine's own browser keys (F5, Ctrl+Plus, F12) stay on in WebView2; these serve the
// policies' key table and the page's drag region.
void ShellWindow::reload() {
  webview_.when_ready([](ICoreWebView2* view) { view->Reload(); });
}

void ShellWindow::go_back() {
  webview_.when_ready([](ICoreWebView2* view) {
    BOOL can = FALSE;
    // Without an earlier page, or if the question fails, nothing happens.
    if (SUCCEEDED(view->get_CanGoBack(&can)) && can) view->GoBack();
  });
}

void ShellWindow::go_forward() {
  webview_.when_ready([](ICoreWebView2* view) {
    BOOL can = FALSE;
    if (SUCCEEDED(view->get_CanGoForward(&can)) && can) view->GoForward();
  });
}

void ShellWindow::set_zoom(double level) {
  // Written as a negation so that NaN is refused along with 0 and negative levels, as a comparison
  // with NaN is false. Infinity passes that test and is stopped by the second.
  if (!(level > 0) || !std::isfinite(level)) return;
  zoom_ = level;
  // Without a controller the level is only stored, and apply_webview_settings() applies it when
  // the webview is made.
  if (auto* controller = webview_.controller()) controller->put_ZoomFactor(level);
}

void ShellWindow::show_devtools() {
  webview_.when_ready([](ICoreWebView2* view) {
    ComPtr<ICoreWebView2Settings> settings;
    BOOL allowed = FALSE;
    // Asks the webview's current setting, which came from the window's devtools option. If the
    // tools are off or the setting cannot be read, nothing opens.
    if (SUCCEEDED(view->get_Settings(&settings)) &&
        SUCCEEDED(settings->get_AreDevToolsEnabled(&allowed)) && allowed)
      view->OpenDevToolsWindow();
  });
}

}  // namespace quillbox::windows_shell
