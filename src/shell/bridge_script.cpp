/*
 * Builds page-side JavaScript as text: a fragment that tracks trusted input, and a wrapper that
 * joins a backend's transport to shared matching of replies to calls by id.
 */
#include "shell/bridge_script.hpp"

namespace quillbox::shell {

// Starting from -Infinity makes the elapsed time infinite, so the timing test stays false until a
// trusted event; 999 ms after one passes, 1000 ms does not.
const std::string_view gesture_rule_script = R"js(
  let lastInput = -Infinity;
  for (const type of ['pointerdown', 'mousedown', 'click', 'keydown', 'touchstart']) {
    window.addEventListener(type, (event) => {
      if (event.isTrusted) lastInput = performance.now();
    }, {capture: true, passive: true});
  }
  const gesture = () => (navigator.userActivation && navigator.userActivation.isActive) ||
      performance.now() - lastInput < 1000;
)js";

std::string bridge_page_script(std::string_view transport) {
  std::string script = R"js((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__QUILLBOX__')) return;
)js";
  script += transport;
  // An id leaves `pending` before its promise settles, so a repeated reply is ignored. Arguments
  // that cannot be serialized reject before anything is registered or sent.
  script += R"js(
  const pending = new Map();
  let next = 0;
  listen((reply) => {
    const entry = reply && typeof reply === 'object' && pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (reply.ok) entry.resolve(reply.value); else entry.reject(new Error(String(reply.error)));
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = ++next;
    let call;
    try { call = JSON.stringify({cmd, args: args === undefined ? null : args}); }
    catch (e) { reject(e); return; }
    pending.set(id, {resolve, reject});
    send(id, call);
  });
  Object.defineProperty(window, '__QUILLBOX__', {
    value: Object.freeze({invoke}), writable: false, configurable: false, enumerable: false});
})();)js";
  return script;
}

}  // namespace quillbox::shell
