// The window a page asks for: its settings, and when the request opens it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "policy/policy.hpp"

namespace quillbox {
namespace {

using testing_support::captured_after;
using testing_support::lines_of;
using testing_support::PolicyTest;

// Settings for both kinds of option are switched on together, so one that leaks from the main
// window into the secondary one breaks the comparison. The size, title, user agent, full screen,
// maximized and resizable values are carried over.
TEST(SecondaryWindow, SettingsTable) {
  // Options of the main window only (frame, private mode, pinch zoom, file access) stay off.
  const Settings settings{.target_url = "index.html",
                          .width = 300,
                          .height = 200,
                          .user_agent = "UA",
                          .exe_title = "Title",
                          .full_screen = true,
                          .resizable = false,
                          .maximize_window = true,
                          .no_content_scale = true,
                          .private_mode = true,
                          .no_frame_window = true};

  // Starts from the defaults of WindowSettings and sets just the fields the configuration should
  // reach; the comparison of whole structs then covers the untouched ones too.
  shell::WindowSettings expected;
  expected.label = "new-window";
  expected.url = "about:blank";
  expected.title = "Title";
  expected.width = 300;
  expected.height = 200;
  expected.maximized = true;
  expected.fullscreen = true;
  expected.resizable = false;
  expected.user_agent = "UA";
  EXPECT_EQ(secondary_window_settings(settings), expected);
  // Pins the defaults that the comparison rests on. Without it a changed default, say incognito
  // on, could match on both sides and go unnoticed.
  EXPECT_TRUE(expected.visible && expected.decorations && expected.maximizable &&
              expected.pinch_zoom && !expected.file_access_from_files && !expected.incognito);
}

// A page's script alone opens no window: neither the secondary window nor a popup.
TEST_F(PolicyTest, WindowRequestWithoutAUserGestureIsRefused) {
  // The fake application is given a pointer to the builder, so the builder is a local that lives
  // until the end of the test.
  const auto builder = assemble(settings, 0, app.services());
  app.builder = &builder;
  app.add_window("main");
  // The free case has to come first: the second pass adds new-window to the same application, and
  // it stays there.
  for (const bool secondary_open : {false, true}) {
    SCOPED_TRACE(secondary_open ? "secondary window open" : "secondary window free");
    if (secondary_open) app.add_window("new-window");
    fake_shell::FakeWindow* opened = nullptr;
    const auto out =
        lines_of(captured_after([&] { opened = app.request_window({.user_gesture = false}); }));
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(app.last_window_answer, shell::WindowAnswer::Kind::refuse);
    // Windows put in place with add_window do not count as created, so the list stays empty
    // although main, and later new-window, exist.
    EXPECT_TRUE(app.created.empty());
    EXPECT_EQ(
        out, std::vector<std::string>{"a page asked for a window without a user gesture: refused"});
  }
}

TEST_F(PolicyTest, WindowRequestOpensTheSecondaryWindowOnceAtATime) {
  // Cleared before assemble and before the expected settings are worked out, so that both start
  // from the same configuration.
  settings.exe_title = "";
  const auto builder = assemble(settings, 0, app.services());
  app.builder = &builder;
  app.add_window("main");
  const shell::WindowSettings expected = secondary_window_settings(settings);

  // A request without arguments counts as one with a user gesture; otherwise it would be refused
  // as in the test above.
  ASSERT_NE(app.request_window(), nullptr);
  ASSERT_EQ(app.created.size(), 1u);
  EXPECT_EQ(app.created[0], expected);
  EXPECT_TRUE(app.created[0].initialization_scripts.empty());

  fake_shell::FakeWindow* second = nullptr;
  const auto out = lines_of(captured_after([&] { second = app.request_window(); }));
  EXPECT_EQ(second, nullptr);
  // The second request is answered as a popup and leaves the list of created windows at one: the
  // label new-window is still taken.
  EXPECT_EQ(app.created.size(), 1u);
  EXPECT_EQ(out, std::vector<std::string>{"window new-window not opened: a window labelled "
                                          "`new-window` already exists"});
  EXPECT_EQ(app.last_window_answer, shell::WindowAnswer::Kind::popup);

  // Once it is closed, the next request opens it again.
  app.remove_window("new-window");
  ASSERT_NE(app.request_window(), nullptr);
  // Two creations for three requests: the one made while the window was open left no entry.
  EXPECT_EQ(app.log,
            (std::vector<std::string>{"create_window new-window", "create_window new-window"}));
  EXPECT_FALSE(app.exit_code);
}

}  // namespace
}  // namespace quillbox
