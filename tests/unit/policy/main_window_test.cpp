// The main window's settings, the engine's switches and the web view's options, from the
// configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "policy/internal.hpp"
#include "policy/policy.hpp"

namespace quillbox {
namespace {

using testing_support::neutral_settings;

TEST(MainWindowSettings, EveryRowOfTheTable) {
  const Settings settings{.target_url = "https://example.com/",
                          .width = 640.5,
                          .height = 480,
                          .user_agent = "Agent/1",
                          .exe_title = "My App",
                          .full_screen = true,
                          .resizable = true,
                          .maximize_window = true,
                          .no_content_scale = true,
                          .always_on_top = true,
                          .private_mode = true,
                          .no_frame_window = false,
                          .anti_screenshot = true};

  shell::WindowSettings expected;
  expected.label = "main";
  expected.url = "about:blank";
  expected.title = "My App";
  expected.width = 640.5;
  expected.height = 480;
  expected.resizable = true;
  expected.maximizable = true;
  expected.maximized = true;
  expected.visible = false;
  expected.decorations = true;
  expected.always_on_top = true;
  expected.fullscreen = false;  // entered after creation
  expected.content_protected = true;
  expected.incognito = true;
  expected.clipboard = true;
  expected.pinch_zoom = false;
  expected.file_access_from_files = false;
  expected.user_agent = "Agent/1";
  EXPECT_EQ(main_window_settings(settings), expected);
}

TEST(MainWindowSettings, OffFlagsAndEmptyUserAgent) {
  const auto window = main_window_settings(
      Settings{.target_url = "https://example.com/", .resizable = false, .no_frame_window = true});
  EXPECT_FALSE(window.resizable);
  EXPECT_FALSE(window.maximizable);
  EXPECT_FALSE(window.maximized);
  EXPECT_FALSE(window.always_on_top);
  EXPECT_FALSE(window.content_protected);
  EXPECT_FALSE(window.incognito);
  EXPECT_FALSE(window.decorations);
  EXPECT_FALSE(window.visible);
  EXPECT_TRUE(window.clipboard);
  EXPECT_TRUE(window.pinch_zoom);
  EXPECT_FALSE(window.file_access_from_files);
  EXPECT_EQ(window.user_agent, std::optional<std::string>(""));
  EXPECT_EQ(window.resize_border, 0);  // a fixed size: no edges to drag
}

// Only a frameless resizable window needs edges of its own to resize by.
TEST(MainWindowSettings, ResizeEdgesOfAFramelessWindow) {
  struct Case {
    bool frameless, resizable;
    double border;
  };
  for (const auto& c :
       {Case{true, true, frameless_resize_border}, Case{true, false, 0}, Case{false, true, 0}}) {
    SCOPED_TRACE(std::to_string(c.frameless) + std::to_string(c.resizable));
    const auto window =
        main_window_settings(Settings{.resizable = c.resizable, .no_frame_window = c.frameless});
    EXPECT_EQ(window.resize_border, c.border);
  }
}

// What used to be the engine's browser arguments: pinch zoom and file access per window,
// the HTTP cache for the whole application.
TEST(EngineSwitches, FollowTheTable) {
  struct Case {
    Settings settings;
    bool pinch_zoom, file_access, http_cache;
  };
  const std::vector<Case> cases = {
      {Settings{.target_url = "https://a.example/"}, true, false, true},
      {Settings{.target_url = "http://a.example/", .create_server = true}, true, false, true},
      {Settings{.target_url = "https://a.example/", .no_content_scale = true}, false, false, true},
      {Settings{.target_url = "https://a.example/", .disable_cache = true}, true, false, false},
      {Settings{
           .target_url = "https://a.example/", .disable_cache = true, .no_content_scale = true},
       false, false, false},
      // Only a page of the site folder opened as a file may read its neighbouring files.
      {Settings{.target_url = "index.html"}, true, true, true},
      {Settings{.target_url = "index.html", .create_server = true}, true, false, true},
      {Settings{.target_url = "HTTP://A.EXAMPLE/"}, true, true, true},
      {Settings{.target_url = "httpish"}, true, false, true},
      {Settings{.target_url = "index.html", .disable_cache = true, .no_content_scale = true}, false,
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.target_url + " server=" + std::to_string(c.settings.create_server) +
                 " scale=" + std::to_string(c.settings.no_content_scale) +
                 " cache=" + std::to_string(c.settings.disable_cache));
    const auto window = main_window_settings(c.settings);
    EXPECT_EQ(window.pinch_zoom, c.pinch_zoom);
    EXPECT_EQ(window.file_access_from_files, c.file_access);
    EXPECT_EQ(assemble(c.settings, 0, shell::Services{}).http_cache, c.http_cache);
  }
}

TEST(MainWindowSettings, TitleFollowsThePageOnlyWithoutExeTitle) {
  Settings settings = neutral_settings();
  EXPECT_FALSE(main_window_settings(settings).title_from_page);

  settings.exe_title = "";
  const auto window = main_window_settings(settings);
  ASSERT_TRUE(window.title_from_page);
  EXPECT_EQ(window.title_from_page("Inbox (3)"), "Inbox (3)");
  // As set_title cuts a page's text: 1024 characters, at a character boundary.
  EXPECT_EQ(window.title_from_page(std::string(3000, 'a')), std::string(1024, 'a'));
  EXPECT_EQ(window.title, "");
}

TEST(WebviewSettings, DevtoolsAndContextMenuSwitches) {
  struct Case {
    Settings settings;
    bool devtools;
    bool context_menu;
  };
  const std::vector<Case> cases = {
      {Settings{}, true, true},
      {Settings{.disable_dev_tool = true}, false, true},
      {Settings{.show_context_menu = false}, true, false},
      {Settings{.disable_dev_tool = true, .show_context_menu = false}, false, false},
  };
  for (const auto& c : cases) {
    const auto window = main_window_settings(c.settings);
    EXPECT_EQ(window.devtools, c.devtools) << c.settings.disable_dev_tool;
    EXPECT_EQ(window.context_menu, c.context_menu) << c.settings.show_context_menu;
  }
}

}  // namespace
}  // namespace quillbox
