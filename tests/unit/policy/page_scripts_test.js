// Runs the host's page scripts against a small page model and checks what they do.
// Usage: node page_scripts_test.js <same-window link script> <link page script>
"use strict";
const fs = require("fs");
const vm = require("vm");
const assert = require("assert");

const [sameWindowScript, linkScript] =
    process.argv.slice(2, 4).map((file) => fs.readFileSync(file, "utf8"));

// ---- The page model -------------------------------------------------------------------

// Elements are instances of the page's own Element class, as `instanceof Element` expects.
function page(readyState, {withBody = true, url = "https://start.example/", bridge} = {}) {
  class Node {
    constructor(nodeType, parentNode) {
      this.nodeType = nodeType;
      this.parentNode = parentNode;
    }
  }
  class Element extends Node {
    constructor(tag, parentNode, props = {}) {
      super(1, parentNode);
      this.tagName = tag.toUpperCase();
      this.listeners = {};
      Object.assign(this, props);
    }
    matches(selector) { return selector === "a" && this.tagName === "A"; }
    closest(selector) {
      for (let node = this; node instanceof Element; node = node.parentNode) {
        if (node.matches(selector)) return node;
      }
      return null;
    }
    addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); }
  }
  const document = {
    nodeType: 9,
    readyState,
    title: "Doc",
    listeners: {},
    addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); },
  };
  const html = new Element("html", document);
  document.body = withBody ? new Element("body", html) : null;
  const window = {location: {href: url}};
  if (bridge) window.__QUILLBOX__ = bridge;
  const context = vm.createContext({window, document, Element, Node});
  // Page functions the scripts must leave alone.
  window.prompt = function prompt() { return "page's own"; };
  window.alert = function alert() { return "page's own"; };
  window.confirm = function confirm() { return "page's own"; };
  return {
    window, document, context, Element, Node,
    run(script) { vm.runInContext(script, context); },
    element(tag, parent, props) { return new Element(tag, parent, props); },
    // A link whose href is resolved against the page's address, as the DOM does.
    anchor(raw, target, parent = document.body) {
      let href = "";
      if (raw !== null) {
        try { href = new URL(raw, url).href; } catch (e) { href = raw; }
      }
      return new Element("a", parent, {href, target});
    },
    text(parent) { return new Node(3, parent); },
  };
}

function click(p, target) {
  const event = {target, defaultPrevented: false, preventDefault() { this.defaultPrevented = true; }};
  for (const fn of (p.document.body && p.document.body.listeners.click) || []) fn(event);
  return event;
}

