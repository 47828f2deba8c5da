// Which page may call which command: the permission set and the judge of each call.
// Pure functions of texts; no platform header, so every backend shares one judgement.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace quillbox::shell {

// The extension commands pages may call, and the page addresses they may call them from.
struct PermissionSet {
  // Address patterns: "*" matches any run of characters other than '/', "**" any run.
  std::vector<std::string> origins;
  // Full command names, e.g. "dialog.ask".
  std::vector<std::string> commands;
};

// The scheme of an absolute address, lower-cased; nullopt when it has none (RFC 3986 syntax).
std::optional<std::string> url_scheme(std::string_view url);

// Whether `text` matches the glob `pattern` (see PermissionSet::origins).
bool glob_match(std::string_view pattern, std::string_view text);

// Whether a page at `page_url` is one of the set's origins. The scheme is compared without
// regard to case; anything that is not an absolute address is refused.
bool origin_granted(const PermissionSet& set, std::string_view page_url);

// Whether an extension command may be called from `page_url`.
bool command_permitted(const PermissionSet& set, std::string_view command,
                       std::string_view page_url);

// One call of a page, as the private script world of the page relays it.
struct BridgeRequest {
  std::string command;
  nlohmann::json args;   // an object; {} when the page gave none
  std::string page_url;  // the calling frame's own address, read by the host's own script
};

// Decodes a relayed call: {"cmd": text, "args": object|null|absent, "url": text}.
Result<BridgeRequest> parse_bridge_request(std::string_view message);

// Typed access to a command's arguments, rejecting a wrong type with a readable error.
Result<std::string> string_arg(const nlohmann::json& args, std::string_view key);
Result<std::optional<std::string>> optional_string_arg(const nlohmann::json& args,
                                                       std::string_view key);
Result<bool> bool_arg(const nlohmann::json& args, std::string_view key, bool fallback);

// Addresses "shell.open" may hand to the desktop: http, https, mailto and tel only.
bool openable_scheme(std::string_view scheme);

}  // namespace quillbox::shell
