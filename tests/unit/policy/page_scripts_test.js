// Runs the host's page scripts against a minimal document and checks what they do.
// Usage: node page_scripts_test.js <link script file> <title script file>
"use strict";
const fs = require("fs");
const vm = require("vm");
const assert = require("assert");

const linkScript = fs.readFileSync(process.argv[2], "utf8");
const titleScript = fs.readFileSync(process.argv[3], "utf8");

function element(tag, props = {}, parent = null) {
  const listeners = {};
  return Object.assign({
    nodeType: 1,
    tagName: tag.toUpperCase(),
    parentNode: parent,
    matches(selector) { return selector === "a" && this.tagName === "A"; },
    addEventListener(type, fn) { (listeners[type] = listeners[type] || []).push(fn); },
    listeners,
  }, props);
}

function page(readyState, withBody = true) {
  const document = {
    nodeType: 9,
    readyState,
    title: "Doc",
    listeners: {},
    addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); },
  };
  const html = element("html", {parentNode: document});
  document.body = withBody ? element("body", {}, html) : null;
  const window = {location: {href: "https://start.example/"}};
  const context = vm.createContext({window, document});
  return {window, document, context};
}

function click(p, target) {
  const event = {target, defaultPrevented: false, preventDefault() { this.defaultPrevented = true; }};
  for (const fn of (p.document.body && p.document.body.listeners.click) || []) fn(event);
  return event;
}

// A link in the body with a span inside it; the click lands on the span.
function linkCase(href, target, {nested} = {}) {
  const p = page("complete");
  vm.runInContext(linkScript, p.context);
  let parent = p.document.body;
  if (nested) parent = element("a", {href: "https://outer.example/", target: "_blank"}, parent);
  const link = element("a", {href, target}, parent);
  const span = element("span", {}, link);
  const event = click(p, span);
  return {navigated: p.window.location.href !== "https://start.example/", href: p.window.location.href,
          prevented: event.defaultPrevented};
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
  assert.strictEqual(r.navigated, intercepted, `${href} ${target}`);
  assert.strictEqual(r.prevented, intercepted, `${href} ${target}`);
  if (intercepted) assert.strictEqual(r.href, href);
}

// Only the first link on the way up decides.
assert.strictEqual(linkCase("https://inner.example/", "_self", {nested: true}).navigated, false);

// A click outside any link is left alone.
{
  const p = page("interactive");
  vm.runInContext(linkScript, p.context);
  const event = click(p, element("div", {}, p.document.body));
  assert.strictEqual(event.defaultPrevented, false);
  assert.strictEqual(p.window.location.href, "https://start.example/");
}

// While loading, the listener waits for the content-loaded event.
{
  const p = page("loading");
  vm.runInContext(linkScript, p.context);
  assert.strictEqual((p.document.body.listeners.click || []).length, 0);
  for (const fn of p.document.listeners.DOMContentLoaded) fn();
  assert.strictEqual(p.document.body.listeners.click.length, 1);
  const link = element("a", {href: "https://a.example/", target: "_blank"}, p.document.body);
  assert.strictEqual(click(p, link).defaultPrevented, true);
}

// No body: nothing installed, nothing thrown.
{
  const p = page("complete", false);
  vm.runInContext(linkScript, p.context);
}

// The title script calls set_title with the document title and ignores a rejection.
(async () => {
  const p = page("complete");
  const calls = [];
  p.window.__QUILLBOX__ = {invoke(cmd, args) { calls.push([cmd, args]); return Promise.reject(new Error("refused")); }};
  vm.runInContext(titleScript, p.context);
  assert.deepStrictEqual(JSON.parse(JSON.stringify(calls)), [["set_title", {title: "Doc"}]]);

  const bare = page("complete");
  vm.runInContext(titleScript, bare.context);  // no bridge: must not throw

  await new Promise((resolve) => setTimeout(resolve, 10));  // an unhandled rejection would end the process
  console.log("page scripts: all cases passed");
})().catch((e) => { console.error(e); process.exit(1); });