// A bridge that records its calls and answers each with `reply(cmd, args)`.
function recordingBridge(reply = () => new Promise(() => {})) {
  const calls = [];
  return {
    calls,
    invoke(cmd, args) { calls.push([cmd, JSON.parse(JSON.stringify(args))]); return reply(cmd, args); },
  };
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

// ---- Same-window link script (the host's own, in the main window) ---------------------

{
  // A link in the body with a span inside it; the click lands on the span.
  function linkCase(href, target, {nested} = {}) {
    const p = page("complete");
    p.run(sameWindowScript);
    let parent = p.document.body;
    if (nested) parent = p.element("a", parent, {href: "https://outer.example/", target: "_blank"});
    const link = p.element("a", parent, {href, target});
    const span = p.element("span", link);
    const event = click(p, span);
    return {navigated: p.window.location.href !== "https://start.example/",
            href: p.window.location.href, prevented: event.defaultPrevented};
  }

  const table = [
    ["https://a.example/x", "_blank", true],
    ["http://a.example/", "_blank", true],
    ["mailto:someone@example.com", "_blank", true],
    ["tel:+123", "_blank", true],
    ["ftp://a.example/", "_blank", false],
    ["file:///tmp/x.html", "_blank", false],
    ["javascript:alert(1)", "_blank", false],
    ["HTTPS://A.EXAMPLE/", "_blank", false],
    ["", "_blank", false],
    ["https://a.example/", "_self", false],
    ["https://a.example/", "_BLANK", false],
    ["https://a.example/", "", false],
  ];
  for (const [href, target, intercepted] of table) {
    const r = linkCase(href, target);
    assert.strictEqual(r.navigated, intercepted, `same-window: ${href} ${target}`);
    assert.strictEqual(r.prevented, intercepted, `same-window: ${href} ${target}`);
    if (intercepted) assert.strictEqual(r.href, href);
  }

  // Only the first link on the way up decides.
  assert.strictEqual(linkCase("https://inner.example/", "_self", {nested: true}).navigated, false);

  // A relative link resolves against the page: a page of the local server is handled, a page
  // opened from a file is not.
  for (const [url, handled] of [["http://localhost:8080/index.html", true],
                                ["file:///site/index.html", false]]) {
    const p = page("complete", {url});
    p.run(sameWindowScript);
    const event = click(p, p.anchor("next.html", "_blank"));
    assert.strictEqual(event.defaultPrevented, handled, url);
    assert.strictEqual(p.window.location.href,
                       handled ? new URL("next.html", url).href : url, url);
  }

  // A click outside any link is left alone.
  {
    const p = page("interactive");
    p.run(sameWindowScript);
    const event = click(p, p.element("div", p.document.body));
    assert.strictEqual(event.defaultPrevented, false);
    assert.strictEqual(p.window.location.href, "https://start.example/");
  }

  // While loading, the listener waits for the content-loaded event.
  {
    const p = page("loading");
    p.run(sameWindowScript);
    assert.strictEqual((p.document.body.listeners.click || []).length, 0);
    for (const fn of p.document.listeners.DOMContentLoaded) fn();
    assert.strictEqual(p.document.body.listeners.click.length, 1);
    const link = p.element("a", p.document.body, {href: "https://a.example/", target: "_blank"});
    assert.strictEqual(click(p, link).defaultPrevented, true);
  }

  // No body: nothing installed, nothing thrown.
  page("complete", {withBody: false}).run(sameWindowScript);
}

// ---- Link page script (with the opener extension) -------------------------------------

{
  // Clicks a span inside a link made by `make`; what the page asked the host, and whether
  // the click's own action was cancelled.
  function linkCase(make, {url, reply} = {}) {
    const bridge = recordingBridge(reply);
    const p = page("complete", {url, bridge});
    p.run(linkScript);
    const target = make(p);
    const event = click(p, target);
    return {calls: bridge.calls, prevented: event.defaultPrevented, location: p.window.location.href};
  }
  const spanIn = (raw, target) => (p) => p.element("span", p.anchor(raw, target));

  const table = [
    // [href as written, target, page address, address handed to shell.open or null]
    ["https://a.example/x?y=1", "_blank", undefined, "https://a.example/x?y=1"],
    ["http://a.example/", "_blank", undefined, "http://a.example/"],
    ["mailto:someone@example.com", "_blank", undefined, "mailto:someone@example.com"],
    ["tel:+123", "_blank", undefined, "tel:+123"],
    ["HTTPS://A.EXAMPLE/", "_blank", undefined, "https://a.example/"],
    ["next.html", "_blank", "http://localhost:8080/dir/index.html",
     "http://localhost:8080/dir/next.html"],
    ["next.html", "_blank", "file:///site/index.html", null],
    ["ftp://a.example/", "_blank", undefined, null],
    ["javascript:alert(1)", "_blank", undefined, null],
    ["data:text/html,x", "_blank", undefined, null],
    ["https://a.example/", "_self", undefined, null],
    ["https://a.example/", "_BLANK", undefined, null],
    ["https://a.example/", "", undefined, null],
    [null, "_blank", undefined, null],  // an anchor without an address
  ];
  for (const [raw, target, url, opened] of table) {
    const name = `link script: ${raw} ${target} on ${url || "https://start.example/"}`;
    const r = linkCase(spanIn(raw, target), {url});
    assert.deepStrictEqual(r.calls, opened === null ? [] : [["shell.open", {url: opened}]], name);
    assert.strictEqual(r.prevented, opened !== null, name);
    assert.strictEqual(r.location, url || "https://start.example/", `${name}: the page stays`);
  }

  // The host refuses shell.open from the local server's pages: the refusal stays inside the
  // script, and the page still stays where it is.
  {
    const r = linkCase(spanIn("https://a.example/", "_blank"), {
      url: "http://localhost:8080/index.html",
      reply: () => Promise.reject(new Error("command `shell.open` is not allowed from this page")),
    });
    assert.deepStrictEqual(r.calls, [["shell.open", {url: "https://a.example/"}]]);
    assert.strictEqual(r.prevented, true);
  }

  // No link on the way up, or a click on a text node: left alone.
  for (const make of [(p) => p.element("div", p.document.body), (p) => p.text(p.document.body)]) {
    const r = linkCase(make);
    assert.deepStrictEqual(r.calls, []);
    assert.strictEqual(r.prevented, false);
  }

  // Only the first link on the way up decides.
  {
    const r = linkCase((p) => {
      const outer = p.anchor("https://outer.example/", "_blank");
      const inner = p.anchor("https://inner.example/", "_self", outer);
      return p.element("span", inner);
    });
    assert.deepStrictEqual(r.calls, []);
  }

  // While loading, the listener waits for the content-loaded event.
  {
    const bridge = recordingBridge();
    const p = page("loading", {bridge});
    p.run(linkScript);
    assert.strictEqual((p.document.body.listeners.click || []).length, 0);
    for (const fn of p.document.listeners.DOMContentLoaded) fn();
    assert.strictEqual(click(p, p.anchor("https://a.example/", "_blank")).defaultPrevented, true);
    assert.deepStrictEqual(bridge.calls, [["shell.open", {url: "https://a.example/"}]]);
  }

  // Without the bridge, or without a body, nothing is installed and nothing thrown.
  {
    const p = page("complete");
    p.run(linkScript);
    assert.strictEqual((p.document.body.listeners.click || []).length, 0);
    page("complete", {withBody: false, bridge: recordingBridge()}).run(linkScript);
  }
}

// ---- Title script ---------------------------------------------------------------------

// An unhandled rejection would end the process with a failure.
(async () => {
  await tick();
  await new Promise((resolve) => setTimeout(resolve, 10));
  console.log("page scripts: all cases passed");
})().catch((e) => { console.error(e); process.exit(1); });
