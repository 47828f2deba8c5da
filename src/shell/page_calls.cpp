/*
 * Turns a page's JSON message into a command run on the host, or into an error handed to settle.
 * PageCalls::route checks the size, parses, looks the command up, judges the calling frame and
 * spends an activation, in that order, and the first failure ends the call. The commands, attached
 * extensions and permissions are set at construction and only read afterwards. The argument
 * readers at the end return errors as values.
 */
#include "shell/page_calls.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "shell/page_texts.hpp"

namespace quillbox::shell {

Result<PageCall> parse_page_call(std::string_view message) {
  // With exceptions switched off, broken JSON comes back as a discarded value, which the next line
  // turns into an error.
  const auto json = nlohmann::json::parse(message, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::unexpected("malformed message");
  const auto cmd = json.find("cmd");
  if (cmd == json.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return std::unexpected("malformed message: no command name");
  PageCall call{cmd->get<std::string>(), nlohmann::json::object()};
  // Absent and null arguments both leave the empty object, so a command can look up keys without
  // testing the type first.
  if (const auto args = json.find("args"); args != json.end() && !args->is_null()) {
    if (!args->is_object())
      return std::unexpected("malformed message: arguments must be an object");
    call.args = *args;
  }
  return call;
}

PageCalls::PageCalls(std::vector<PageCommand> commands, std::vector<Extension> attached,
                     PermissionSet permissions)
    : commands_(std::move(commands)),
      attached_(std::move(attached)),
      permissions_(std::move(permissions)) {}

std::string origin_of(std::string_view url) {
  const auto scheme = url_scheme(url);
  if (!scheme) return std::string(url);
  // The rest of a file: address is dropped, so two local files count as the same origin whatever
  // their paths.
  if (*scheme == "file") return "file://";
  const std::string_view rest = url.substr(scheme->size() + 1);
  if (!rest.starts_with("//")) return std::string(url);
  // The search starts behind the "//". When no delimiter follows, npos - 2 is still longer than
  // the text and substr clips it: "//a.example:80/x" gives "a.example:80".
  const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  std::string origin = *scheme + "://";
  for (const char c : authority) origin += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return origin;
}

void PageCalls::route(Application& app, Window* caller, const CallSource& source,
                      std::string_view message, Settle settle) const {
  // Comes before parsing, so that an oversized message costs no more than a look at its length.
  if (!page_call_fits(message))
    return settle(
        std::unexpected("the call is larger than " + std::to_string(page_call_limit) + " bytes"));
  auto call = parse_page_call(message);
  if (!call) return settle(std::unexpected(call.error()));
  const auto command = std::ranges::find(commands_, call->command, &PageCommand::name);
  // A command of an extension that is not attached does not exist for the page.
  if (command == commands_.end() ||
      (command->extension && std::ranges::find(attached_, *command->extension) == attached_.end()))
    return settle(std::unexpected("unknown command `" + call->command + "`"));
  // Only commands with this grant are tied to the frame's address, its top frame and the gesture;
  // others skip these three checks.
  if (command->grant == Grant::app_content) {
    const auto refused = [&](std::string_view why) {
      settle(std::unexpected("command `" + call->command + "` is not allowed " + std::string(why)));
    };
    if (!origin_granted(permissions_, source.frame_url)) return refused("from this page");
    // A frame of our own inside someone else's page would lend that page our commands.
    if (!source.top_url.empty() && origin_of(source.top_url) != origin_of(source.frame_url))
      return refused("in a frame of another site");
    if (command->needs_gesture && !source.user_gesture)
      return refused("without the user's action (a click or a key)");
  }
  // Spending stands last because it uses the activation up: a call refused for its page, frame or
  // missing gesture leaves the user's press for another call. A source without activations is
  // refused as well.
  if (command->spends_activation &&
      !(source.activations && source.activations->spend(UserActivations::Clock::now())))
    return settle(std::unexpected("command `" + call->command +
                                  "` is not allowed without a fresh click or key of the "
                                  "user's (each opens one)"));
  // settle is moved away only here; each refusal above has called it and returned, so it is
  // answered once on every path.
  command->run(app, caller, call->args, std::move(settle));
}

Result<std::string> string_arg(const nlohmann::json& args, std::string_view key) {
  const auto it = args.find(key);
  if (it == args.end()) return std::unexpected("missing argument `" + std::string(key) + "`");
  if (!it->is_string())
    return std::unexpected("argument `" + std::string(key) + "` must be a string");
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const nlohmann::json& args,
                                                       std::string_view key) {
  const auto it = args.find(key);
  // Absent and null both give an empty optional, while an empty string counts as a given value.
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return std::unexpected("argument `" + std::string(key) + "` must be a string");
  return std::optional<std::string>{it->get<std::string>()};
}

Result<bool> bool_arg(const nlohmann::json& args, std::string_view key, bool fallback) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_boolean())
    return std::unexpected("argument `" + std::string(key) + "` must be a boolean");
  return it->get<bool>();
}

Result<std::uint32_t> flags_arg(const nlohmann::json& args, std::string_view key,
                                std::uint32_t fallback) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  // The upper bound keeps the narrowing to 32 bits exact. An unsigned value from 2^63 up turns
  // negative as int64 and fails the first comparison; 1.0 is refused because it is stored as a
  // float.
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0 ||
      it->get<std::int64_t>() > 0xffffffff)
    return std::unexpected("argument `" + std::string(key) + "` must be a whole number");
  return it->get<std::uint32_t>();
}

}  // namespace quillbox::shell
