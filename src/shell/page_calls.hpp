// Calls of pages to the host: decoding a call, judging who may make it, and running the
// command. Every backend hands its pages' messages here and only settles the replies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/activation.hpp"
#include "shell/own_content.hpp"
#include "shell/shell.hpp"

namespace quillbox::shell {

// One call of a page: {"cmd": text, "args": object|null|absent}.
struct PageCall {
  std::string command;
  nlohmann::json args;  // an object; {} when the page gave none
};
Result<PageCall> parse_page_call(std::string_view message);

// Where a call comes from, as the backend knows it; never what the page says.
struct CallSource {
  CallSource(std::string_view frame, std::string_view top = {}, bool gesture = false)
      : frame_url(frame), top_url(top), user_gesture(gesture) {}
  CallSource(const char* frame) : CallSource(std::string_view(frame)) {}
  CallSource(const std::string& frame) : CallSource(std::string_view(frame)) {}

  std::string_view frame_url;  // the calling frame's own address
  std::string_view top_url;    // the address of its window's top frame; empty: it is the top
  bool user_gesture = false;   // the user is acting on the page (a click or a key just now)
  // The application's activations, which a command that opens something spends; none: such a
  // command is refused.
  UserActivations* activations = nullptr;
};

// The origin of an address (RFC 6454 style): "scheme://host[:port]" lower-cased, "file://" for
// every file: address, and the whole address for one without an authority (about:, data:).
std::string origin_of(std::string_view url);

class PageCalls {
 public:
  PageCalls(std::vector<PageCommand> commands, std::vector<Extension> attached,
            PermissionSet permissions);

  // Routes one message of a page; `caller` is the page's window or nullptr. A message over
  // page_call_limit bytes is refused before it is parsed. A command granted
  // to the application's own content runs only for a frame the permission set names, in a
  // frame of the same origin as its top, and, where the command asks for it, on the user's
  // action; one that opens something also spends the user's activation (one press, one
  // address). `settle` is called exactly once, now or later (dialogs answer later).
  void route(Application& app, Window* caller, const CallSource& source, std::string_view message,
             Settle settle) const;
  // Whether a page at `url` is the application's own content (the permission set names it).
  bool own_content(std::string_view url) const { return origin_granted(permissions_, url); }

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
