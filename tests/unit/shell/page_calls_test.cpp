/*
 * Follows a page's message from its JSON text to its settlement. parse_page_call() decodes the
 * text into a command name and an arguments object, the *_arg helpers check single arguments, and
 * PageCalls::route() takes the raw message, finds the command, judges the calling frame and runs
 * the handler, which answers through Settle. Decoding and arguments are tested alone first, then
 * routing with small commands defined here. Calls rejected by the router settle with an error and
 * leave their handler unrun.
 */
#include "shell/page_calls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/fake/fake_shell.hpp"

namespace quillbox::shell {
namespace {

using nlohmann::json;

// ---- Decoding a page's message --------------------------------------------------------

struct MessageCase {
  // Need not be valid UTF-8: one case holds a 0xFF byte. json's default dump throws on such text,
  // which is why PrintTo asks for the replace handler.
  std::string message;
  std::string error;  // empty: decoded
};

// Printable whatever bytes the message holds.
void PrintTo(const MessageCase& c, std::ostream* out) {
  *out << json(c.message).dump(-1, ' ', true, json::error_handler_t::replace);
}

class PageCallMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(PageCallMessage, DecodesOrRejects) {
  const auto call = parse_page_call(GetParam().message);
  if (GetParam().error.empty()) {
    // gtest evaluates the streamed text only when the check fails, so error() is not called on a
    // decoded message.
    EXPECT_TRUE(call.has_value()) << call.error();
  } else {
    // Must be an ASSERT: after a mere EXPECT the next line would ask a successful result for its
    // error.
    ASSERT_FALSE(call.has_value());
    EXPECT_EQ(call.error(), GetParam().error);
  }
}

// There are three levels of rejection. Text that is not exactly one JSON object, trailing data and
// invalid UTF-8 included, is plainly malformed. An object whose cmd is absent, empty or not a
// string has no command name. With a usable name, args may be absent, null or an object, and
// anything else is refused. Whether the command exists is not judged here.
INSTANTIATE_TEST_SUITE_P(
    Messages, PageCallMessage,
    testing::Values(
        MessageCase{R"({"cmd":"set_title","args":{"title":"x"}})", ""},
        MessageCase{R"({"cmd":"set_title"})", ""},
        MessageCase{R"({"cmd":"set_title","args":null})", ""},
        MessageCase{R"(  {"cmd":"set_title","args":{}}  )", ""},
        // Other fields are no business of the host, the page's claims of its address included.
        MessageCase{R"({"cmd":"set_title","url":1})", ""},
        MessageCase{R"({"cmd":"set_title","args":[1]})",
                    "malformed message: arguments must be an object"},
        MessageCase{R"({"cmd":"set_title","args":"x"})",
                    "malformed message: arguments must be an object"},
        MessageCase{R"({"cmd":"set_title","args":false})",
                    "malformed message: arguments must be an object"},
        MessageCase{R"({"cmd":""})", "malformed message: no command name"},
        MessageCase{R"({"cmd":7})", "malformed message: no command name"},
        MessageCase{R"({"cmd":null})", "malformed message: no command name"},
        MessageCase{R"({"args":{}})", "malformed message: no command name"},
        MessageCase{R"(["set_title"])", "malformed message"},
        MessageCase{R"("set_title")", "malformed message"},
        MessageCase{"null", "malformed message"},
        MessageCase{R"({"cmd":"set_title",)", "malformed message"},
        MessageCase{R"({"cmd":"set_title"} {})", "malformed message"},
        MessageCase{"{\"cmd\":\"set_\xFFtitle\"}", "malformed message"},
        MessageCase{"", "malformed message"}));

// The parameterized suite is registered as Messages/PageCallMessage, so these plain tests can
// share its name without mixing with it.
TEST(PageCallMessage, KeepsTheFields) {
  const auto call = parse_page_call(R"({"cmd":"dialog.ask","args":{"message":"m"}})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->command, "dialog.ask");
  EXPECT_EQ(call->args, json({{"message", "m"}}));
}

// Handlers can therefore look up arguments without first checking whether any were sent.
TEST(PageCallMessage, AbsentOrNullArgumentsAreAnEmptyObject) {
  for (const char* message : {R"({"cmd":"x"})", R"({"cmd":"x","args":null})"}) {
    const auto call = parse_page_call(message);
    ASSERT_TRUE(call.has_value()) << message;
    EXPECT_EQ(call->args, json::object()) << message;
  }
}

// ---- Arguments ------------------------------------------------------------------------

TEST(Arguments, AreTypeChecked) {
  // A list of pairs that each begin with a string becomes a JSON object. Null and absent differ by
  // helper: string_arg() reports null as a wrong type and absence as missing, while
  // optional_string_arg() gives nullopt for both and bool_arg() gives its default for both. Values
  // are not converted, so 3 is no boolean.
  const json args = {{"s", "text"}, {"b", true}, {"n", 3}, {"z", nullptr}};
  EXPECT_EQ(string_arg(args, "s").value(), "text");
  EXPECT_EQ(string_arg(args, "n").error(), "argument `n` must be a string");
  EXPECT_EQ(string_arg(args, "z").error(), "argument `z` must be a string");
  EXPECT_EQ(string_arg(args, "missing").error(), "missing argument `missing`");
  EXPECT_EQ(optional_string_arg(args, "missing").value(), std::nullopt);
  EXPECT_EQ(optional_string_arg(args, "z").value(), std::nullopt);
  EXPECT_EQ(optional_string_arg(args, "s").value(), "text");
  EXPECT_EQ(optional_string_arg(args, "b").error(), "argument `b` must be a string");
  EXPECT_EQ(bool_arg(args, "b", false).value(), true);
  EXPECT_EQ(bool_arg(args, "missing", true).value(), true);
  EXPECT_EQ(bool_arg(args, "z", true).value(), true);
  EXPECT_EQ(bool_arg(args, "s", false).error(), "argument `s` must be a boolean");
  EXPECT_EQ(bool_arg(args, "n", false).error(), "argument `n` must be a boolean");
}

// The values as a page's message carries them, parsed from its text.
TEST(Arguments, FlagsAreWholeNumbersOf32Bits) {
  struct Case {
    // JSON text pasted into the message, not the value itself, so that 1.0 and 1 stay distinct
    // until the parser has typed them.
    std::string value;
    std::optional<std::uint32_t> flags;  // nullopt: rejected
  };
  // 4294967295 is 2^32 - 1, the largest value that fits; one more is rejected instead of wrapping
  // to 0. The parser makes 1.0 and 1e3 floating-point numbers, so they fail although they have
  // whole values.
  const std::vector<Case> cases = {
      {"0", 0u},      {"3", 3u},          {"4294967295", 4294967295u},
      {"null", 7u},   {"4294967296", {}}, {"-1", {}},
      {"1.5", {}},    {"1.0", {}},        {"1e3", {}},
      {R"("3")", {}}, {"true", {}},       {"[1]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The default, 7, is not used as an input above, so getting 7 for null shows that the default
    // was taken.
    const auto flags = flags_arg(json::parse(R"({"flags":)" + c.value + "}"), "flags", 7);
    if (c.flags) {
      ASSERT_TRUE(flags.has_value()) << flags.error();
      EXPECT_EQ(*flags, *c.flags);
    } else {
      ASSERT_FALSE(flags.has_value());
      EXPECT_EQ(flags.error(), "argument `flags` must be a whole number");
    }
  }
  // An absent argument takes the default too; 9 shows that it comes from the caller.
  EXPECT_EQ(flags_arg(json::object(), "flags", 9).value(), 9u);
}

// ---- Routing --------------------------------------------------------------------------

// A router over two commands of its own: "echo" answers at once with what it was given,
// "later" keeps its settle for the test to call.
class Router : public testing::Test {
 protected:
  Router()
      : calls_({{"echo", Grant::any_page, std::nullopt,
                 [this](Application&, Window* caller, const json& args, Settle settle) {
                   callers_.push_back(caller);
                   settle(json{{"args", args}});
                 }},
                {"later", Grant::app_content, Extension::dialogs,
                 [this](Application&, Window*, const json&, Settle settle) {
                   pending_.push_back(std::move(settle));
                 }}},
               {Extension::dialogs}, PermissionSet{{"https://**"}}) {}

  // Records each outcome with a prefix, so a value and an error of the same text stay apart.
  // Values are dumped as JSON, so a string keeps its quotes: "done" is stored as value "done".
  void route(Window* caller, std::string_view frame_url, std::string_view message) {
    calls_.route(app_, caller, frame_url, message, [this](Result<json> result) {
      settled_.push_back(result ? "value " + result->dump() : "error " + result.error());
    });
  }

  fake_shell::FakeApplication app_;
  PageCalls calls_;
  std::vector<Window*> callers_;
  // Each entry leads back to the callback of route(), which writes to settled_, so it may be
  // called only while the fixture is alive.
  std::vector<Settle> pending_;
  std::vector<std::string> settled_;
};

TEST_F(Router, HandsTheCommandItsCallerAndArguments) {
  auto& window = app_.add_window("main");
  route(&window, "about:blank", R"({"cmd":"echo","args":{"a":1}})");
  route(nullptr, "about:blank", R"({"cmd":"echo"})");
  // A null caller reaches the handler unchanged, so a command must be ready for a call without a
  // window.
  EXPECT_EQ(callers_, (std::vector<Window*>{&window, nullptr}));
  EXPECT_EQ(settled_,
            (std::vector<std::string>{R"(value {"args":{"a":1}})", R"(value {"args":{}})"}));
}

// route() returns with the call still open, and the callback fires only when the kept settle is
// invoked. The upper-case scheme also shows that the frame's address is matched without regard to
// the scheme's case.
TEST_F(Router, ACommandMaySettleLater) {
  route(nullptr, "HTTPS://a.example/", R"({"cmd":"later"})");
  ASSERT_EQ(pending_.size(), 1u);
  EXPECT_TRUE(settled_.empty());
  pending_[0](json("done"));
  EXPECT_EQ(settled_, std::vector<std::string>{R"(value "done")"});
}

// An empty address and one with a blank in its scheme are refused like a foreign page. The handler
// would have stored its settle, so an empty pending_ proves it never ran, and four errors mean
// that each call was answered at once.
TEST_F(Router, JudgesTheFramesAddressBeforeRunning) {
  for (const char* frame : {"http://a.example/", "about:blank", "", "https ://a.example/"}) {
    route(nullptr, frame, R"({"cmd":"later"})");
  }
  EXPECT_TRUE(pending_.empty());
  EXPECT_EQ(settled_,
            std::vector<std::string>(4, "error command `later` is not allowed from this page"));
}

// The frame's own origin, its top's origin and the user's action, as the backend reports them.
TEST(RouterSources, OwnFramesInOwnPagesAndGesturesWhereAsked) {
  struct Case {
    std::string name;
    CallSource source;
    std::string command;
    std::string settled;  // "ran" or the error
  };
  // The frame's own address is judged first: ForeignFrame breaks both rules but gets the error
  // about the page. Then the top's origin must equal the frame's, where host case, path and
  // fragment do not matter but the port does, so a.example and a.example:8443 are two sites. The
  // cases with an empty top address pass this check.
  const std::vector<Case> cases = {
      {"TopFrame", {"https://a.example/x"}, "plain", "ran"},
      {"SameOriginFrame",
       {"https://a.example/f", "https://A.example/top#h", false},
       "plain",
       "ran"},
      {"OwnFrameInAForeignPage",
       {"https://a.example/f", "https://evil.example/", false},
       "plain",
       "command `plain` is not allowed in a frame of another site"},
      {"OtherPortIsAnotherSite",
       {"https://a.example/f", "https://a.example:8443/", false},
       "plain",
       "command `plain` is not allowed in a frame of another site"},
      {"ForeignFrame",
       {"https://evil.example/", "https://a.example/", false},
       "plain",
       "command `plain` is not allowed from this page"},
      {"GestureGiven", {"https://a.example/", "", true}, "gesture", "ran"},
      {"GestureMissing",
       {"https://a.example/", "", false},
       "gesture",
       "command `gesture` is not allowed without the user's action (a click or a key)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_shell::FakeApplication app;
    auto ran = [](Application&, Window*, const json&, Settle settle) { settle(json("ran")); };
    shell::PageCommand gesture{"gesture", Grant::app_content, std::nullopt, ran};
    // Set by hand because the four initializers above do not cover it. Left alone it asks for no
    // gesture: SameOriginFrame runs plain with the flag false.
    gesture.needs_gesture = true;
    // No extension is attached, which does not hinder commands whose extension is nullopt.
    const PageCalls calls({{"plain", Grant::app_content, std::nullopt, ran}, gesture}, {},
                          PermissionSet{{"https://a.example/**"}});
    std::string settled;
    calls.route(app, nullptr, c.source, json{{"cmd", c.command}}.dump(),
                [&](const Result<json>& result) {
                  // get() yields the bare string, so a success reads ran, without the quotes that
                  // dump() would add.
                  settled = result ? result->get<std::string>() : result.error();
                });
    EXPECT_EQ(settled, c.settled);
  }
}

TEST(RouterSources, OriginOfAnAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://Example.COM:8443/a/b?c#d", "https://example.com:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"HTTP://[::1]:80/x", "http://[::1]:80"},
      {"file:///home/u/site/index.html", "file://"},
      {"quillbox://localhost/index.html", "quillbox://localhost"},
      {"about:blank", "about:blank"},
      {"not an address", "not an address"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(shell::origin_of(url), origin) << url;
}

// Command names are case-sensitive, so "Echo" does not find echo. The array arguments are refused
// while decoding, although echo itself exists and is open to any page.
TEST_F(Router, UnknownCommandsAndMalformedMessagesRunNothing) {
  route(nullptr, "https://a.example/", R"({"cmd":"Echo"})");
  route(nullptr, "https://a.example/", R"({"cmd":"echo","args":[]})");
  route(nullptr, "https://a.example/", "{");
  EXPECT_TRUE(callers_.empty());
  EXPECT_EQ(settled_,
            (std::vector<std::string>{"error unknown command `Echo`",
                                      "error malformed message: arguments must be an object",
                                      "error malformed message"}));
}

TEST(RouterExtensions, ACommandOfADetachedExtensionIsUnknownEvenToItsOwnPages) {
  fake_shell::FakeApplication app;
  bool ran = false;
  const PageCalls calls({{"later", Grant::app_content, Extension::dialogs,
                          [&ran](Application&, Window*, const json&, Settle) { ran = true; }}},
                        {Extension::opener, Extension::autostart}, PermissionSet{{"https://**"}});
  std::vector<std::string> settled;
  calls.route(app, nullptr, "https://a.example/", R"({"cmd":"later"})",
              [&settled](Result<json> result) {
                settled.push_back(result ? "value " + result->dump() : result.error());
              });
  EXPECT_FALSE(ran);
  EXPECT_EQ(settled, std::vector<std::string>{"unknown command `later`"});
}

}  // namespace
}  // namespace quillbox::shell
