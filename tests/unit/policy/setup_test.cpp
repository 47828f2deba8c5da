#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "policy/policy.hpp"
#include "policy/internal.hpp"
#include "policy/page_scripts.hpp"
#include "fixture.hpp"

namespace quillbox {
namespace {

using testing_support::captured_after;
using testing_support::lines_of;
using testing_support::neutral_settings;
using testing_support::PolicyTest;
using testing_support::TempDir;
using testing_support::with_dir;

// ---- The order of the set-up steps ----------------------------------------------------

struct SetupCase {
  std::string name;
  Settings settings;
  std::function<void(fake_shell::FakeApplication&, const TempDir&)> prepare;
  std::uint16_t port = 0;
  std::vector<std::string> expected_log;  // "{dir}" stands for the executable's directory
  std::string error;                      // empty: set-up succeeds; else part of the error
};

void PrintTo(const SetupCase& c, std::ostream* out) {
  *out << c.name;
}

class SetupSequence : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupSequence, RunsItsStepsInOrder) {
  const SetupCase& c = GetParam();
  TempDir exe_dir;
  fake_shell::FakeApplication app;
  if (c.prepare) c.prepare(app, exe_dir);

  shell::Result<> result;
  captured_after([&] {
    result = detail::run_setup(app, SetupContext{c.settings, c.port, app.services()}, [&] {
      return std::expected<std::filesystem::path, std::string>(exe_dir.path());
    });
  });

