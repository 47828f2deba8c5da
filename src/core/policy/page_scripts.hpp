// Scripts the host runs inside pages.
#pragma once

#include <string_view>

namespace quillbox {

// Reports the document's title to the host; fire and forget, a rejection is ignored. A
// document without a title (the empty one a load starts in) reports nothing: its report can
// arrive after the loaded page's own, and would blank the window's title.
inline constexpr std::string_view TITLE_SYNC_SCRIPT =
    R"js(try { if (document.title) window.__QUILLBOX__.invoke("set_title", { title: document.title }).catch(function () {}); } catch (e) {})js";

// Before the page's own scripts: a click on a link with target "_blank" to a web, mail or
// telephone address navigates this window instead of opening a new one.
inline constexpr std::string_view SAME_WINDOW_LINK_SCRIPT = R"js((function () {
  "use strict";
  function enclosingLink(node) {
    for (; node && node !== document; node = node.parentNode) {
      if (node.nodeType === 1 && node.matches("a")) return node;
    }
    return null;
  }
  function onClick(event) {
    var link = enclosingLink(event.target);
    if (!link) return;
    var href = link.href;
    if (typeof href !== "string" || href === "") return;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    if (link.target !== "_blank") return;
    window.location.href = href;
    event.preventDefault();
  }
  function install() {
    if (document.body) document.body.addEventListener("click", onClick);
  }
  if (document.readyState === "interactive" || document.readyState === "complete") {
    install();
  } else {
    document.addEventListener("DOMContentLoaded", install);
  }
})();)js";

// With the opener extension: blank-target web, mail and phone links open in the system's
// default program.
inline constexpr std::string_view LINK_PAGE_SCRIPT = R"js((() => {
  const bridge = window.__QUILLBOX__;
  if (!bridge) return;
  const install = () => {
    if (!document.body) return;
    document.body.addEventListener('click', (event) => {
      const start = event.target instanceof Element ? event.target : null;
      const link = start && start.closest('a');
      if (!link) return;
      const href = typeof link.href === 'string' ? link.href : '';
      const web = ['http://', 'https://', 'mailto:', 'tel:'].some((p) => href.startsWith(p));
      if (href === '' || !web || link.target !== '_blank') return;
      event.preventDefault();
      bridge.invoke('shell.open', {url: href}).catch(() => {});
    });
  };
  if (document.readyState === 'interactive' || document.readyState === 'complete') install();
  else document.addEventListener('DOMContentLoaded', install);
})();)js";

}  // namespace quillbox
