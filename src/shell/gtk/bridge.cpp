// The page bridge: page scripts, the relay of the private script world, and the page's reply.
#include <nlohmann/json.hpp>

#include "shell/bridge_script.hpp"
#include "shell/gtk/backend.hpp"

namespace quillbox::gtk_shell {

// WebKit answers Notification.requestPermission() made without the user's action "denied",
// even for a site that may notify; browsers answer with the permission the site already has.
const char* const notification_permission_script = R"js((() => {
  const N = window.Notification;
  if (typeof N !== 'function' || typeof N.requestPermission !== 'function') return;
  const ask = N.requestPermission.bind(N);
  Object.defineProperty(N, 'requestPermission', {configurable: true, writable: true,
    value: function requestPermission(callback) {
      if (N.permission !== 'granted') return ask(callback);
      const granted = Promise.resolve('granted');
      if (typeof callback === 'function') granted.then(callback);
      return granted;
    }});
})();)js";

// Page world: a call goes to the private world as a DOM event, and its reply comes back as one.
const std::string bridge_page_script = shell::bridge_page_script(R"js(
  const send = (id, call) => document.dispatchEvent(
      new CustomEvent('quillbox:request', {detail: JSON.stringify({id, call})}));
  const listen = (receive) => document.addEventListener('quillbox:reply', (event) => {
    let reply;
    try { reply = JSON.parse(String(event.detail)); } catch (e) { return; }
    receive(reply);
  });
)js");

// Private world: invisible to the page. It adds its own frame's address and whether the user
// is acting on the page (shell::gesture_rule_script), which the page cannot forge, and hands
// the call to the host.
// Windows a page opens share their opener's message handler, so each call also names its
// window: the host names each document of a window's top frame once it is committed
// (__quillboxNameWindow), a top frame holds its calls until then, and a frame inside takes the
// name of its top when it may read it.
const std::string bridge_world_script = std::string(R"js((() => {
  const handler = window.webkit.messageHandlers.quillbox;
  const top = window === window.top;
  let windowName = null;
  if (!top) {
    try { windowName = window.top.__quillboxWindowName || null; } catch (e) {}
  }
  const held = [];
  Object.defineProperty(window, '__quillboxNameWindow', {value: (name) => {
    if (!top || windowName !== null || typeof name !== 'string') return;
    windowName = name;
    Object.defineProperty(window, '__quillboxWindowName', {value: name});
    for (const send of held.splice(0)) send();
  }});)js") + std::string(shell::gesture_rule_script) +
                                        R"js(
  document.addEventListener('quillbox:request', (event) => {
    let request;
    try { request = JSON.parse(String(event.detail)); } catch (e) { return; }
    if (request === null || typeof request !== 'object' || !Number.isSafeInteger(request.id) ||
        typeof request.call !== 'string')
      return;
    const id = request.id;
    const answer = (reply) => {
      reply.id = id;
      document.dispatchEvent(new CustomEvent('quillbox:reply', {detail: JSON.stringify(reply)}));
    };
    const message = {url: location.href, call: request.call, gesture: gesture()};
    const send = () => {
      if (windowName !== null) message.window = windowName;
      handler.postMessage(message).then(
        (value) => answer({ok: true, value: JSON.parse(value)}),
        (error) => answer({ok: false, error: String(error && error.message !== undefined ? error.message : error)}));
    };
    if (top && windowName === null) held.push(send); else send();
  });
})();)js";

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(static_cast<JSCContext*>(g_object_ref(context))) {}

PageReply::~PageReply() {
  if (reply_) reject("the host gave no answer");
  g_object_unref(context_);
}

void PageReply::resolve(const nlohmann::json& value) {
  if (!reply_) return;
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  GObjectPtr<JSCValue> js(jsc_value_new_string(context_, text.c_str()));
  webkit_script_message_reply_return_value(reply_, js.get());
  webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

void PageReply::reject(std::string_view error) {
  if (!reply_) return;
  webkit_script_message_reply_return_error_message(reply_, std::string(error).c_str());
  webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

}  // namespace quillbox::gtk_shell
