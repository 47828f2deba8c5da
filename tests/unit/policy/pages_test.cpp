#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/policy.hpp"
#include "fixture.hpp"

namespace quillbox {
namespace {

using shell::LoadFailure;
using shell::Navigation;
using shell::NavigationAnswer;
using testing_support::captured_errors_after;
using testing_support::lines_of;
using testing_support::PolicyTest;

// ---- Script dialogs -------------------------------------------------------------------

TEST(ScriptDialogs, TakeTheApplicationsTextsInItsLanguage) {
  EXPECT_EQ(assemble(Settings{.chinese = false}, 0, shell::Services{}).script_dialogs,
            (shell::ScriptDialogTexts{"TIP", "OK", "Cancel",
                                      "Leave this page? Changes you made may not be saved."}));
  EXPECT_EQ(assemble(Settings{.chinese = true}, 0, shell::Services{}).script_dialogs,
            (shell::ScriptDialogTexts{"提示", "确认", "取消",
                                      "要离开此页面吗？您所做的更改可能不会保存。"}));
}

// ---- Addresses the webview cannot show ------------------------------------------------

TEST(Navigation, ShowsWebAddressesAndHandsMailAndPhoneToTheDesktopOnAClick) {
  struct Case {
    std::string url;
    bool user_gesture;
    NavigationAnswer expected;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a?b=c", true, NavigationAnswer::show},
      {"http://localhost:8080/index.html", false, NavigationAnswer::show},
      {"HTTPS://EXAMPLE.COM/", false, NavigationAnswer::show},
      {"file:///srv/site/index.html", false, NavigationAnswer::show},
      {"about:blank", false, NavigationAnswer::show},
      {"data:text/html,<p>x</p>", false, NavigationAnswer::show},
      {"blob:https://example.com/0b7c", false, NavigationAnswer::show},
      {"javascript:void(0)", true, NavigationAnswer::show},
      {"quillbox://localhost/index.html", false, NavigationAnswer::show},
      {"mailto:a@b.c", true, NavigationAnswer::open_outside},
      {"MAILTO:a@b.c?subject=Hi%20there", true, NavigationAnswer::open_outside},
      {"tel:+1", true, NavigationAnswer::open_outside},
      // Without the user's click a page may not start the desktop's programs.
      {"mailto:a@b.c", false, NavigationAnswer::refuse},
      {"tel:+1", false, NavigationAnswer::refuse},
      // Schemes neither the webview nor the opener take.
      {"ftp://example.com/file", true, NavigationAnswer::refuse},
      {"sms:+1", true, NavigationAnswer::refuse},
      {"vscode://file/etc/passwd", true, NavigationAnswer::refuse},
      {"smb://server/share", true, NavigationAnswer::refuse},
      {"x-unknown:thing", true, NavigationAnswer::refuse},
  };
  for (const auto& c : cases) {
    for (const bool new_window : {false, true}) {
      EXPECT_EQ(navigation_answer(Navigation{c.url, new_window, c.user_gesture}), c.expected)
          << c.url << (new_window ? " (new window)" : "")
          << (c.user_gesture ? " (click)" : " (script)");
    }
  }
}

TEST_F(PolicyTest, NavigationOpensOutsideOrRefusesWithALine) {
  auto& main = app.add_window("main");
  std::string errors = captured_errors_after([&] {
    EXPECT_EQ(handle_navigation(app, main, {"https://example.com/", false, true}),
              NavigationAnswer::show);
    EXPECT_EQ(handle_navigation(app, main, {"mailto:a@b.c", false, true}),
              NavigationAnswer::open_outside);
  });
  EXPECT_EQ(app.opened, std::vector<std::string>{"mailto:a@b.c"});
  EXPECT_EQ(errors, "");

  errors = captured_errors_after([&] {
    EXPECT_EQ(handle_navigation(app, main, {"ftp://example.com/f", false, true}),
              NavigationAnswer::refuse);
    EXPECT_EQ(handle_navigation(app, main, {"tel:+1", true, false}), NavigationAnswer::refuse);
  });
  EXPECT_EQ(app.opened, std::vector<std::string>{"mailto:a@b.c"});
  const auto lines = lines_of(errors);
  ASSERT_EQ(lines.size(), 2u) << errors;
  EXPECT_NE(lines[0].find("ftp://example.com/f"), std::string::npos);
  EXPECT_NE(lines[1].find("tel:+1"), std::string::npos);

  // The opener failing leaves the page where it is, with a line.
  app.fail("open_address", "no opener");
  errors = captured_errors_after([&] {
    EXPECT_EQ(handle_navigation(app, main, {"tel:+2", false, true}),
              NavigationAnswer::open_outside);
  });
  EXPECT_NE(errors.find("no opener"), std::string::npos);
}

TEST(Navigation, AssemblyHandsTheDecisionToTheShell) {
  fake_shell::FakeApplication app;
  auto& main = app.add_window("main");
  const auto builder = assemble(Settings{}, 0, app.services());
  ASSERT_TRUE(builder.on_navigation);
  EXPECT_EQ(builder.on_navigation(app, main, {"tel:+1", false, true}),
            NavigationAnswer::open_outside);
  EXPECT_EQ(app.opened, std::vector<std::string>{"tel:+1"});
}

// ---- The page shown in place of one that could not load --------------------------------

TEST(LoadErrorPage, NamesTheAddressAndReasonEscapedWithARetryButton) {
  const LoadFailure hostile{"http://localhost:1/<script>alert(1)</script>?a=\"b\"&c='d'",
                            "Could not connect: <b>refused</b>", 0};
  for (const bool chinese : {false, true}) {
    SCOPED_TRACE(chinese ? "Chinese" : "English");
    const std::string page = load_error_page(chinese, hostile);
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("\"b\""), std::string::npos);
    EXPECT_NE(page.find("http://localhost:1/&lt;script&gt;alert(1)&lt;/script&gt;?a=&quot;b&quot;"
                        "&amp;c=&#39;d&#39;"),
              std::string::npos);
    EXPECT_NE(page.find("Could not connect: &lt;b&gt;refused&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(page.find("data-address=\"http://localhost:1/&lt;script&gt;"), std::string::npos);
    EXPECT_NE(page.find("retry(this.dataset.address)"), std::string::npos);
    EXPECT_NE(page.find(chinese ? ">重试</button>" : ">Retry</button>"), std::string::npos);
    EXPECT_NE(page.find(chinese ? "<title>无法打开 " : "<title>Cannot open "), std::string::npos);
  }
}

TEST(LoadErrorPage, AnHttpAnswerIsNamedByItsStatus) {
  EXPECT_EQ(load_failure_reason({"u", "", 404}), "HTTP 404 Not Found");
  EXPECT_EQ(load_failure_reason({"u", "", 503}), "HTTP 503 Service Unavailable");
  EXPECT_EQ(load_failure_reason({"u", "", 599}), "HTTP 599");
  EXPECT_EQ(load_failure_reason({"u", "Connection refused", 0}), "Connection refused");
  EXPECT_NE(load_error_page(false, {"http://localhost:5/x.html", "", 404})
                .find("<title>Cannot open http://localhost:5/x.html (HTTP 404 Not Found)</title>"),
            std::string::npos);
}

TEST_F(PolicyTest, FailedLoadsGetTheErrorPageAndOnlyTheLocalServersHttpErrors) {
  struct Case {
    std::string name;
    LoadFailure failure;
    bool shows_page;
  };
  const std::vector<Case> cases = {
      {"NetworkFailureOfARemotePage", {"https://example.com/", "Connection refused", 0}, true},
      {"NetworkFailureOfTheLocalServer", {"http://localhost:4321/", "Connection reset", 0}, true},
      {"MissingLocalStartPage", {"http://localhost:4321/missing.html", "", 404}, true},
      {"LocalServerByItsAddress", {"http://127.0.0.1:4321/x", "", 500}, true},
      {"RemoteSitesOwnErrorAnswer", {"https://example.com/missing", "", 404}, false},
      {"AnotherLocalPort", {"http://localhost:43210/x", "", 404}, false},
      {"AnotherPortStartingAlike", {"http://localhost:432/x", "", 404}, false},
      {"UserInfoLookingLikeTheServer", {"http://localhost:4321@evil.example/x", "", 404}, false},
  };
  auto& main = app.add_window("main");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> page;
    const std::string errors =
        captured_errors_after([&] { page = handle_load_failure(settings, 4321, main, c.failure); });
    EXPECT_EQ(page.has_value(), c.shows_page);
    EXPECT_EQ(lines_of(errors).size(), c.shows_page ? 1u : 0u) << errors;
    if (c.shows_page) {
      EXPECT_EQ(*page, load_error_page(settings.chinese, c.failure));
      EXPECT_NE(errors.find(c.failure.url), std::string::npos);
    }
  }
  // Without a server no page is the server's.
  EXPECT_FALSE(handle_load_failure(settings, 0, main, {"http://localhost:0/x", "", 404}));
}

TEST(LoadErrorPage, AssemblyKeepsTheLanguageAndPort) {
  fake_shell::FakeApplication app;
  auto& main = app.add_window("main");
  const auto builder = assemble(Settings{.chinese = true}, 4321, app.services());
  ASSERT_TRUE(builder.on_load_failed);
  const LoadFailure missing{"http://localhost:4321/index.html", "", 404};
  std::optional<std::string> page;
  captured_errors_after([&] { page = builder.on_load_failed(app, main, missing); });
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, load_error_page(true, missing));
}

}  // namespace
}  // namespace quillbox
