// A stand-in for WebView2Loader.dll, for tests under Wine, where no WebView2 runtime exists: it
// implements, from the SDK's own declarations, the objects the shell uses, records every call
// to the file named by QUILLBOX_WV2_LOG, and fires the webview's events as the test asks in the
// file named by QUILLBOX_WV2_COMMANDS, one command a line:
//   message N SOURCE TEXT       a web message from the top document (SOURCE: its address)
//   frame N URL                 the page gets an iframe showing URL (the frames of webview N
//                               are numbered in the order they came)
//   frame-message N F TEXT      a web message from frame F of webview N
//   navigate N USER URL         the page navigates (USER 1: the user started it)
//   new-window N USER URL [FEATURES]
//                               the page asks for a window (FEATURES: window.open's, as
//                               "width=400,height=300")
//   title N TEXT                the document's title changes
//   fail N STATUS URL           the page at URL fails to load (STATUS: its HTTP status, 0: none)
//   script-dialog N KIND DEFAULT MESSAGE
//                               the page calls alert, confirm or prompt, or asks before it is
//                               left (KIND: beforeunload); DEFAULT: the prompt's default text
//                               ("-": none)
//   download N PATH             a download starts, the runtime suggesting PATH for it
//   permission N KIND           the page asks for a permission (geolocation, camera,
//                               microphone, notifications); logged as "permission N KIND
//                               allow|deny|default" once answered (default: the handlers left
//                               it to the runtime's own prompt)
//   download-state N STATE      the last download of webview N ends: completed or interrupted
// where N is the webview's number in the order the controllers were made (0 first).
// What the application makes the webview do is logged too: its navigations ("navigation N
// allowed|cancelled URL", also for Reload, GoBack and GoForward, which walk the webview's own
// history of the addresses it showed), "title N TEXT", "zoom N FACTOR", "reload N",
// "go-back N", "go-forward N", "devtools-window N", replies ("reply N JSON",
// "frame-reply N F JSON"). A window the page asked for navigates to the request's address once
// it is given to the request (put_NewWindow), as WebView2 does.
// As WebView2, each controller has a window of its own in its parent, over the page: it takes
// the focus (MoveFocus) and the keys. A key WebView2 counts as an accelerator (Ctrl or Alt held,
// Escape, a key that types nothing; never Shift) goes to AcceleratorKeyPressed; unless the
// handler took it, the webview then does the browser's own keys its documentation names
// (AreBrowserAcceleratorKeysEnabled): F5 and Ctrl+R reload, Ctrl+Plus and Ctrl+Minus zoom (a
// ZoomFactorChanged), F12 and Ctrl+Shift+C open the inspector, the keyboard's Back and Forward
// keys walk the history. Whatever is left goes to the page, which the stand-in does not have.
#include <wrl/client.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "stubs.hpp"

using Microsoft::WRL::ComPtr;

