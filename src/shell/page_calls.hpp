// Calls of pages to the host: decoding a call, judging who may make it, and running the
// command. Every backend hands its pages' messages here and only settles the replies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/permissions.hpp"
#include "shell/shell.hpp"

namespace quillbox::shell {

// One call of a page: {"cmd": text, "args": object|null|absent}.
struct PageCall {
  std::string command;
  nlohmann::json args;  // an object; {} when the page gave none
};
Result<PageCall> parse_page_call(std::string_view message);

class PageCalls {
 public:
  PageCalls(std::vector<PageCommand> commands, std::vector<Extension> attached,
            PermissionSet permissions);

  // Routes one message of a page. `frame_url` is the calling frame's own address as the
  // backend knows it, never what the page says; `caller` is the page's window or nullptr.
  // `settle` is called exactly once, now or later (dialogs answer later).
  void route(Application& app, Window* caller, std::string_view frame_url, std::string_view message,
             Settle settle) const;

 private:
  std::vector<PageCommand> commands_;
  std::vector<Extension> attached_;
  PermissionSet permissions_;
};

// Typed access to a command's arguments, rejecting a wrong type with a readable error.
Result<std::string> string_arg(const nlohmann::json& args, std::string_view key);
Result<std::optional<std::string>> optional_string_arg(const nlohmann::json& args,
                                                       std::string_view key);
Result<bool> bool_arg(const nlohmann::json& args, std::string_view key, bool fallback);
// A whole number from 0 to 2^32-1; `fallback` when absent or null.
Result<std::uint32_t> flags_arg(const nlohmann::json& args, std::string_view key,
                                std::uint32_t fallback);

}  // namespace quillbox::shell
