// The page side of the page bridge, the same for every backend: `window.__QUILLBOX__.invoke`
// and the rule for whether the user is acting on the page. A backend gives only how a call
// reaches it and how the reply comes back.
#pragma once

#include <string>
#include <string_view>

namespace quillbox::shell {

// Script statements declaring `gesture()`: whether the user is acting on the page now (a
// trusted press, click, key or touch within the last second, or the engine's own user
// activation). Run where the page's scripts cannot reach it, a page cannot forge it.
extern const std::string_view gesture_rule_script;

// The script giving a frame `window.__QUILLBOX__.invoke(cmd, args)`, a promise of the host's
// answer. `transport` runs first inside it: it may `return` when the host cannot be reached,
// and otherwise declares `send(id, call)`, which hands the call's text
// ({"cmd": ..., "args": ...}) with its id towards the host, and `listen(receive)`, which
// calls `receive({id, ok, value | error})` for every reply.
std::string bridge_page_script(std::string_view transport);

}  // namespace quillbox::shell
