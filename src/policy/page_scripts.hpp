// Scripts the host runs inside pages.
#pragma once

#include <string_view>

namespace quillbox {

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

// In windows without a frame: pressing the primary button in the page's drag region and moving
// moves the window, a double press maximises or restores it. The page marks the region with
// the attribute data-quillbox-drag-region (="no-drag" excludes), or with the CSS property
// app-region / -webkit-app-region: drag | no-drag. The engine drops that property, so its rules
// are read from the text of the page's <style> elements, its linked style sheets (fetched once)
// and style attributes; the nearest element that says decides, a later rule over an earlier
// one. Controls (buttons, fields, links) inside a drag region stay clickable.
inline constexpr std::string_view DRAG_REGION_PAGE_SCRIPT = R"js((() => {
  if (window.top !== window) return;
  const bridge = window.__QUILLBOX__;
  if (!bridge) return;
  const declaration = /(?:^|[;\s])(?:-webkit-)?app-region\s*:\s*(no-drag|drag)\b/i;
  const controls = 'button, input, select, textarea, a[href], label, summary, ' +
      '[contenteditable=""], [contenteditable="true"], [role="button"]';
  const fetched = new Map();
  let rules = [];
  const scan = (text, into) => {
    const rule = /([^{}]+)\{([^{}]*)\}/g;
    text = text.replace(/\/\*[\s\S]*?\*\//g, '');
    for (let match; (match = rule.exec(text)) !== null;) {
      const found = declaration.exec(match[2]);
      const selector = match[1].trim();
      if (found && selector && !selector.startsWith('@'))
        into.push({selector, region: found[1].toLowerCase()});
    }
  };
  const collect = () => {
    const next = [];
    for (const node of document.querySelectorAll('style, link[rel~="stylesheet"]')) {
      if (node.localName === 'style') {
        scan(node.textContent || '', next);
        continue;
      }
      const href = node.href;
      if (!href) continue;
      if (!fetched.has(href)) {
        fetched.set(href, '');
        fetch(href).then((answer) => (answer.ok ? answer.text() : ''))
            .then((text) => { fetched.set(href, text); collect(); }, () => {});
      }
      scan(fetched.get(href), next);
    }
    rules = next;
  };
  const regionOf = (element) => {
    const marked = element.getAttribute('data-quillbox-drag-region');
    if (marked !== null) {
      const value = marked.trim().toLowerCase();
      return value === 'no-drag' || value === 'false' ? 'no-drag' : 'drag';
    }
    const inline = declaration.exec(element.getAttribute('style') || '');
    if (inline) return inline[1].toLowerCase();
    let region = null;
    for (const rule of rules) {
      try {
        if (element.matches(rule.selector)) region = rule.region;
      } catch (e) {}
    }
    return region;
  };
  const inDragRegion = (start) => {
    for (let element = start; element instanceof Element; element = element.parentElement) {
      const region = regionOf(element);
      if (region) return region === 'drag';
      if (element.matches(controls)) return false;
    }
    return false;
  };
  // The move starts once the held pointer has gone a few pixels: a click, and the first click
  // of a double click, stay clicks (a move started at once would take the second press).
  let pressed = null;
  const moved = (event) => {
    if (!pressed || !event.isTrusted) return;
    if ((event.buttons & 1) === 0) {
      pressed = null;
      return;
    }
    if (Math.abs(event.screenX - pressed.x) < 4 && Math.abs(event.screenY - pressed.y) < 4) return;
    pressed = null;
    bridge.invoke('window.start_dragging').catch(() => {});
  };
  addEventListener('mousedown', (event) => {
    pressed = null;
    if (event.button !== 0 || !event.isTrusted) return;
    collect();
    const target = event.target instanceof Element ? event.target
                                                   : event.target && event.target.parentElement;
    if (!target || !inDragRegion(target)) return;
    event.preventDefault();
    if (event.detail === 2) {
      bridge.invoke('window.toggle_maximize').catch(() => {});
      return;
    }
    pressed = {x: event.screenX, y: event.screenY};
  }, true);
  addEventListener('mousemove', moved, true);
  addEventListener('mouseup', () => { pressed = null; }, true);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', collect);
  else collect();
})();)js";

}  // namespace quillbox
