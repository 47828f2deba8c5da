/*
 * Checks what is compiled into the application (identity, icon, embedded front end, permission
 * set), then shows what those permissions mean by sending page calls through the router. The first
 * tests take a fresh application_context() and compare it with literal values. The routing tests
 * build shell::PageCalls from page_commands() and permission_set() and run it against a
 * FakeApplication, whose log and windows show whether a command had an effect. A changed grant or
 * origin pattern therefore shows up here as a different settlement.
 */
#include "app/manifest/manifest.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "policy/policy.hpp"
#include "shell/fake/fake_shell.hpp"
#include "shell/page_calls.hpp"

namespace quillbox::app {
namespace {

TEST(Manifest, CarriesTheIdentity) {
  const auto context = application_context();
  EXPECT_EQ(context.product_name, "quillbox");
  EXPECT_EQ(context.version, "1.0.0");
  EXPECT_EQ(context.identifier, "com.marrowgate.webview");
  EXPECT_EQ(context.description, "Marrowgate Studio");
}

TEST(Manifest, DefaultIconIsAFull256SquareRgbaImage) {
  const auto context = application_context();
  // Ends the test on a null icon, since the lines below dereference it.
  ASSERT_NE(context.default_icon, nullptr);
  EXPECT_EQ(context.default_icon->width, 256u);
  EXPECT_EQ(context.default_icon->height, 256u);
  // Four bytes a pixel: 256 * 256 * 4 = 262144. The fixed indexes below rely on this size.
  ASSERT_EQ(context.default_icon->rgba.size(), 262144u);
  // Transparent corners, opaque centre: a drawn shape, not an empty buffer.
  EXPECT_EQ(context.default_icon->rgba[3], 0);
  // Rows are 256 pixels wide and alpha is byte 3 of a pixel, so pixel (128, 128) has its alpha at
  // (128 * 256 + 128) * 4 + 3 = 131587.
  EXPECT_EQ(context.default_icon->rgba[(128 * 256 + 128) * 4 + 3], 255);
}

TEST(Manifest, EmbedsTheFivePlaceholderFilesWithTheirTypes) {
  const auto context = application_context();
  ASSERT_EQ(context.assets.size(), 5u);
  struct Expected {
    std::string path, type;
  };
  for (const auto& [path, type] :
       std::vector<Expected>{{"/index.html", "text/html"},
                             {"/main.js", "text/javascript"},
                             {"/styles.css", "text/css"},
                             {"/assets/javascript.svg", "image/svg+xml"},
                             {"/assets/quillbox.svg", "image/svg+xml"}}) {
    const auto asset = std::ranges::find(context.assets, path, &shell::Asset::path);
    ASSERT_NE(asset, context.assets.end()) << path;
    EXPECT_EQ(asset->mime_type, type);
    EXPECT_FALSE(asset->data.empty()) << path;
  }
  // A missing /index.html has already ended the test inside the loop, so this iterator can be
  // dereferenced without another check.
  const auto index = std::ranges::find(context.assets, "/index.html", &shell::Asset::path);
  EXPECT_NE(index->data.find("src=\"/main.js\""), std::string_view::npos);
  EXPECT_NE(index->data.find("styles.css"), std::string_view::npos);
}

// The compiled-in set names only the application's own scheme; the rest of its own content
// (local server, files, start page's site) is added at run time from its settings.
TEST(Manifest, OriginsAreTheAppsOwnSchemeOnly) {
  EXPECT_EQ(permission_set().origins, (std::vector<std::string>{"quillbox://**"}));
}

// Every command of the application's own content, called as a page calls it: allowed only from
// the embedded front end; any other page, https included, is refused unless the run adds it.
TEST(Manifest, AppCommandsOnlyFromTheAppsOwnContent) {
  // Attached so that commands tied to these extensions are known to the router; a detached one
  // would be answered as unknown, not as refused.
  const std::vector<shell::Extension> every_extension = {
      shell::Extension::window_state, shell::Extension::single_instance, shell::Extension::opener,
      shell::Extension::autostart, shell::Extension::dialogs};
  std::vector<std::string> app_commands;
  for (const auto& command : page_commands(shell::Services{}, false)) {
    if (command.grant == shell::Grant::app_content) app_commands.push_back(command.name);
  }
  // With no command to try, the loops below would pass without checking anything.
  ASSERT_FALSE(app_commands.empty());

  struct Origin {
    std::string url;
    bool allowed;
  };
  const std::vector<Origin> origins = {
      {"http://localhost:8080/index.html", false},
      {"http://127.0.0.1:8080/", false},
      {"file:///home/u/site/index.html", false},
      {"about:blank", false},
      {"https://example.com/", false},
      {"https://localhost:8443/a/b", false},
      {"quillbox://localhost/index.html", true},
  };
  for (const auto& command : app_commands) {
    for (const auto& origin : origins) {
      SCOPED_TRACE(command + " from " + origin.url);
      // A new application for each pair, so that the log holds only what this one call did.
      fake_shell::FakeApplication app;
      app.add_window("main");
      const shell::PageCalls calls(page_commands(app.services(), false), every_extension,
                                   permission_set());
      std::vector<std::string> errors;
      // The user's action is passed as given, so a command that needs a gesture is not refused for
      // lack of one.
      calls.route(app, app.window("main"), shell::CallSource(origin.url, "", true),
                  nlohmann::json{{"cmd", command}}.dump(),
                  [&errors](shell::Result<nlohmann::json> result) {
                    // A success is stored as an empty string, so the vector also counts how often
                    // the call settled.
                    errors.push_back(result ? "" : result.error());
                  });
      const std::string refusal = "command `" + command + "` is not allowed from this page";
      if (origin.allowed) {
        // Called without arguments, a command may still fail for another reason; only the refusal
        // by origin is ruled out.
        EXPECT_EQ(std::ranges::count(errors, refusal), 0);
      } else {
        // Comparing the whole vector also proves that the call settled exactly once.
        EXPECT_EQ(errors, std::vector<std::string>{refusal});
        EXPECT_TRUE(app.log.empty());
      }
    }
  }
}

// The page's title reaches its window from every page, the local content server's included.
TEST(Manifest, SetTitleFromEveryPage) {
  // set_title needs no service.
  const shell::PageCalls calls(page_commands(shell::Services{}, false), {shell::Extension::dialogs},
                               permission_set());
  for (const char* origin : {"http://localhost:8080/", "file:///site/index.html", "about:blank"}) {
    SCOPED_TRACE(origin);
    fake_shell::FakeApplication app;
    app.add_window("main");
    std::vector<std::string> settled;
    // gtest allows one stdout capture at a time, so each pass must end it with GetCapturedStdout()
    // before the next begins.
    testing::internal::CaptureStdout();
    calls.route(app, app.window("main"), origin, R"({"cmd":"set_title","args":{"title":"T"}})",
                [&settled](shell::Result<nlohmann::json> result) {
                  settled.push_back(result ? result->dump() : result.error());
                });
    testing::internal::GetCapturedStdout();
    // Success without a result settles with JSON null, which dumps as null; a failure would leave
    // its error text here.
    EXPECT_EQ(settled, std::vector<std::string>{"null"});
    EXPECT_EQ(app.window("main")->title(), "T");
  }
}

}  // namespace
}  // namespace quillbox::app