  EXPECT_EQ(app.log, with_dir(c.expected_log, exe_dir.path()));
  if (c.error.empty()) {
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
  }
}

// The keys take no shell call: windows deliver them to the builder's key handler.
std::vector<std::string> after_keys(std::vector<std::string> rest) {
  return rest;
}

const std::string go_remote = R"(main.eval window.location.replace("https://example.com/");)";

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupSequence,
    ::testing::Values(
        SetupCase{
            "RemotePageEverythingOff", Settings{.target_url = "https://example.com/"}, nullptr, 0,
            after_keys({"create_window main", "main.set_icon default", "main.show", go_remote}),
            ""},
        SetupCase{
            "EveryOptionalStep",
            Settings{.target_url = "index.html",
                     .exe_alert = "Welcome",
                     .full_screen = true,
                     .disable_dev_tool = true,
                     .show_context_menu = false,
                     .auto_start = true,
                     .hide_when_close = true,
                     .create_server = true,
                     .save_position = true},
            nullptr, 8080,
            after_keys(
                {"set_autostart true", "create_window main", "create_tray",
                 "show_message info|TIP|Welcome|OK|-|main", "main.set_devtools_enabled false",
                 "main.set_context_menu_enabled false", "saved_window main",
                 "main.set_icon default", "main.set_fullscreen true", "main.show",
                 R"(main.eval window.location.replace("http://127.0.0.1:8080/index.html");)"}),
            ""},
        SetupCase{"ChineseStartupMessageAndTrayForMinimise",
                  Settings{.target_url = "https://example.com/",
                           .exe_alert = "欢迎",
                           .chinese = true,
                           .hide_when_minimize = true},
                  nullptr, 0,
                  after_keys({"create_window main", "create_tray",
                              "show_message info|提示|欢迎|确认|-|main", "main.set_icon default",
                              "main.show", go_remote}),
                  ""},
        SetupCase{"LocalFileWithIcon", Settings{.target_url = "index.html"},
                  [](fake_shell::FakeApplication&, const TempDir& dir) {
                    dir.write("resources/www/index.html");
                    dir.write("resources/icon.png");
                  },
                  0,
                  after_keys({"create_window main", "load_png {dir}{/}resources{/}icon.png",
                              "main.set_icon 1x1", "set_default_icon 1x1", "main.show",
                              "main.navigate file://{url_dir}/resources/www/index.html"}),
                  ""},
        SetupCase{"AutostartFailureIsIgnored",
                  Settings{.target_url = "https://example.com/", .auto_start = true},
                  [](fake_shell::FakeApplication& app, const TempDir&) {
                    app.fail("set_autostart", "refused");
                  },
                  0,
                  after_keys({"set_autostart true", "create_window main", "main.set_icon default",
                              "main.show", go_remote}),
                  ""},
        SetupCase{"WindowCreationFails",
                  Settings{.target_url = "https://example.com/", .hide_when_close = true},
                  [](fake_shell::FakeApplication& app, const TempDir&) {
                    app.fail("create_window", "no webview");
                  },
                  0, after_keys({"create_window main"}),
                  "cannot create the main window: no webview"},
        SetupCase{"TrayCreationFails",
                  Settings{.target_url = "https://example.com/", .hide_when_close = true},
                  [](fake_shell::FakeApplication& app, const TempDir&) {
                    app.fail("create_tray", "no tray");
                  },
                  0, after_keys({"create_window main", "create_tray"}),
                  "cannot create the tray icon: no tray"},
        // The set-up restores only the size and the place, before the window is first shown.
        SetupCase{
            "SavedSizeAndPlaceComeBeforeTheFirstShow",
            Settings{.target_url = "https://example.com/", .save_position = true},
            [](fake_shell::FakeApplication& app, const TempDir&) {
              app.saved_windows["main"] = {.width = 1000,
                                           .height = 700,
                                           .x = 50,
                                           .y = 60,
                                           .maximized = true,
                                           .visible = false,
                                           .decorated = false,
                                           .fullscreen = true};
            },
            0,
            after_keys({"create_window main", "saved_window main",
                        "main.apply_placement size 1000x700", "main.apply_placement position 50,60",
                        "main.set_icon default", "main.show", go_remote}),
            ""},
        SetupCase{"MissingLocalStartPage", Settings{.target_url = "missing.html"}, nullptr, 0,
                  after_keys({"create_window main", "main.set_icon default", "main.show"}),
                  "missing.html"}),
    [](const auto& info) { return info.param.name; });

TEST(SetupFailure, NoExecutableDirectoryEndsTheStartWithItsMessage) {
  fake_shell::FakeApplication app;
  shell::Result<> result;
  captured_after([&] {
    result = detail::run_setup(app, SetupContext{neutral_settings(), 0, app.services()}, [] {
      return std::expected<std::filesystem::path, std::string>(std::unexpected("gone"));
    });
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "failed to get current exe path: gone");
  EXPECT_EQ(app.log.back(), "create_window main");
}

TEST(SetupFailure, PublicHookUsesTheRealExecutableDirectory) {
  fake_shell::FakeApplication app;
  shell::Result<> result;
  captured_after([&] {
    result = on_setup(app, SetupContext{neutral_settings(), 0, app.services()});
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(app.log.back(), go_remote);
}

// ---- Main window settings -------------------------------------------------------------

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
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {Settings{}, {}},
      {Settings{.disable_dev_tool = true}, {"main.set_devtools_enabled false"}},
      {Settings{.show_context_menu = false}, {"main.set_context_menu_enabled false"}},
      {Settings{.disable_dev_tool = true, .show_context_menu = false},
       {"main.set_devtools_enabled false", "main.set_context_menu_enabled false"}},
  };
  for (const auto& c : cases) {
    fake_shell::FakeApplication app;
    app.add_window("main");
    detail::apply_webview_settings(*app.window("main"), c.settings);
    EXPECT_EQ(app.log, c.log) << c.settings.disable_dev_tool << " " << c.settings.show_context_menu;
  }
}

// ---- Link policy ----------------------------------------------------------------------

TEST(LinkPolicy, ExtensionScriptOrNothing) {
  struct Case {
    bool new_window_in_browser, no_new_window;
    bool opener, same_window_script;
  };
  const std::vector<Case> cases = {
      {true, true, true, false},
      {true, false, true, false},
      {false, true, false, true},
      {false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.new_window_in_browser) + "/" + std::to_string(c.no_new_window));
    const Settings settings{.no_new_window = c.no_new_window,
                            .new_window_in_browser = c.new_window_in_browser};
    const auto builder = assemble(settings, 0, shell::Services{});
    EXPECT_EQ(std::ranges::count(builder.extensions, shell::Extension::opener), c.opener ? 1 : 0);
    EXPECT_EQ(std::ranges::count(builder.page_scripts, std::string(LINK_PAGE_SCRIPT)),
              c.opener ? 1 : 0);
    EXPECT_EQ(main_window_settings(settings).initialization_scripts,
              c.same_window_script ? std::vector<std::string>{std::string(SAME_WINDOW_LINK_SCRIPT)}
                                   : std::vector<std::string>{});
  }
}

// ---- Secondary window -----------------------------------------------------------------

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
  EXPECT_TRUE(expected.visible && expected.decorations && expected.maximizable &&
              expected.pinch_zoom && !expected.file_access_from_files && !expected.incognito);
}

// A page's script alone opens no window: neither the secondary window nor a popup.
TEST_F(PolicyTest, WindowRequestWithoutAUserGestureIsRefused) {
  const auto builder = assemble(settings, 0, app.services());
  app.builder = &builder;
  app.add_window("main");
  for (const bool secondary_open : {false, true}) {
    SCOPED_TRACE(secondary_open ? "secondary window open" : "secondary window free");
    if (secondary_open) app.add_window("new-window");
    fake_shell::FakeWindow* opened = nullptr;
    const auto out =
        lines_of(captured_after([&] { opened = app.request_window({.user_gesture = false}); }));
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(app.last_window_answer, shell::WindowAnswer::Kind::refuse);
    EXPECT_TRUE(app.created.empty());
    EXPECT_EQ(
        out, std::vector<std::string>{"a page asked for a window without a user gesture: refused"});
  }
}

TEST_F(PolicyTest, WindowRequestOpensTheSecondaryWindowOnceAtATime) {
  settings.exe_title = "";
  const auto builder = assemble(settings, 0, app.services());
  app.builder = &builder;
  app.add_window("main");
  const shell::WindowSettings expected = secondary_window_settings(settings);

  ASSERT_NE(app.request_window(), nullptr);
  ASSERT_EQ(app.created.size(), 1u);
  EXPECT_EQ(app.created[0], expected);
  EXPECT_TRUE(app.created[0].initialization_scripts.empty());

  fake_shell::FakeWindow* second = nullptr;
  const auto out = lines_of(captured_after([&] { second = app.request_window(); }));
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(app.created.size(), 1u);
  EXPECT_EQ(out, std::vector<std::string>{"window new-window not opened: a window labelled "
                                          "`new-window` already exists"});
  EXPECT_EQ(app.last_window_answer, shell::WindowAnswer::Kind::popup);

  // Once it is closed, the next request opens it again.
  app.remove_window("new-window");
  ASSERT_NE(app.request_window(), nullptr);
  EXPECT_EQ(app.log,
            (std::vector<std::string>{"create_window new-window", "create_window new-window"}));
  EXPECT_FALSE(app.exit_code);
}

// ---- Start page -----------------------------------------------------------------------

struct StartPageCase {
  Settings settings;  // target_url, create_server, use_local_folder
  std::uint16_t port;
  std::vector<std::string> files;     // created under the executable's directory
  std::optional<StartPage> expected;  // "{dir}" in the address: the executable's directory
  std::string error;                  // expected part of the error when `expected` is empty
};

TEST(StartPageTable, ChoosesRemoteServerOrLocalFile) {
  using How = StartPage::How;
  const std::vector<StartPageCase> cases = {
      {Settings{.target_url = "https://a.example/x?y=1", .create_server = true},
       8080,
       {},
       StartPage{How::replace_location, "https://a.example/x?y=1"},
       ""},
      {Settings{.target_url = "http://a.example/"},
       0,
       {},
       StartPage{How::replace_location, "http://a.example/"},
       ""},
      {Settings{.target_url = "httpish"}, 0, {}, StartPage{How::replace_location, "httpish"}, ""},
      {Settings{.target_url = "HTTP://A.EXAMPLE/", .create_server = true},
       4000,
       {},
       StartPage{How::replace_location, "http://127.0.0.1:4000/HTTP://A.EXAMPLE/"},
       ""},
      {Settings{.target_url = "index.html", .create_server = true},
       65535,
       {},
       StartPage{How::replace_location, "http://127.0.0.1:65535/index.html"},
       ""},
      {Settings{.target_url = "index.html"},
       0,
       {"resources/www/index.html"},
       StartPage{How::navigate, "file://{url_dir}/resources/www/index.html"},
       ""},
      {Settings{.target_url = "index.html", .use_local_folder = true},
       0,
       {"MarrowRoot/index.html"},
       StartPage{How::navigate, "file://{url_dir}/MarrowRoot/index.html"},
       ""},
      {Settings{.target_url = "sub/../my page#1.html"},
       0,
       {"resources/www/sub/x", "resources/www/my page#1.html"},
       StartPage{How::navigate, "file://{url_dir}/resources/www/my%20page%231.html"},
       ""},
      {Settings{.target_url = "页.html"},
       0,
       {"resources/www/页.html"},
       StartPage{How::navigate, "file://{url_dir}/resources/www/%E9%A1%B5.html"},
       ""},
      {Settings{.target_url = "index.html", .use_local_folder = true},
       0,
       {"resources/www/index.html"},
       std::nullopt,
       "MarrowRoot{/}index.html"},
      {Settings{.target_url = "HTTP://A.EXAMPLE/"}, 0, {}, std::nullopt, "HTTP:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.target_url + " server=" + std::to_string(c.settings.create_server) +
                 " local=" + std::to_string(c.settings.use_local_folder));
    TempDir dir;
    for (const auto& file : c.files) dir.write(file);
    auto page = start_page(c.settings, c.port, dir.path());
    if (c.expected) {
      ASSERT_TRUE(page.has_value()) << page.error();
      StartPage expected = *c.expected;
      expected.address = with_dir({expected.address}, dir.path()).front();
      EXPECT_EQ(*page, expected);
    } else {
      ASSERT_FALSE(page.has_value());
      EXPECT_NE(page.error().find(with_dir({c.error}, dir.path()).front()), std::string::npos)
          << page.error();
      EXPECT_NE(page.error().find("cannot be opened"), std::string::npos) << page.error();
    }
  }
}

TEST(JsStringLiteral, EscapesWhatCouldEndTheString) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://a.example/", R"("https://a.example/")"},
      {R"(x"y\z)", R"("x\"y\\z")"},
      {"a\nb\r\t", R"("a\nb\r\t")"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       R"("a\u2028b\u2029c")"},
      {"</script><!--", R"("</script><!--")"},
      {"é", "\"é\""},
      {"bad\xFFutf8", "\"bad\xEF\xBF\xBDutf8\""},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(detail::js_string_literal(text), literal);
}