namespace stand_in {

namespace {

// The first call measures and the second fills. The length is passed explicitly, so no terminator
// is counted; an empty text returns early because the conversion rejects a length of zero.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Strings leaving through a COM out parameter are allocated this way because the caller frees them
// with CoTaskMemFree. Every getter therefore hands out a fresh copy, not a pointer into its
// object. Null comes back when memory runs out.
LPWSTR copy(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

// The log holds one entry a line, so a script or page with line breaks would otherwise split into
// several entries.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Work for later, as the real webview answers: on the UI thread, after the call returns.
std::deque<std::function<void()>> later;
// A message-only window made by start(). It must exist before the first defer: a message posted to
// a null window goes to the thread's queue and never reaches tasks_procedure.
HWND tasks_window = nullptr;
// The WM_APP range is left to applications, so this number cannot collide with a system message.
constexpr UINT run_later = WM_APP + 7;

// Tasks waiting for their timer, keyed by the timer's id.
std::map<UINT_PTR, std::function<void()>> timed;

// Runs deferred work on the thread that made the window, whenever that thread dispatches messages.
// The queue and the map have no lock because they are used on that one thread.
LRESULT CALLBACK tasks_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER) {
    // A window timer repeats until it is killed; killing it before the task runs makes it a single
    // shot even if the task itself pumps messages.
    KillTimer(hwnd, wparam);
    if (auto it = timed.find(wparam); it != timed.end()) {
      // The task leaves the map before it runs, so it can schedule more timed work without
      // disturbing the entry in use.
      auto task = std::move(it->second);
      timed.erase(it);
      task();
    }
    return 0;
  }
  if (message == run_later) {
    // One message drains the whole queue, including tasks added by the tasks it runs. The messages
    // posted for those then find an empty queue and do nothing.
    while (!later.empty()) {
      // Taken off the queue before it is called: a task may open a modal dialog, whose message
      // loop enters this procedure again and would otherwise start the same task twice.
      auto task = std::move(later.front());
      later.pop_front();
      task();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Tasks run in the order they were deferred. Callers rely on that, for example ExecuteScript,
// which queues a navigation ahead of its completion.
void defer(std::function<void()> task) {
  later.push_back(std::move(task));
  PostMessageW(tasks_window, run_later, 0, 0);
}

// Work that takes a while, as clearing website data does: it ends after the caller's next
// messages, not before.
void defer_after(UINT milliseconds, std::function<void()> task) {
  // Ids start at 1 and are not reused, so a new timer does not replace one still running.
  static UINT_PTR count = 0;
  timed[++count] = std::move(task);
  SetTimer(tasks_window, count, milliseconds, nullptr);
}

// One counter serves every event of every object. Tokens only grow, so a map keyed by them calls
// its handlers in the order they were added.
EventRegistrationToken next_token() {
  static std::int64_t count = 0;
  return EventRegistrationToken{++count};
}

class View;
// The position is the N of the commands and the log. Controller's constructor appends here.
std::vector<View*> views;  // by number; never freed while the process runs

// ---- event arguments ----

class MessageArgs final : public Object<Stub_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // The texts are converted once from the command file's UTF-8; the getters then copy them out.
  MessageArgs(std::string source, std::string text) : source_(widen(source)), text_(widen(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = copy(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = copy(text_);
    return S_OK;
  }

 private:
  std::wstring source_, text_;
};

// Passed to every handler of one navigation in turn. The view reads the cancelled flag afterwards,
// so the last handler to write it decides.
class StartingArgs final : public Object<Stub_ICoreWebView2NavigationStartingEventArgs> {
 public:
  StartingArgs(std::string url, bool user) : url_(widen(url)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = copy(url_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancelled = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancelled;
    return S_OK;
  }
  BOOL cancelled = FALSE;

 private:
  std::wstring url_;
  BOOL user_;
};

class CompletedArgs final : public Object<Stub_ICoreWebView2NavigationCompletedEventArgs2> {
 public:
  // Success and HTTP status are given separately. For example false with 0 reports a connection
  // failure, while true with 404 reports a page that was answered with an error status.
  CompletedArgs(bool success, int status) : success_(success), status_(status) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    *success = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    *status = success_ ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                       : COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;
    return S_OK;
  }
  // The same id for every navigation, so handlers cannot use it here to pair a start with its end.
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* status) override {
    *status = status_;
    return S_OK;
  }

 private:
  bool success_;
  int status_;
};

// Runs one callback when the application finishes its deferred answer. The event arguments hand
// these out and put their own settling into the callback.
class Deferral final : public Object<Stub_ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    // The callback is taken out before it is called, so a second Complete does nothing.
    if (done_) std::exchange(done_, nullptr)();
    return S_OK;
  }

 private:
  std::function<void()> done_;
};

// What window.open's features string asks of the new window.
class WindowFeatures final : public Object<Stub_ICoreWebView2WindowFeatures> {
 public:
  // Reads a list such as width=400,height=300: the size is then known, the position is not, and
  // the four bars are off. Names are compared exactly, without trimming spaces; the command line
  // cannot carry any, since it is read word by word.
  explicit WindowFeatures(const std::string& features) {
    std::istringstream in(features);
    std::string item;
    // With a features string, a bar it does not name is off, as browsers have it.
    const bool bars = features.empty();
    menu_bar_ = status_ = toolbar_ = scroll_bars_ = bars;
    while (std::getline(in, item, ',')) {
      const auto equals = item.find('=');
      const std::string name = item.substr(0, equals);
      // A bare name counts as yes, so toolbar alone turns the toolbar on.
      const std::string value = equals == std::string::npos ? "yes" : item.substr(equals + 1);
      // Text that does not start with a number gives 0, yet the name still counts as present.
      const UINT32 number = static_cast<UINT32>(std::strtoul(value.c_str(), nullptr, 10));
      const bool on = value == "yes" || value == "1";
      if (name == "width") {
        width_ = number;
        has_width_ = true;
      } else if (name == "height") {
        height_ = number;
        has_height_ = true;
      } else if (name == "left") {
        left_ = number;
        has_left_ = true;
      } else if (name == "top") {
        top_ = number;
        has_top_ = true;
      }
      if (name == "menubar") menu_bar_ = on;
      if (name == "status") status_ = on;
      if (name == "toolbar") toolbar_ = on;
      if (name == "scrollbars") scroll_bars_ = on;
    }
  }
  HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* value) override {
    // Both coordinates are needed; left alone does not make a position.
    return give(value, has_left_ && has_top_);
  }
  HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* value) override {
    return give(value, has_width_ && has_height_);
  }
  HRESULT STDMETHODCALLTYPE get_Left(UINT32* value) override { return give(value, left_); }
  HRESULT STDMETHODCALLTYPE get_Top(UINT32* value) override { return give(value, top_); }
  HRESULT STDMETHODCALLTYPE get_Height(UINT32* value) override { return give(value, height_); }
  HRESULT STDMETHODCALLTYPE get_Width(UINT32* value) override { return give(value, width_); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayMenuBar(BOOL* value) override {
    return give(value, menu_bar_);
  }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayStatus(BOOL* value) override {
    return give(value, status_);
  }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayToolbar(BOOL* value) override {
    return give(value, toolbar_);
  }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayScrollBars(BOOL* value) override {
    return give(value, scroll_bars_);
  }

 private:
  // Two overloads picked by the type of the out pointer: BOOL is a signed int and UINT32 an
  // unsigned one, so flags and numbers take different ones.
  static HRESULT give(BOOL* out, bool value) {
    *out = value ? TRUE : FALSE;
    return S_OK;
  }
  static HRESULT give(UINT32* out, UINT32 value) {
    *out = value;
    return S_OK;
  }
  UINT32 width_ = 0, height_ = 0, left_ = 0, top_ = 0;
  bool has_width_ = false, has_height_ = false, has_left_ = false, has_top_ = false;
  bool menu_bar_ = true, status_ = true, toolbar_ = true, scroll_bars_ = true;
};

// One request for a window, from the event until its fate is logged. The handler may answer at
// once or take a deferral; either way settle runs after the answer is known.
class NewWindowArgs final : public Object<Stub_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(int from, std::string url, bool user, const std::string& features)
      : from_(from), url_(widen(url)), user_(user) {
    // Attach takes over the reference the new object starts with. Plain assignment would add
    // another that nobody releases.
    features_.Attach(new WindowFeatures(features));
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** value) override {
    features_->AddRef();
    *value = features_.Get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = copy(url_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  // Defined after View, because it has to look inside the views to find the number.
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    deferred_ = true;
    // The arguments keep themselves alive until the deferral completes, since the view drops its
    // own reference as soon as the handlers return.
    AddRef();
    *deferral = new Deferral([this] {
      settle();
      // Must come last: it may free this object, and settle still reads its fields.
      Release();
    });
    return S_OK;
  }
  // After the handler: what became of the request, now or when its deferral completes.
  void handler_done() {
    // A deferral completed inside the handler has already settled the request; deferred_ stays
    // true, so it is not settled a second time here.
    if (!deferred_) settle();
  }

 private:
  void settle();

  int from_;
  std::wstring url_;
  BOOL user_;
  ComPtr<WindowFeatures> features_;
  BOOL handled_ = FALSE;
  bool deferred_ = false;
  // The number of the webview given to the request, -1 while there is none.
  int new_window_ = -1;
};

// A dialog the page waits on. It starts out as cancelled, and only Accept changes that, so a
// handler that does nothing answers as if the user had dismissed it.
class ScriptDialogArgs final : public Object<Stub_ICoreWebView2ScriptDialogOpeningEventArgs> {
 public:
  ScriptDialogArgs(int number, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::string default_text,
                   std::string message)
      : number_(number),
        kind_(kind),
        default_text_(widen(default_text)),
        message_(widen(message)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = copy(L"https://page.example/");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) override {
    *message = copy(message_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* text) override {
    *text = copy(default_text_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* text) override {
    *text = copy(result_text_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR text) override {
    // A null text is stored as empty, because building a wide string from null is undefined.
    result_text_ = text ? text : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Accept() override {
    accepted_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    deferred_ = true;
    AddRef();
    *deferral = new Deferral([this] {
      settle();
      Release();
    });
    return S_OK;
  }
  void handler_done() {
    if (!deferred_) settle();
  }

 private:
  // What the page gets: confirm true or false, prompt the text or null.
  void settle() {
    // Indexed by the value of the dialog kind, so the order must follow the SDK's enumeration:
    // alert 0, confirm 1, prompt 2, beforeunload 3.
    static const char* const kinds[] = {"alert", "confirm", "prompt", "beforeunload"};
    std::string answer = accepted_ ? "accepted" : "cancelled";
    // Only an accepted prompt carries a text. Accepting prompt 0 with Ada logs script-dialog 0
    // prompt accepted Ada, while a cancelled one ends at the word cancelled.
    if (kind_ == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT && accepted_)
      answer += " " + narrow(result_text_.c_str());
    log("script-dialog " + std::to_string(number_) + " " + kinds[kind_] + " " + answer);
  }

  int number_;
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind_;
  std::wstring default_text_, message_, result_text_;
  bool accepted_ = false;
  bool deferred_ = false;
};

// One permission request. The state begins as default, and a handler that leaves it so hands the
// decision to the runtime; the log line is written once the handler or its deferral is done.
class PermissionArgs final : public Object<Stub_ICoreWebView2PermissionRequestedEventArgs> {
 public:
  PermissionArgs(int number, std::string uri, std::string kind)
      : number_(number), uri_(widen(uri)), kind_(std::move(kind)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = copy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    *kind = kind_ == "geolocation"     ? COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION
            : kind_ == "camera"        ? COREWEBVIEW2_PERMISSION_KIND_CAMERA
            : kind_ == "microphone"    ? COREWEBVIEW2_PERMISSION_KIND_MICROPHONE
            : kind_ == "notifications" ? COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS
                                       : COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    deferred_ = true;
    AddRef();
    *deferral = new Deferral([this] {
      settle();
      Release();
    });
    return S_OK;
  }
  void handler_done() {
    if (!deferred_) settle();
  }

 private:
  void settle() {
    // The word from the command is logged, not the SDK's kind, so an unknown kind stays
    // recognisable in the log.
    log("permission " + std::to_string(number_) + " " + kind_ + " " +
        (state_ == COREWEBVIEW2_PERMISSION_STATE_ALLOW  ? "allow"
         : state_ == COREWEBVIEW2_PERMISSION_STATE_DENY ? "deny"
                                                        : "default"));
  }

  int number_;
  std::wstring uri_;
  std::string kind_;
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  bool deferred_ = false;
};

// The download itself, which outlives the starting event: the view keeps it until a download-state
// command ends it, and the application may hold it to hear of the end.
class DownloadOperation final : public Object<Stub_ICoreWebView2DownloadOperation> {
 public:
  explicit DownloadOperation(std::wstring path) : path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                             EventRegistrationToken* token) override {
    *token = next_token();
    // The vector holds a reference, so the handler lives on even if the application drops its own.
    handlers_.push_back(handler);
    return S_OK;
  }
  // Removal is accepted without effect: the handler stays in the list and is still called at the
  // end.
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override {
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) override {
    *reason = state_ == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED
                  ? COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED
                  : COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
    *path = copy(path_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = copy(L"https://page.example/file");
    return S_OK;
  }
  // The file's place, once the handler has chosen it.
  void set_path(std::wstring path) { path_ = std::move(path); }
  // The download ends: a completed one is written where it was to go.
  void end(bool completed) {
    // Set before the handlers run, because they learn the outcome by asking get_State.
    state_ =
        completed ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    if (completed) {
      // The stream closes at the end of this block, so the file is complete on disk when a handler
      // opens it.
      std::ofstream out(std::filesystem::path(path_), std::ios::binary);
      out << "a,b\n1,2\n";
    }
    // The event carries no arguments; handlers read the state and path from the sender.
    for (auto& handler : handlers_) handler->Invoke(this, nullptr);
  }

 private:
  std::wstring path_;
  COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  std::vector<ComPtr<ICoreWebView2StateChangedEventHandler>> handlers_;
};

class DownloadArgs final : public Object<Stub_ICoreWebView2DownloadStartingEventArgs> {
 public:
  // path_ is declared before operation_, so the suggested path is copied for it before being moved
  // into the operation.
  explicit DownloadArgs(std::wstring suggested)
      : path_(suggested), operation_(new DownloadOperation(std::move(suggested))) {}
  HRESULT STDMETHODCALLTYPE
  get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
    // A reference for the caller, who releases it.
    operation_->AddRef();
    *operation = operation_.Get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
    *path = copy(path_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    path_ = path ? path : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  // After the handler: where the file goes, or that it does not.
  ComPtr<DownloadOperation> settle(int number) {
    // Three outcomes: cancelled, to PATH handled when the application shows its own progress, or
    // to PATH default-ui when that is left to the runtime.
    log("download " + std::to_string(number) +
        (cancel_ ? std::string(" cancelled")
                 : " to " + narrow(path_.c_str()) + (handled_ ? " handled" : " default-ui")));
    // Until here the operation still names the suggested path; from now on it names the one the
    // handler chose, and end() writes there.
    operation_->set_path(path_);
    // A cancelled download yields null, so a later download-state command for it is refused.
    return cancel_ ? nullptr : operation_;
  }

 private:
  std::wstring path_;
  ComPtr<DownloadOperation> operation_;
  BOOL cancel_ = FALSE;
  BOOL handled_ = FALSE;
};

// ---- settings, options, profile ----

class Settings final : public Object<Stub_ICoreWebView2Settings5> {
 public:
  explicit Settings(int number) : number_(number) {}
  // This switch and the browser keys are remembered as well as logged, because Controller consults
  // them when a key arrives. The other switches leave only their log line.
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override {
    devtools_ = on;
    return note("devtools", on);
  }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* on) override {
    *on = devtools_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL on) override {
    browser_keys_ = on;
    return note("browser-keys", on);
  }
  HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* on) override {
    *on = browser_keys_;
    return S_OK;
  }
  bool devtools() const { return devtools_ != FALSE; }
  bool browser_keys() const { return browser_keys_ != FALSE; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override {
    return note("context-menu", on);
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) override {
    return note("web-message", on);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL on) override {
    return note("default-script-dialogs", on);
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) override {
    return note("status-bar", on);
  }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL on) override {
    return note("pinch-zoom", on);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR agent) override {
    log("user-agent " + std::to_string(number_) + " " + narrow(agent));
    return S_OK;
  }

 private:
  // Writes one line such as status-bar 0 0: the setting, the webview's number, then 1 or 0.
  HRESULT note(const char* what, BOOL on) {
    log(std::string(what) + " " + std::to_string(number_) + " " + (on ? "1" : "0"));
    return S_OK;
  }
  int number_;
  BOOL devtools_ = TRUE;      // WebView2's defaults
  BOOL browser_keys_ = TRUE;
};

// Carries the private mode from the application to Environment, which reads it back through the
// getter when the controller is asked for.
class ControllerOptions final : public Object<Stub_ICoreWebView2ControllerOptions> {
 public:
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL on) override {
    in_private = on;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* on) override {
    *on = in_private;
    return S_OK;
  }
  BOOL in_private = FALSE;
};

class Profile final : public Object<Stub_ICoreWebView2Profile2> {
 public:
  explicit Profile(int number) : number_(number) {}
  HRESULT STDMETHODCALLTYPE
  ClearBrowsingDataAll(ICoreWebView2ClearBrowsingDataCompletedHandler* handler) override {
    // Logged at the start, with a separate line at the end, so a test can see whether the
    // application waited for the clearing to finish.
    log("clear-browsing-data " + std::to_string(number_));
    ComPtr<ICoreWebView2ClearBrowsingDataCompletedHandler> done = handler;
    // The lambda holds the handler and a copy of the number, not this object, since the caller may
    // release the profile during the half second.
    defer_after(500, [done, number = number_] {
      log("cleared " + std::to_string(number));
      done->Invoke(S_OK);
    });
    return S_OK;
  }

 private:
  int number_;
};

// ---- frames ----

template <class Handler>
using Handlers = std::map<std::int64_t, ComPtr<Handler>>;

// Shared by the add_ methods of the view, its frames and the controller. The token is both the
// answer to the caller and the key in the map, and the map's reference keeps the handler alive.
template <class Handler>
HRESULT add(Handlers<Handler>& handlers, Handler* handler, EventRegistrationToken* token) {
  *token = next_token();
  handlers[token->value] = handler;
  return S_OK;
}

// An iframe of a page: its navigations and its web messages, which WebView2 gives only to the
// frame's own WebMessageReceived, never to the webview's.
class Frame final : public Object<Stub_ICoreWebView2Frame2> {
 public:
  // Starts on about:blank and counts its number within its own view, so frame 0 exists once for
  // each view that has frames.
  Frame(int view, int number) : view_(view), number_(number) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override {
    *name = copy(L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* destroyed) override {
    *destroyed = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2FrameNavigationStartingEventHandler* h, EventRegistrationToken* t) override {
    return add(starting_, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2FrameWebMessageReceivedEventHandler* h, EventRegistrationToken* t) override {
    return add(messages_, h, t);
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    log("frame-reply " + std::to_string(view_) + " " + std::to_string(number_) + " " +
        narrow(json));
    return S_OK;
  }

  // The frame's own NavigationStarting, after the webview's FrameNavigationStarting.
  void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    // Gets the same argument object the webview's handlers have just seen, so a cancellation by
    // either side counts, and a later handler could also undo it.
    for (auto& [token, handler] : starting_) handler->Invoke(this, args);
  }
  // Called only for a navigation that was allowed; a frame whose navigation was cancelled goes on
  // reporting about:blank as its address.
  void shows(std::string url) { source_ = std::move(url); }
  void message(const std::string& text) {
    ComPtr<MessageArgs> args;
    // The source is the address the frame shows, not one given by the command, so a test cannot
    // send a message under an address the frame did not reach.
    args.Attach(new MessageArgs(source_, text));
    for (auto& [token, handler] : messages_) handler->Invoke(this, args.Get());
  }

 private:
  int view_, number_;
  std::string source_ = "about:blank";
  Handlers<ICoreWebView2FrameNavigationStartingEventHandler> starting_;
  Handlers<ICoreWebView2FrameWebMessageReceivedEventHandler> messages_;
};

class FrameCreatedArgs final : public Object<Stub_ICoreWebView2FrameCreatedEventArgs> {
 public:
  explicit FrameCreatedArgs(ComPtr<Frame> frame) : frame_(std::move(frame)) {}
  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** frame) override {
    // The caller gets a reference of its own and may keep the frame after the event.
    frame_->AddRef();
    *frame = frame_.Get();
    return S_OK;
  }

 private:
  ComPtr<Frame> frame_;
};

// ---- the webview ----

class View final : public Object<Stub_ICoreWebView2_13> {
 public:
  explicit View(int number) : number_(number) {}
  int number() const { return number_; }
  // For Controller, which needs the two remembered switches without going through COM.
  const Settings& settings() const { return *settings_.Get(); }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    settings_->AddRef();
    *settings = settings_.Get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = copy(widen(source_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    *title = copy(widen(title_));
    return S_OK;
  }
  // Two kinds of line appear: navigate for the call itself and navigation for what the handlers
  // decided. NavigationStarting fires before this returns, while completion comes later through
  // the queue.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR url) override {
    const std::string address = narrow(url);
    log("navigate " + std::to_string(number_) + " " + address);
    navigation(address, false);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    log("reload " + std::to_string(number_));
    // The address and the history stay as they are; only the two events of a navigation are
    // repeated. A cancelled reload does not complete.
    if (starting(source_, false)) defer([this] { completed(true, 200); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) override {
    *can = shown_ > 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) override {
    *can = shown_ + 1 < history_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoBack() override {
    // The call is logged even when there is nowhere to go; a navigation line follows only if there
    // is.
    log("go-back " + std::to_string(number_));
    if (shown_ > 0) walk(shown_ - 1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoForward() override {
    log("go-forward " + std::to_string(number_));
    if (shown_ + 1 < history_.size()) walk(shown_ + 1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    log("devtools-window " + std::to_string(number_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    // Only the first 200 bytes are kept. No navigation events fire, and the address and history do
    // not change.
    log("navigate-to-string " + std::to_string(number_) + " " +
        one_line(narrow(html)).substr(0, 200));
    return S_OK;
  }
  // The script is not run. It is logged up to 300 bytes, searched for a replaced location, and
  // answered with null.
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    const std::string text = narrow(script);
    log("script " + std::to_string(number_) + " " + one_line(text).substr(0, 300));
    // A replaced location is a navigation of the page itself.
    const std::string replace = "location.replace(";
    if (const auto at = text.find(replace); at != std::string::npos) {
      const auto begin = text.find('"', at);
      const auto end = text.find('"', begin + 1);
      // Both ends are checked: without an opening quote the search for the closing one starts
      // again at 0 and may find a quote from earlier in the script.
      if (begin != std::string::npos && end != std::string::npos) {
        const std::string target = text.substr(begin + 1, end - begin - 1);
        // Queued before the completion below, so the order is NavigationStarting, then the
        // script's completion, then NavigationCompleted, which the navigation itself queues last.
        defer([this, target] { navigation(target, false); });
      }
    }
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done = handler;
    // The result of a script is JSON text, hence the word null and not a null pointer.
    if (done) defer([done] { done->Invoke(S_OK, L"null"); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    std::string text = one_line(narrow(script));
    // Logged in full, unlike ExecuteScript, so a test can look for any part of it. The script
    // itself does not run, and every one gets the same id.
    log("add-script " + std::to_string(number_) + " " + text);
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done = handler;
    if (done) defer([done] { done->Invoke(S_OK, L"script"); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    log("reply " + std::to_string(number_) + " " + narrow(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) override {
    *profile = new Profile(number_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add(messages_, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add(starting_, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
    // Kept apart from starting_: frame() fires these and top-level navigations fire the others.
    return add(frame_starting_, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return add(completed_, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add(new_windows_, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
      ICoreWebView2DocumentTitleChangedEventHandler* h, EventRegistrationToken* t) override {
    return add(titles_, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
      ICoreWebView2WindowCloseRequestedEventHandler* h, EventRegistrationToken* t) override {
    return add(closes_, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* h,
                                             EventRegistrationToken* t) override {
    return add(frames_, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return add(script_dialogs_, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* t) override {
    return add(downloads_, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(
      ICoreWebView2PermissionRequestedEventHandler* h, EventRegistrationToken* t) override {
    return add(permissions_, h, t);
  }

  // ---- what the test makes happen ----

  // A new address: it replaces whatever history lay ahead of the page shown.
  void navigation(const std::string& url, bool user) {
    // A cancelled navigation leaves the address, the history and the position untouched, and no
    // completion follows.
    if (!starting(url, user)) return;
    // With A, B and C in the history and A shown, going to D cuts it to A and then appends D, so B
    // and C are gone. The check for an empty history matters because resizing to 1 would create a
    // blank entry before the first page.
    if (!history_.empty()) history_.resize(shown_ + 1);
    history_.push_back(url);
    shown_ = history_.size() - 1;
    source_ = url;
    defer([this] { completed(true, 200); });
  }
  // NavigationStarting for the top document; whether the handlers let it go on.
  bool starting(const std::string& url, bool user) {
    ComPtr<StartingArgs> args;
    args.Attach(new StartingArgs(url, user));
    // The handlers run inside the caller's call, and the log line is written after them. Whatever
    // they log themselves therefore stands before the navigation line.
    for (auto& [token, handler] : starting_) handler->Invoke(this, args.Get());
    log("navigation " + std::to_string(number_) + (args->cancelled ? " cancelled " : " allowed ") +
        url);
    return !args->cancelled;
  }
  // Back or forward to an entry of the history.
  void walk(std::size_t entry) {
    // The caller has checked that the entry exists. The history is not shortened here, so the
    // pages ahead stay reachable after going back.
    if (!starting(history_[entry], false)) return;
    shown_ = entry;
    source_ = history_[entry];
    defer([this] { completed(true, 200); });
  }
  // An iframe is made in the page and navigates to `url`.
  void frame(const std::string& url) {
    // The index the frame is about to get in frames_made_, which is the F of the frame commands.
    const int number = static_cast<int>(frames_made_.size());
    ComPtr<Frame> made;
    made.Attach(new Frame(number_, number));
    frames_made_.push_back(made);
    ComPtr<FrameCreatedArgs> created;
    created.Attach(new FrameCreatedArgs(made));
    // Must come before the navigation: this event is the application's chance to add handlers to
    // the frame, and without it the frame's own NavigationStarting would reach nobody.
    for (auto& [token, handler] : frames_) handler->Invoke(this, created.Get());
    ComPtr<StartingArgs> args;
    args.Attach(new StartingArgs(url, false));
    for (auto& [token, handler] : frame_starting_) handler->Invoke(this, args.Get());
    made->navigation_starting(args.Get());
    log("frame-navigation " + std::to_string(number_) + " " + std::to_string(number) +
        (args->cancelled ? " cancelled " : " allowed ") + url);
    if (!args->cancelled) made->shows(url);
  }
  void frame_message(std::size_t frame, const std::string& text) {
    // The number comes straight from the command file, so it is checked before it is used as an
    // index.
    if (frame >= frames_made_.size()) {
      log("command refused (no such frame)");
      return;
    }
    frames_made_[frame]->message(text);
  }
  void completed(bool success, int status) {
    ComPtr<CompletedArgs> args;
    args.Attach(new CompletedArgs(success, status));
    for (auto& [token, handler] : completed_) handler->Invoke(this, args.Get());
  }
  void message(const std::string& source, const std::string& text) {
    ComPtr<MessageArgs> args;
    args.Attach(new MessageArgs(source, text));
    for (auto& [token, handler] : messages_) handler->Invoke(this, args.Get());
  }
  void title(const std::string& text) {
    // Stored before the event, which has no arguments: a handler has to ask get_DocumentTitle for
    // the new text.
    title_ = text;
    log("title " + std::to_string(number_) + " " + text);
    for (auto& [token, handler] : titles_) handler->Invoke(this, nullptr);
  }
  void new_window(const std::string& url, bool user, const std::string& features) {
    ComPtr<NewWindowArgs> args;
    args.Attach(new NewWindowArgs(number_, url, user, features));
    for (auto& [token, handler] : new_windows_) handler->Invoke(this, args.Get());
    // Settles the request now unless a handler took a deferral; in that case the arguments live on
    // after this method returns.
    args->handler_done();
  }
  void fail(int status, const std::string& url) {
    // No NavigationStarting fires and the history is not touched: the page is taken to have got as
    // far as loading.
    source_ = url;
    // Status 0 means no answer came, so it counts as a failure; a status such as 404 is passed on
    // as an answered page. The event fires at once, not through the queue.
    completed(status != 0, status);
  }
  void script_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::string& default_text,
                     const std::string& message) {
    ComPtr<ScriptDialogArgs> args;
    args.Attach(new ScriptDialogArgs(number_, kind, default_text, message));
    // Without a handler the runtime shows its own dialog.
    if (script_dialogs_.empty()) log("script-dialog " + std::to_string(number_) + " default");
    for (auto& [token, handler] : script_dialogs_) handler->Invoke(this, args.Get());
    args->handler_done();
  }
  // The top document asks for a permission.
  void permission(const std::string& kind) {
    ComPtr<PermissionArgs> args;
    // The request is made in the name of the address now shown, so navigate first to test a
    // certain origin.
    args.Attach(new PermissionArgs(number_, source_, kind));
    for (auto& [token, handler] : permissions_) handler->Invoke(this, args.Get());
    args->handler_done();
  }
  void download(const std::string& suggested) {
    ComPtr<DownloadArgs> args;
    args.Attach(new DownloadArgs(widen(suggested)));
    for (auto& [token, handler] : downloads_) handler->Invoke(this, args.Get());
    // Only the newest download can be ended by a command. A cancelled one puts null here, which
    // also drops the one before it.
    last_download_ = args->settle(number_);
  }
  void download_state(bool completed) {
    if (!last_download_) {
      log("command refused (no download under way)");
      return;
    }
    // Emptied before the handlers run, so a second download-state is refused; the temporary keeps
    // the operation alive until end() returns.
    std::exchange(last_download_, nullptr)->end(completed);
  }

 private:
  int number_;
  ComPtr<Settings> settings_{new Settings(number_)};
  std::string source_ = "about:blank";
  std::vector<std::string> history_;
  // The index of the page shown; it means something only once the history has an entry.
  std::size_t shown_ = 0;
  std::vector<ComPtr<Frame>> frames_made_;
  std::string title_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> starting_, frame_starting_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
  Handlers<ICoreWebView2DocumentTitleChangedEventHandler> titles_;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> closes_;
  Handlers<ICoreWebView2FrameCreatedEventHandler> frames_;
  Handlers<ICoreWebView2ScriptDialogOpeningEventHandler> script_dialogs_;
  Handlers<ICoreWebView2DownloadStartingEventHandler> downloads_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permissions_;
  ComPtr<DownloadOperation> last_download_;
};

HRESULT NewWindowArgs::put_NewWindow(ICoreWebView2* window) {
  // Finds the number by comparing pointers. A window that is not one of the views leaves
  // new_window_ at -1, and the request is then settled as if none had been given.
  for (View* view : views)
    if (static_cast<ICoreWebView2*>(view) == window) new_window_ = view->number();
  return S_OK;
}

void NewWindowArgs::settle() {
  // A given window outranks the handled flag: into N when there is one, refused when the request
  // was handled without one, default when the handler left it alone.
  log("new-window " + std::to_string(from_) + " " + narrow(url_.c_str()) +
      (new_window_ >= 0 ? " into " + std::to_string(new_window_)
       : handled_       ? std::string(" refused")
                        : std::string(" default")));
  // The window given to the request shows the requested page.
  if (new_window_ >= 0)
    defer([view = views[static_cast<std::size_t>(new_window_)], url = narrow(url_.c_str())] {
      // The lambda carries the view and a copy of the address, not the arguments, which may be
      // freed before it runs. This is an ordinary navigation, so the new webview's own handlers
      // can still cancel it.
      view->navigation(url, false);
    });
}

class AcceleratorKeyArgs final : public Object<Stub_ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  AcceleratorKeyArgs(UINT message, UINT key, LPARAM lparam)
      : message_(message), key_(key), lparam_(lparam) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    *kind = message_ == WM_KEYDOWN      ? COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN
            : message_ == WM_KEYUP      ? COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP
            : message_ == WM_SYSKEYDOWN ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
                                        : COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
    *key = key_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override {
    *lparam = static_cast<INT>(lparam_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override {
    // Unpacks the lParam of a key message: repeat count in bits 0 to 15, scan code in 16 to 23,
    // then single flags. For 0x003F0001 that is one press of scan code 0x3F with no flag set; on
    // release 0xC03F0001 also sets WasKeyDown and IsKeyReleased.
    status->RepeatCount = static_cast<UINT32>(lparam_ & 0xFFFF);
    status->ScanCode = static_cast<UINT32>((lparam_ >> 16) & 0xFF);
    status->IsExtendedKey = (lparam_ >> 24) & 1;
    status->IsMenuKeyDown = (lparam_ >> 29) & 1;
    status->WasKeyDown = (lparam_ >> 30) & 1;
    status->IsKeyReleased = (lparam_ >> 31) & 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }

 private:
  UINT message_;
  UINT key_;
  LPARAM lparam_;
  BOOL handled_ = FALSE;
};

// Shared by the registration in start() and the window made in Controller; the two must agree or
// no window is created.
constexpr const wchar_t* view_window_class = L"quillbox.webview2-stand-in.view";

// WebView2's zoom steps (Chromium's), for its own Ctrl+Plus and Ctrl+Minus.
constexpr double zoom_steps[] = {0.25, 1.0 / 3, 0.5, 2.0 / 3, 0.75, 0.8, 0.9, 1.0,
                                 1.1,  1.25,    1.5, 1.75,    2.0,  2.5, 3.0, 4.0, 5.0};

// Ties a webview to its place in the application's window: bounds, visibility, focus, zoom and
// keys. Key messages reach it from view_window_procedure through the pointer stored in the window.
class Controller final : public Object<Stub_ICoreWebView2Controller> {
 public:
  Controller(int number, HWND parent) : number_(number), parent_(parent) {
    view_.Attach(new View(number));
    // The position must equal the number. It does because numbers are given out in the order of
    // the requests and the deferred constructors run in that same order, for one Environment in
    // the process.
    views.push_back(view_.Get());
    // Made without a size and hidden; it appears only after put_Bounds and put_IsVisible.
    window_ = CreateWindowExW(0, view_window_class, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                              parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Messages sent while the window is being created come before this and find no controller.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Controller() override {
    // Null after Close, so the window is not destroyed twice.
    if (window_) DestroyWindow(window_);
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    view_->AddRef();
    *view = view_.Get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    // The rectangle holds edges while MoveWindow wants a size: 10, 20, 410, 320 becomes 400 by 300
    // at 10, 20.
    MoveWindow(window_, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, TRUE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) override {
    // A zoom set by the application is only logged; ZoomFactorChanged fires for the steps made by
    // keys. The log shows six decimals, such as zoom 0 1.500000.
    zoom_ = factor;
    log("zoom " + std::to_string(number_) + " " + std::to_string(factor));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) override {
    *factor = zoom_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* h,
                                                  EventRegistrationToken* t) override {
    return add(zoom_changes_, h, t);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    log("visible " + std::to_string(number_) + " " + (visible ? "1" : "0"));
    // SW_SHOWNA shows the window without activating it, so the focus stays where it was.
    ShowWindow(window_, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    SetFocus(window_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    log("parent-moved " + std::to_string(number_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* h, EventRegistrationToken* t) override {
    return add(accelerators_, h, t);
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    log("close " + std::to_string(number_));
    // The field is cleared before the window goes, because destroying it sends messages back into
    // this code.
    if (window_) DestroyWindow(std::exchange(window_, nullptr));
    return S_OK;
  }

  // A key message of the webview's window.
  void key(UINT message, UINT key, LPARAM lparam) {
    // An ordinary key belongs to the page and is dropped here without an event or a log line.
    if (!accelerator(key)) return;  // the page's
    ComPtr<AcceleratorKeyArgs> args;
    args.Attach(new AcceleratorKeyArgs(message, key, lparam));
    for (auto& [token, handler] : accelerators_) handler->Invoke(this, args.Get());
    BOOL handled = FALSE;
    args->get_Handled(&handled);
    // Handlers see presses and releases, but the browser's own action follows the press alone;
    // otherwise one F5 would reload twice.
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    if (!handled && down && view_->settings().browser_keys()) browser_key(key);
  }

 private:
  // The high bit of the key state means down, which makes the value negative. The state goes with
  // the message being handled, not with the keyboard at this instant.
  static bool held(int key) { return GetKeyState(key) < 0; }
  // Ctrl or Alt held, Escape, or a key that types no character; Shift never.
  static bool accelerator(UINT key) {
    if (key == VK_SHIFT || key == VK_LSHIFT || key == VK_RSHIFT) return false;
    if (key == VK_ESCAPE || held(VK_CONTROL) || held(VK_MENU)) return true;
    // Zero means the key maps to no character: F5 gives 0 and is an accelerator, the A key gives
    // 65 and goes to the page.
    return MapVirtualKeyW(key, MAPVK_VK_TO_CHAR) == 0;
  }
  void browser_key(UINT key) {
    const bool ctrl = held(VK_CONTROL), shift = held(VK_SHIFT), alt = held(VK_MENU);
    // Letter keys have the code of their capital. Alt must be up because AltGr arrives as Ctrl and
    // Alt together and is used for typing characters.
    if (key == VK_F5 || (ctrl && !alt && key == 'R')) {
      view_->Reload();
    } else if (ctrl && !alt && (key == VK_OEM_PLUS || key == VK_ADD)) {
      zoom_step(+1);
    } else if (ctrl && !alt && (key == VK_OEM_MINUS || key == VK_SUBTRACT)) {
      zoom_step(-1);
    } else if (key == VK_F12 || (ctrl && shift && !alt && key == 'C')) {
      // With the inspector switched off in the settings the key is used up without effect.
      if (view_->settings().devtools()) view_->OpenDevToolsWindow();
    } else if (key == VK_BROWSER_BACK) {
      view_->GoBack();
    } else if (key == VK_BROWSER_FORWARD) {
      view_->GoForward();
    }
  }
  // The next of WebView2's zoom steps; the page's zoom changes on its own.
  void zoom_step(int direction) {
    double next = zoom_;
    if (direction > 0) {
      for (const double step : zoom_steps)
        if (step > zoom_ + 1e-3) {
          next = step;
          break;
        }
    } else {
      for (auto it = std::rbegin(zoom_steps); it != std::rend(zoom_steps); ++it)
        if (*it < zoom_ - 1e-3) {
          next = *it;
          break;
        }
    }
    // At either end no step is left, so there is no log line and no event.
    if (next == zoom_) return;
    // Stored before the event, whose arguments are null: handlers read the new value with
    // get_ZoomFactor.
    zoom_ = next;
    log("zoom " + std::to_string(number_) + " " + std::to_string(zoom_));
    for (auto& [token, handler] : zoom_changes_) handler->Invoke(this, nullptr);
  }

  int number_;
  HWND parent_;
  HWND window_ = nullptr;
  RECT bounds_{};
  double zoom_ = 1.0;
  ComPtr<View> view_;
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerators_;
  Handlers<ICoreWebView2ZoomFactorChangedEventHandler> zoom_changes_;
};

LRESULT CALLBACK view_window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                       LPARAM lparam) {
  // Null before the constructor has stored it and after WM_DESTROY has cleared it.
  auto* controller = reinterpret_cast<Controller*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      if (controller) controller->key(message, static_cast<UINT>(wparam), lparam);
      // Alt+F4 and the window menu stay the system's.
      if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) break;
      // The other keys end here and do not reach the default procedure.
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      // A press in the page gives the webview the keyboard, as a browser window takes it.
      SetFocus(hwnd);
      break;
    case WM_DESTROY:
      // Messages can still arrive after this one while the window goes away; clearing the pointer
      // keeps them from a controller that may be in its destructor.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

class Environment final : public Object<Stub_ICoreWebView2Environment10> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return make(parent, handler, false);
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
    *options = new ControllerOptions();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    BOOL in_private = FALSE;
    // Without options the controller is an ordinary one, not a private one.
    if (options) options->get_IsInPrivateModeEnabled(&in_private);
    return make(parent, handler, in_private);
  }

 private:
  HRESULT make(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler,
               bool in_private) {
    // The number is taken and logged at the call, but the webview exists only when the deferred
    // task has run. A command sent in between is refused as naming no webview.
    const int number = count_++;
    log("controller " + std::to_string(number) + (in_private ? " in-private" : ""));
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done = handler;
    defer([done, number, parent] {
      ComPtr<Controller> controller;
      // The local pointer gives up its reference after the call below, so the application must
      // take one of its own to keep the controller and its window.
      controller.Attach(new Controller(number, parent));
      done->Invoke(S_OK, controller.Get());
    });
    return S_OK;
  }
  int count_ = 0;
};

// ---- the test's commands ----

std::streamoff commands_read = 0;

void run_command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  int number = -1;
  in >> verb >> number;
  // A line with a verb alone leaves the number at -1, and both that and a number too large are
  // logged and skipped, so a mistake in a test shows in the log.
  if (number < 0 || static_cast<std::size_t>(number) >= views.size()) {
    log("command refused (no such webview): " + line);
    return;
  }
  View* view = views[static_cast<std::size_t>(number)];
  std::string rest;
  if (verb == "message") {
    std::string source;
    in >> source;
    // Skips the blanks after the last word, then takes the rest of the line whole, so the text may
    // contain spaces. Nothing left gives an empty text.
    std::getline(in >> std::ws, rest);
    view->message(source, rest);
  } else if (verb == "frame") {
    std::string url;
    in >> url;
    view->frame(url);
  } else if (verb == "frame-message") {
    std::size_t frame = 0;
    in >> frame;
    std::getline(in >> std::ws, rest);
    view->frame_message(frame, rest);
  } else if (verb == "navigate" || verb == "new-window") {
    int user = 0;
    // The features are optional: when the line ends after the address, the string stays empty,
    // which WindowFeatures takes as no features given.
    std::string url, features;
    in >> user >> url >> features;
    if (verb == "navigate")
      view->navigation(url, user != 0);
    else
      view->new_window(url, user != 0, features);
  } else if (verb == "title") {
    std::getline(in >> std::ws, rest);
    view->title(rest);
  } else if (verb == "fail") {
    int status = 0;
    std::string url;
    in >> status >> url;
    view->fail(status, url);
  } else if (verb == "script-dialog") {
    std::string kind, default_text;
    in >> kind >> default_text;
    std::getline(in >> std::ws, rest);
    // Any word other than these three becomes a prompt.
    const auto found = kind == "alert"          ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT
                       : kind == "confirm"      ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM
                       : kind == "beforeunload" ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD
                                                : COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT;
    // A lone minus stands for an empty default, since reading by words cannot yield an empty one.
    view->script_dialog(found, default_text == "-" ? "" : default_text, rest);
  } else if (verb == "download") {
    std::getline(in >> std::ws, rest);
    view->download(rest);
  } else if (verb == "permission") {
    std::string kind;
    in >> kind;
    view->permission(kind);
  } else if (verb == "download-state") {
    std::string state;
    in >> state;
    // Only the word completed completes it; every other word interrupts.
    view->download_state(state == "completed");
  } else {
    log("command refused (unknown): " + line);
  }
}

// Called by a timer on the UI thread, so commands run between the application's own messages. The
// file is opened anew each time and read on from where the last complete line ended.
void CALLBACK poll_commands(HWND, UINT, UINT_PTR, DWORD) {
  const char* file = std::getenv("QUILLBOX_WV2_COMMANDS");
  if (!file) return;
  // Binary mode makes the stored offset an exact count of bytes.
  std::ifstream in(std::filesystem::path(widen(file)), std::ios::binary);
  if (!in) return;
  in.seekg(commands_read);
  std::string line;
  while (std::getline(in, line)) {
    // Reaching the end without a line break means the writer is not finished. The offset is not
    // moved, so the whole line is read again on the next tick.
    if (in.eof()) break;  // a line still being written
    // Moved on before the command runs: a handler may open a dialog whose message loop fires this
    // timer again, and that call must not run the same line.
    commands_read = in.tellg();
    // Accepts files written with Windows line ends, whose carriage return would otherwise become
    // part of the text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) run_command(line);
  }
}

void start() {
  // Prepares windows and timer once, however many environments are asked for; a second timer would
  // poll the commands twice as often.
  static bool started = false;
  if (started) return;
  started = true;
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = tasks_procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"quillbox.webview2-stand-in";
  RegisterClassExW(&type);
  // A child of HWND_MESSAGE gets posted messages but is never shown, and listings of top-level
  // windows do not include it.
  tasks_window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 type.hInstance, nullptr);
  WNDCLASSEXW view_type{};
  view_type.cbSize = sizeof view_type;
  view_type.lpfnWndProc = view_window_procedure;
  view_type.hInstance = type.hInstance;
  view_type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  view_type.lpszClassName = view_window_class;
  RegisterClassExW(&view_type);
  // A timer without a window belongs to the calling thread and fires only while that thread
  // dispatches messages. This makes the thread that creates the environment the one on which
  // commands run.
  SetTimer(nullptr, 0, 50, poll_commands);
}

}  // namespace

// Opens, appends and closes for every line, so the test can read the log while the application
// runs and loses nothing if it ends abruptly. Without the variable nothing is recorded.
void log(std::string_view line) {
  const char* file = std::getenv("QUILLBOX_WV2_LOG");
  if (!file) return;
  if (FILE* out = _wfopen(widen(file).c_str(), L"ab")) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fclose(out);
  }
}

std::string narrow(const wchar_t* text) {
  if (!text || !*text) return {};
  // The length -1 counts the terminator too: for a single é the answer is 3, two bytes and the
  // zero.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  // Drops the terminator that the conversion wrote, and leaves an empty string if the conversion
  // failed.
  out.resize(static_cast<std::size_t>(n > 0 ? n - 1 : 0));
  return out;
}

}  // namespace stand_in

// Reports a version whatever folder is asked about, so the application finds a runtime installed.
// The text is allocated for the caller to free.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  stand_in::log("browser-version");
  *version = stand_in::copy(L"131.0.0.0 stand-in");
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Has to come first: the defer below posts to the window made here.
  stand_in::start();
  // Both stay null when no options are given; narrow turns null into an empty text, and freeing
  // null does nothing.
  LPWSTR arguments = nullptr, target = nullptr;
  if (options) {
    options->get_AdditionalBrowserArguments(&arguments);
    options->get_TargetCompatibleBrowserVersion(&target);
  }
  // Records how the application set the environment up, in one line that a test can compare.
  stand_in::log("environment user-data=" + stand_in::narrow(user_data) + " arguments=" +
                stand_in::narrow(arguments) + " target=" + stand_in::narrow(target));
  CoTaskMemFree(arguments);
  CoTaskMemFree(target);
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done = handler;
  // The handler is called after this function has returned, so an application that expects its
  // environment right after the call fails here too.
  stand_in::defer([done] {
    ComPtr<stand_in::Environment> environment;
    environment.Attach(new stand_in::Environment());
    done->Invoke(S_OK, environment.Get());
  });
  return S_OK;
}
