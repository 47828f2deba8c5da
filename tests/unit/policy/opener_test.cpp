// Every way a page reaches the desktop's opener, against addresses that would mail the user's
// files away and frames that are not the page's own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/manifest/manifest.hpp"
#include "policy/policy.hpp"
#include "fixture.hpp"
#include "shell/page_calls.hpp"

namespace quillbox {
namespace {

using fake_shell::FakeApplication;
using shell::Navigation;
using shell::NavigationFrame;
using testing_support::captured_errors_after;

// One way to the opener, as the backends deliver it: `url` asked for on the user's click.
struct Path {
  std::string name;
  std::function<void(FakeApplication&, const std::string& url)> ask;
};

const std::vector<Path>& paths() {
  static const auto builder = [] {
    return assemble(Settings{.target_url = "https://example.com/", .new_window_in_browser = true},
                    0, shell::Services{});
  }();
  static const std::vector<Path> all = {
      {"LinkClicked",
       [](FakeApplication& app, const std::string& url) {
         builder.on_navigation(app, *app.window("main"), Navigation{url, false, true});
       }},
      // A blank-target link or window.open: the backends ask the navigation policy first.
      {"NewWindowOnAClick",
       [](FakeApplication& app, const std::string& url) {
         builder.on_navigation(app, *app.window("main"), Navigation{url, true, true});
       }},
      {"ShellOpen",
       [](FakeApplication& app, const std::string& url) {
         auto permissions = app::permission_set();
         permissions.origins.insert(permissions.origins.end(), builder.own_origins.begin(),
                                    builder.own_origins.end());
         const shell::PageCalls calls(builder.commands, builder.extensions, permissions);
         shell::UserActivations presses;
         presses.pressed(shell::UserActivations::Clock::now());
         shell::CallSource source("https://example.com/page.html", "", true);
         source.activations = &presses;
         calls.route(app, app.window("main"), source,
                     nlohmann::json{{"cmd", "shell.open"}, {"args", {{"url", url}}}}.dump(),
                     [](const shell::Result<nlohmann::json>&) {});
       }},
  };
  return all;
}

// Each path against each address: a mail address naming files to attach, in any spelling a
// mail program may read, never reaches the opener; a plain one does.
TEST(Opener, NoPathHandsOverAMailAddressThatAttachesFiles) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"mailto:x@y.example?attach=/etc/passwd", false},
      {"mailto:x@y.example?attachment=~/.ssh/id_rsa", false},
      {"MAILTO:x@y.example?ATTACH=/etc/passwd", false},
      {"mailto:x@y.example?subject=hi&AttachMent=/etc/passwd", false},
      {"mailto:x@y.example?attachments=/etc/passwd", false},
      {"mailto:x@y.example?attach", false},
      {"mailto:x@y.example?%61ttach=/etc/passwd", false},
      {"mailto:x@y.example?%41TTACH%6dent=/etc/passwd", false},
      {"mailto:x@y.example?%2561ttach=/etc/passwd", false},
      {"mailto:x@y.example?%20attach=/etc/passwd", false},
      {"mailto:x@y.example?body=a&&attach=/etc/passwd", false},
      // A later '?' or an encoded separator starts a header for some mail programs.
      {"mailto:x@y.example?subject=hi?attach=/etc/passwd", false},
      {"mailto:x@y.example??attach=/etc/passwd", false},
      {"mailto:x@y.example?subject=hi%26attach=/etc/passwd", false},
      {"mailto:x@y.example%3Fattach=/etc/passwd", false},
      {"mailto:x@y.example?subject=hi%2526attach%253D/etc/passwd", false},
      {"mailto:x@y.example", true},
      {"mailto:x@y.example?subject=Please%20attach%20it&body=attachment%3D%20below", true},
      {"mailto:x@y.example?cc=attach@y.example", true},
  };
  for (const auto& path : paths()) {
    for (const auto& [url, opens] : cases) {
      SCOPED_TRACE(path.name + " " + url);
      FakeApplication app;
      app.add_window("main");
      (void)captured_errors_after([&] { path.ask(app, url); });
      EXPECT_EQ(app.opened, opens ? std::vector<std::string>{url} : std::vector<std::string>{});
    }
  }
}

// A frame inside the page may be another site's: it never reaches the opener, even on a click.
TEST(Opener, AFrameInsideThePageNeverReachesIt) {
  struct Case {
    NavigationFrame frame;
    bool new_window;
    bool opened;
  };
  const std::vector<Case> cases = {
      {NavigationFrame::inner, false, false},
      {NavigationFrame::inner, true, false},
      {NavigationFrame::top, false, true},
      {NavigationFrame::top, true, true},
      // Where the engine names no frame (WebKitGTK), only the address and the click decide.
      {NavigationFrame::unknown, false, true},
  };
  const auto builder = assemble(Settings{}, 0, shell::Services{});
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.frame));
    SCOPED_TRACE(c.new_window);
    FakeApplication app;
    auto& main = app.add_window("main");
    for (const std::string url : {"mailto:x@y.example", "tel:+1", "https://a.example/"}) {
      const Navigation navigation{url, c.new_window, true, c.frame};
      const auto expected = url.starts_with("https") ? shell::NavigationAnswer::show
                            : c.opened               ? shell::NavigationAnswer::open_outside
                                                     : shell::NavigationAnswer::refuse;
      const std::string errors = captured_errors_after(
          [&] { EXPECT_EQ(builder.on_navigation(app, main, navigation), expected) << url; });
      EXPECT_EQ(errors.empty(), expected != shell::NavigationAnswer::refuse) << errors;
    }
    const std::vector<std::string> both = {"mailto:x@y.example", "tel:+1"};
    EXPECT_EQ(app.opened, c.opened ? both : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quillbox
