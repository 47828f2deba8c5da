/*
 * Checks how a page's call to the host is judged and decoded, with plain strings and JSON and no
 * window. An origin pattern and a command list together decide whether a call may run, and the
 * glob matcher and the scheme reader are tested beneath them. The same message must also decode
 * into a command, an args object and a page address before its arguments are read by type. Most
 * tests are tables in which a row differs from an accepted one in a single respect, so a failing
 * row points at the rule that changed.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace quillbox::shell {
namespace {

// The first list holds origin patterns and the second the command names. The tests below lean on
// http and window.close being absent here, so adding either would turn their refusals into grants.
const PermissionSet app_set{
    {"quillbox://**", "https://**"},
    {"dialog.ask", "dialog.confirm", "shell.open"},
};

struct OriginCase {
  std::string url;
  bool granted;
};

class OriginTest : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginTest, JudgesTheCallingFrame) {
  EXPECT_EQ(origin_granted(app_set, GetParam().url), GetParam().granted) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Addresses, OriginTest,
                         testing::Values(OriginCase{"https://example.com/", true},
                                         OriginCase{"https://example.com:8443/a/b?c=d#e", true},
                                         OriginCase{"HTTPS://example.com/", true},
                                         OriginCase{"quillbox://localhost/index.html", true},
                                         OriginCase{"http://localhost:8080/index.html", false},
                                         OriginCase{"http://example.com/", false},
                                         OriginCase{"file:///home/u/site/index.html", false},
                                         OriginCase{"about:blank", false},
                                         OriginCase{"about:srcdoc", false},
                                         OriginCase{"data:text/html,<p>https://x</p>", false},
                                         OriginCase{"blob:https://example.com/uuid", false},
                                         OriginCase{"javascript:'https://x'", false},
                                         OriginCase{"https:example.com", false},
                                         OriginCase{"https ://example.com/", false},
                                         OriginCase{" https://example.com/", false},
                                         OriginCase{"https://exa mple.com/", false},
                                         OriginCase{"", false}, OriginCase{"//example.com/", false},
                                         OriginCase{"quillbox-evil://x/", false}));

// Starting from one granted call, the refusals change the origin, then the command, then the set.
TEST(CommandPermitted, NeedsBothTheCommandAndTheOrigin) {
  EXPECT_TRUE(command_permitted(app_set, "dialog.ask", "https://a.example/"));
  EXPECT_FALSE(command_permitted(app_set, "dialog.ask", "http://a.example/"));
  EXPECT_FALSE(command_permitted(app_set, "window.close", "https://a.example/"));
  // A command is matched as a whole name: dialog.as is a prefix of the granted dialog.ask and is
  // still refused.
  EXPECT_FALSE(command_permitted(app_set, "dialog.as", "quillbox://localhost/"));
  // An empty set grants nothing, so permissions have to be listed to exist.
  EXPECT_FALSE(command_permitted(PermissionSet{}, "dialog.ask", "https://a.example/"));
}

struct GlobCase {
  std::string pattern;
  std::string text;
  bool matches;
};

class GlobTest : public testing::TestWithParam<GlobCase> {};

TEST_P(GlobTest, Matches) {
  EXPECT_EQ(glob_match(GetParam().pattern, GetParam().text), GetParam().matches)
      << GetParam().pattern << " ~ " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Patterns, GlobTest,
                         testing::Values(GlobCase{"https://**", "https://", true},
                                         GlobCase{"https://**", "https://a/b/c", true},
                                         GlobCase{"https://*", "https://a", true},
                                         GlobCase{"https://*", "https://a/b", false},
                                         GlobCase{"https://*/x", "https://a/x", true},
                                         GlobCase{"https://**/x", "https://a/b/x", true},
                                         GlobCase{"https://**/x", "https://a/b/y", false},
                                         GlobCase{"abc", "abc", true},
                                         GlobCase{"abc", "abcd", false}, GlobCase{"", "", true},
                                         GlobCase{"", "a", false}));

