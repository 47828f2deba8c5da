// The page bridge: page scripts, the relay of the private script world, and the page's reply.
#include <nlohmann/json.hpp>

#include "shell/gtk/backend.hpp"

namespace quillbox::gtk_shell {

// Page world: invoke() sends {id, cmd, args} as a DOM event and waits for the reply event.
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

const char* const bridge_page_script = R"js((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__QUILLBOX__')) return;
  const pending = new Map();
  let next = 0;
  document.addEventListener('quillbox:reply', (event) => {
    let reply;
    try { reply = JSON.parse(String(event.detail)); } catch (e) { return; }
    const entry = reply && pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (reply.ok) entry.resolve(reply.value); else entry.reject(new Error(String(reply.error)));
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = ++next;
    let detail;
    try { detail = JSON.stringify({id, cmd, args: args === undefined ? null : args}); }
    catch (e) { reject(e); return; }
    pending.set(id, {resolve, reject});
    document.dispatchEvent(new CustomEvent('quillbox:request', {detail}));
  });
  Object.defineProperty(window, '__QUILLBOX__', {
    value: Object.freeze({invoke}), writable: false, configurable: false, enumerable: false});
})();)js";

// Private world: invisible to the page. It adds its own frame's address and whether the user
// is acting on the page (a trusted click or key within the last second, or the engine's own
// user activation), which the page cannot forge, and hands the call to the host.
// Windows a page opens share their opener's message handler, so each call also names its
// window: the host names each document of a window's top frame once it is committed
// (__quillboxNameWindow), a top frame holds its calls until then, and a frame inside takes the
// name of its top when it may read it.
const char* const bridge_world_script = R"js((() => {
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
  }});
  let lastInput = -Infinity;
  for (const type of ['pointerdown', 'mousedown', 'click', 'keydown', 'touchstart']) {
    window.addEventListener(type, (event) => {
      if (event.isTrusted) lastInput = performance.now();
    }, {capture: true, passive: true});
  }
  const gesture = () => (navigator.userActivation && navigator.userActivation.isActive) ||
      performance.now() - lastInput < 1000;
  document.addEventListener('quillbox:request', (event) => {
    let request;
    try { request = JSON.parse(String(event.detail)); } catch (e) { return; }
    if (request === null || typeof request !== 'object' || !Number.isSafeInteger(request.id)) return;
    const id = request.id;
    const answer = (reply) => {
      reply.id = id;
      document.dispatchEvent(new CustomEvent('quillbox:reply', {detail: JSON.stringify(reply)}));
    };
    const message = {url: location.href, call: JSON.stringify({cmd: request.cmd, args: request.args}),
                     gesture: gesture()};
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