TEST(OpenStartPage, RemoteAddressIsWrittenAsAnEscapedLiteral) {
  fake_shell::FakeApplication app;
  app.add_window("main");
  const Settings settings{.target_url = "https://a.example/?q=\");alert(1);//\xE2\x80\xA8"};
  ASSERT_TRUE(detail::open_start_page(*app.window("main"), settings, 0, "/nowhere"));
  EXPECT_EQ(app.fake_window("main")->scripts,
            std::vector<std::string>{
                R"(window.location.replace("https://a.example/?q=\");alert(1);//\u2028");)"});
}

// ---- Window icon ----------------------------------------------------------------------

TEST(WindowIcon, FileBesideTheExecutableElseDefault) {
  struct Case {
    std::string name;
    bool file_present;
    bool decodes;
    std::vector<std::string> log;
    std::size_t printed_lines;
  };
  const std::vector<Case> cases = {
      {"NoFile", false, true, {"main.set_icon default"}, 0},
      {"Decodable",
       true,
       true,
       {"load_png {dir}{/}resources{/}icon.png", "main.set_icon 1x1", "set_default_icon 1x1"},
       0},
      {"Undecodable",
       true,
       false,
       {"load_png {dir}{/}resources{/}icon.png", "main.set_icon default"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file_present) dir.write("resources/icon.png", "not really a png");
    fake_shell::FakeApplication app;
    if (!c.decodes) app.png = std::unexpected("not a PNG");
    app.add_window("main");
    const auto out = lines_of(captured_after([&] {
      detail::set_window_icon(app, *app.window("main"), dir.path(), app.default_icon());
    }));
    EXPECT_EQ(app.log, with_dir(c.log, dir.path()));
    EXPECT_EQ(out.size(), c.printed_lines);
  }
}

// ---- Page scripts ---------------------------------------------------------------------

TEST(PageScripts, BehaveAsIntendedInAPage) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  TempDir dir;
  const auto same_window = dir.write("same_window.js", std::string(SAME_WINDOW_LINK_SCRIPT));
  const auto link = dir.write("link.js", std::string(LINK_PAGE_SCRIPT));
  const std::string command = "node '" QUILLBOX_PAGE_SCRIPTS_TEST "' '" + same_window.string() +
                              "' '" + link.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace quillbox