// The result is in lower case and excludes the colon. A scheme starts with a letter, may go on
// with digits, plus, dot and minus, and needs no slashes after its colon; otherwise the answer is
// nullopt.
TEST(UrlScheme, FollowsTheSchemeSyntax) {
  EXPECT_EQ(url_scheme("HTTPS://x"), "https");
  EXPECT_EQ(url_scheme("web+app.x-1:rest"), "web+app.x-1");
  EXPECT_EQ(url_scheme("1http://x"), std::nullopt);
  EXPECT_EQ(url_scheme(":x"), std::nullopt);
  EXPECT_EQ(url_scheme("no scheme"), std::nullopt);
  EXPECT_EQ(url_scheme("ht tp://x"), std::nullopt);
}

TEST(OpenableScheme, OnlyWebMailAndPhone) {
  for (const char* scheme : {"http", "https", "mailto", "tel"})
    EXPECT_TRUE(openable_scheme(scheme));
  // HTTP in capitals is refused because the comparison is exact; url_scheme gives the lower-case
  // form that this function expects.
  for (const char* scheme : {"file", "ftp", "javascript", "data", "HTTP", ""})
    EXPECT_FALSE(openable_scheme(scheme)) << scheme;
}

struct RequestCase {
  std::string message;
  bool valid;
};

class BridgeRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(BridgeRequestTest, DecodesOrRejects) {
  EXPECT_EQ(parse_bridge_request(GetParam().message).has_value(), GetParam().valid)
      << GetParam().message;
}

// Missing args and null args are both accepted, but an array or a string in their place is not.
// The command must be a non-empty string and the url a string that is present; cut-off JSON and
// empty input are rejected, not thrown.
INSTANTIATE_TEST_SUITE_P(
    Messages, BridgeRequestTest,
    testing::Values(RequestCase{R"({"cmd":"set_title","args":{"title":"x"},"url":"https://a/"})",
                                true},
                    RequestCase{R"({"cmd":"set_title","url":"about:blank"})", true},
                    RequestCase{R"({"cmd":"set_title","args":null,"url":"about:blank"})", true},
                    RequestCase{R"({"cmd":"set_title","args":[1],"url":"about:blank"})", false},
                    RequestCase{R"({"cmd":"set_title","args":"x","url":"about:blank"})", false},
                    RequestCase{R"({"cmd":"","url":"about:blank"})", false},
                    RequestCase{R"({"cmd":7,"url":"about:blank"})", false},
                    RequestCase{R"({"cmd":"set_title"})", false},
                    RequestCase{R"({"cmd":"set_title","url":1})", false},
                    RequestCase{R"(["set_title"])", false},
                    RequestCase{R"({"cmd":"set_title",)", false}, RequestCase{"", false}));

TEST(BridgeRequest, KeepsTheFields) {
  const auto request =
      parse_bridge_request(R"({"cmd":"dialog.ask","args":{"message":"m"},"url":"https://a/"})");
  // Stops the test here on failure, since the lines below dereference the request.
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->command, "dialog.ask");
  EXPECT_EQ(request->args, nlohmann::json({{"message", "m"}}));
  EXPECT_EQ(request->page_url, "https://a/");
}

// An argument of the wrong type is an error in the outer result. For the optional reader an absent
// or null argument is a success holding nullopt, so callers can tell left out from wrong.
TEST(Arguments, AreTypeChecked) {
  const nlohmann::json args = {{"s", "text"}, {"b", true}, {"n", 3}, {"z", nullptr}};
  EXPECT_EQ(string_arg(args, "s").value(), "text");
  EXPECT_FALSE(string_arg(args, "n").has_value());
  EXPECT_FALSE(string_arg(args, "missing").has_value());
  EXPECT_EQ(optional_string_arg(args, "missing").value(), std::nullopt);
  EXPECT_EQ(optional_string_arg(args, "z").value(), std::nullopt);
  EXPECT_EQ(optional_string_arg(args, "s").value(), "text");
  EXPECT_FALSE(optional_string_arg(args, "b").has_value());
  // The fallback is the opposite of the stored value, so the check fails if the fallback is
  // returned for a present argument.
  EXPECT_EQ(bool_arg(args, "b", false).value(), true);
  EXPECT_EQ(bool_arg(args, "missing", true).value(), true);
  EXPECT_FALSE(bool_arg(args, "s", false).has_value());
}

}  // namespace
}  // namespace quillbox::shell
