#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/policy.hpp"
#include "core/policy/internal.hpp"
#include "core/policy/page_scripts.hpp"
#include "fixture.hpp"

namespace quillbox {
namespace {

using testing_support::lines_of;
using testing_support::neutral_config;
using testing_support::PolicyTest;
using testing_support::TempDir;
using testing_support::with_dir;

// ---- The order of the set-up steps ----------------------------------------------------

struct SetupCase {
  std::string name;
  std::function<void(Config&)> configure;
  std::function<void(fake_shell::FakeApplication&, const TempDir&)> prepare;
  std::uint16_t port = 0;
  bool chinese = false;
  std::vector<std::string> expected_log;  // "{dir}" stands for the executable's directory
  std::string error;                      // empty: set-up succeeds
};

void PrintTo(const SetupCase& c, std::ostream* out) {
  *out << c.name;
}

class SetupSequence : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupSequence, RunsItsStepsInOrder) {
  const SetupCase& c = GetParam();
  TempDir exe_dir;
  fake_shell::FakeApplication app;
  Config config = neutral_config();
  if (c.configure) c.configure(config);
  if (c.prepare) c.prepare(app, exe_dir);

  ::testing::internal::CaptureStdout();
  auto result = detail::run_setup(app, SetupContext{config, c.port, c.chinese}, [&] {
    return std::expected<std::filesystem::path, std::string>(exe_dir.path());
  });
  ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(app.log, with_dir(c.expected_log, exe_dir.path()));
  if (c.error.empty()) {
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
  }
}

const std::vector<std::string> keys = {"attach_global_shortcuts", "register_shortcut F11",
                                       "register_shortcut Escape"};

std::vector<std::string> after_keys(std::vector<std::string> rest) {
  std::vector<std::string> all = keys;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupSequence,
    ::testing::Values(
        SetupCase{"RemotePageEverythingOff", nullptr, nullptr, 0, false,
                  after_keys({"create_window main", "main.set_icon default", "main.show",
                              R"(main.eval window.location.replace("https://example.com/");)",
                              "listen quillbox://create-window"}),
                  ""},
        SetupCase{
            "EveryOptionalStep",
            [](Config& c) {
              c.autoStart = "true";
              c.hideWhenClose = "true";
              c.exeAlert = "Welcome";
              c.disableDevTool = "true";
              c.showContextMenu = "false";
              c.savePosition = "true";
              c.fullScreen = "true";
              c.createServer = "true";
              c.targetUrl = "index.html";
            },
            nullptr, 8080, false,
            after_keys({"enable_autostart", "create_window main", "create_tray",
                        "show_message info|TIP|Welcome|OK|-|main",
                        "main.set_devtools_enabled false", "main.set_context_menu_enabled false",
                        "restore_window_state main size|position", "main.set_icon default",
                        "main.set_fullscreen true", "main.show",
                        R"(main.eval window.location.replace("http://localhost:8080/index.html");)",
                        "listen quillbox://create-window"}),
            ""},
        SetupCase{"ChineseStartupMessageAndTrayForMinimise",
                  [](Config& c) {
                    c.useEnglish = "false";
                    c.hideWhenMinimize = "true";
                    c.exeAlert = "欢迎";
                  },
                  nullptr, 0, true,
                  after_keys({"create_window main", "create_tray",
                              "show_message info|提示|欢迎|确认|-|main", "main.set_icon default",
                              "main.show",
                              R"(main.eval window.location.replace("https://example.com/");)",
                              "listen quillbox://create-window"}),
                  ""},
        SetupCase{"LocalFileWithIcon", [](Config& c) { c.targetUrl = "index.html"; },
                  [](fake_shell::FakeApplication&, const TempDir& dir) {
                    dir.write("resources/www/index.html");
                    dir.write("resources/icon.png");
                  },
                  0, false,
                  after_keys({"create_window main", "load_png {dir}/resources/icon.png",
                              "main.set_icon 1x1", "main.show",
                              "main.navigate file://{dir}/resources/www/index.html",
                              "listen quillbox://create-window"}),
                  ""},
        SetupCase{"AttachingShortcutsFails",
                  nullptr,
                  [](fake_shell::FakeApplication& app, const TempDir&) {
                    app.fail("attach_global_shortcuts", "no display");
                  },
                  0,
                  false,
                  {"attach_global_shortcuts"},
                  "no display"},
        SetupCase{"RegisteringAKeyFailsIsNotAnError", nullptr,
                  [](fake_shell::FakeApplication& app, const TempDir&) {
                    app.fail("register_shortcut F11", "taken");
                    app.fail("register_shortcut Escape", "taken");
                  },
                  0, false,
                  after_keys({"create_window main", "main.set_icon default", "main.show",
                              R"(main.eval window.location.replace("https://example.com/");)",
                              "listen quillbox://create-window"}),
                  ""},
        SetupCase{
            "AutostartFailureIsIgnored", [](Config& c) { c.autoStart = "true"; },
            [](fake_shell::FakeApplication& app, const TempDir&) { app.fail("enable_autostart"); },
            0, false,
            after_keys({"enable_autostart", "create_window main", "main.set_icon default",
                        "main.show",
                        R"(main.eval window.location.replace("https://example.com/");)",
                        "listen quillbox://create-window"}),
            ""},
        SetupCase{"WindowCreationFails", [](Config& c) { c.hideWhenClose = "true"; },
                  [](fake_shell::FakeApplication& app, const TempDir&) {
                    app.fail("create_window", "no webview");
                  },
                  0, false, after_keys({"create_window main"}), "no webview"},
        SetupCase{"TrayCreationFails", [](Config& c) { c.hideWhenClose = "true"; },
                  [](fake_shell::FakeApplication& app, const TempDir&) {
                    app.fail("create_tray", "no tray");
                  },
                  0, false, after_keys({"create_window main", "create_tray"}), "no tray"},
        SetupCase{"RestoreFailureGoesOn", [](Config& c) { c.savePosition = "true"; },
                  [](fake_shell::FakeApplication& app, const TempDir&) {
                    app.fail("restore_window_state", "corrupt");
                  },
                  0, false,
                  after_keys({"create_window main", "restore_window_state main size|position",
                              "main.set_icon default", "main.show",
                              R"(main.eval window.location.replace("https://example.com/");)",
                              "listen quillbox://create-window"}),
                  ""},
        SetupCase{"MissingLocalStartPage", [](Config& c) { c.targetUrl = "missing.html"; }, nullptr,
                  0, false,
                  after_keys({"create_window main", "main.set_icon default", "main.show"}),
                  "missing.html"}),
    [](const auto& info) { return info.param.name; });

TEST(SetupFailure, NoExecutableDirectoryEndsTheStartWithItsMessage) {
  fake_shell::FakeApplication app;
  ::testing::internal::CaptureStdout();
  auto result = detail::run_setup(app, SetupContext{neutral_config(), 0, false}, [] {
    return std::expected<std::filesystem::path, std::string>(std::unexpected("gone"));
  });
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "failed to get current exe path: gone");
  EXPECT_EQ(app.log.back(), "create_window main");
}

TEST(SetupFailure, PublicHookUsesTheRealExecutableDirectory) {
  fake_shell::FakeApplication app;
  Config config = neutral_config();
  ::testing::internal::CaptureStdout();
  auto result = on_setup(app, SetupContext{config, 0, false});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(app.log.back(), "listen quillbox://create-window");
}

// ---- Browser arguments ----------------------------------------------------------------

struct ArgumentsCase {
  std::string no_content_scale, disable_cache, target_url, create_server;
  std::optional<std::string> expected;
};

TEST(BrowserArguments, FollowTheTable) {
  const std::vector<ArgumentsCase> cases = {
      {"false", "false", "https://a.example/", "false", std::nullopt},
      {"false", "false", "http://a.example/", "true", std::nullopt},
      {"true", "false", "https://a.example/", "false", "--disable-pinch"},
      {"false", "true", "https://a.example/", "false", "--disable-http-cache"},
      {"true", "true", "https://a.example/", "false", "--disable-pinch --disable-http-cache"},
      {"false", "false", "index.html", "false", "--disable-web-security"},
      {"false", "false", "index.html", "true", std::nullopt},
      {"false", "false", "HTTP://A.EXAMPLE/", "false", "--disable-web-security"},
      {"true", "true", "index.html", "false",
       "--disable-pinch --disable-http-cache --disable-web-security"},
      {"True", "1", "https://a.example/", "false", std::nullopt},
  };
  for (const auto& c : cases) {
    Config config = neutral_config();
    config.noContentScale = c.no_content_scale;
    config.disableCache = c.disable_cache;
    config.targetUrl = c.target_url;
    config.createServer = c.create_server;
    EXPECT_EQ(browser_arguments(config), c.expected)
        << c.no_content_scale << " " << c.disable_cache << " " << c.target_url << " "
        << c.create_server;
  }
}

// ---- Start page -----------------------------------------------------------------------

struct StartPageCase {
  std::string target_url;
  std::string create_server;
  std::string use_local_folder;
  std::uint16_t port;
  std::vector<std::string> files;     // created under the executable's directory
  std::optional<StartPage> expected;  // "{dir}" in the address: the executable's directory
  std::string error;                  // expected part of the error when `expected` is empty
};

TEST(StartPageTable, ChoosesRemoteServerOrLocalFile) {
  using How = StartPage::How;
  const std::vector<StartPageCase> cases = {
      {"https://a.example/x?y=1",
       "true",
       "false",
       8080,
       {},
       StartPage{How::replace_location, "https://a.example/x?y=1"},
       ""},
      {"http://a.example/",
       "false",
       "false",
       0,
       {},
       StartPage{How::replace_location, "http://a.example/"},
       ""},
      {"httpish", "false", "false", 0, {}, StartPage{How::replace_location, "httpish"}, ""},
      {"HTTP://A.EXAMPLE/",
       "true",
       "false",
       4000,
       {},
       StartPage{How::replace_location, "http://localhost:4000/HTTP://A.EXAMPLE/"},
       ""},
      {"index.html",
       "true",
       "false",
       65535,
       {},
       StartPage{How::replace_location, "http://localhost:65535/index.html"},
       ""},
      {"index.html",
       "false",
       "false",
       0,
       {"resources/www/index.html"},
       StartPage{How::navigate, "file://{dir}/resources/www/index.html"},
       ""},
      {"index.html",
       "false",
       "true",
       0,
       {"MarrowRoot/index.html"},
       StartPage{How::navigate, "file://{dir}/MarrowRoot/index.html"},
       ""},
      {"sub/../my page#1.html",
       "false",
       "false",
       0,
       {"resources/www/sub/x", "resources/www/my page#1.html"},
       StartPage{How::navigate, "file://{dir}/resources/www/my%20page%231.html"},
       ""},
      {"页.html",
       "false",
       "false",
       0,
       {"resources/www/页.html"},
       StartPage{How::navigate, "file://{dir}/resources/www/%E9%A1%B5.html"},
       ""},
      {"index.html",
       "false",
       "true",
       0,
       {"resources/www/index.html"},
       std::nullopt,
       "MarrowRoot/index.html"},
      {"HTTP://A.EXAMPLE/", "false", "false", 0, {}, std::nullopt, "HTTP:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target_url + " server=" + c.create_server + " local=" + c.use_local_folder);
    TempDir dir;
    for (const auto& file : c.files) dir.write(file);
    Config config = neutral_config();
    config.targetUrl = c.target_url;
    config.createServer = c.create_server;
    config.useLocalFolder = c.use_local_folder;
    auto page = start_page(config, c.port, dir.path());
    if (c.expected) {
      ASSERT_TRUE(page.has_value()) << page.error();
      StartPage expected = *c.expected;
      expected.address = with_dir({expected.address}, dir.path()).front();
      EXPECT_EQ(*page, expected);
    } else {
      ASSERT_FALSE(page.has_value());
      EXPECT_NE(page.error().find(c.error), std::string::npos) << page.error();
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
  Config config = neutral_config();
  config.targetUrl = "https://a.example/?q=\");alert(1);//\xE2\x80\xA8";
  ASSERT_TRUE(detail::open_start_page(*app.window("main"), config, 0, "/nowhere"));
  EXPECT_EQ(app.fake_window("main")->scripts,
            std::vector<std::string>{
                R"(window.location.replace("https://a.example/?q=\");alert(1);//\u2028");)"});
}

// ---- Main window settings -------------------------------------------------------------

TEST(MainWindowSettings, EveryRowOfTheTable) {
  Config config = neutral_config();
  config.exeTitle = "My App";
  config.width = 640.5;
  config.height = 480;
  config.resizable = "true";
  config.maximizeWindow = "true";
  config.noFrameWindow = "false";
  config.alwaysOnTop = "true";
  config.antiScreenshot = "true";
  config.privateMode = "true";
  config.userAgent = "Agent/1";
  config.noContentScale = "true";
  config.fullScreen = "true";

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
  expected.user_agent = "Agent/1";
  expected.browser_arguments = "--disable-pinch";
  EXPECT_EQ(main_window_settings(config), expected);
}

TEST(MainWindowSettings, OffFlagsAndEmptyUserAgent) {
  Config config = neutral_config();
  config.resizable = "True";
  config.noFrameWindow = "true";
  const auto settings = main_window_settings(config);
  EXPECT_FALSE(settings.resizable);
  EXPECT_FALSE(settings.maximizable);
  EXPECT_FALSE(settings.maximized);
  EXPECT_FALSE(settings.always_on_top);
  EXPECT_FALSE(settings.content_protected);
  EXPECT_FALSE(settings.incognito);
  EXPECT_FALSE(settings.decorations);
  EXPECT_TRUE(settings.clipboard);
  EXPECT_EQ(settings.user_agent, std::optional<std::string>(""));
  EXPECT_EQ(settings.browser_arguments, std::nullopt);
}

TEST(MainWindowSettings, FrameOnlyForExactlyFalse) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"false", true}, {"true", false}, {"", false}, {"False", false}, {"no", false}};
  for (const auto& [flag, framed] : cases) {
    Config config = neutral_config();
    config.noFrameWindow = flag;
    EXPECT_EQ(main_window_settings(config).decorations, framed) << flag;
  }
}

TEST(MainWindowSettings, TitleFollowsThePageOnlyWithoutExeTitle) {
  Config config = neutral_config();
  EXPECT_FALSE(main_window_settings(config).on_page_load);

  config.exeTitle = "";
  fake_shell::FakeApplication app;
  app.add_window(main_window_settings(config));
  auto* main = app.fake_window("main");
  ASSERT_TRUE(main->settings().on_page_load);
  main->load_page(shell::PageLoad::started);
  main->load_page(shell::PageLoad::finished);
  main->load_page(shell::PageLoad::started);
  EXPECT_EQ(main->scripts, std::vector<std::string>(3, std::string(TITLE_SYNC_SCRIPT)));
  EXPECT_EQ(main->settings().title, "");
}

TEST(WebviewSettings, DevtoolsAndContextMenuSwitches) {
  struct Case {
    std::string disable_dev_tool, show_context_menu;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"false", "true", {}},
      {"true", "true", {"main.set_devtools_enabled false"}},
      {"false", "false", {"main.set_context_menu_enabled false"}},
      {"true", "false", {"main.set_devtools_enabled false", "main.set_context_menu_enabled false"}},
      {"TRUE", "", {}},
  };
  for (const auto& c : cases) {
    fake_shell::FakeApplication app;
    app.add_window("main");
    Config config = neutral_config();
    config.disableDevTool = c.disable_dev_tool;
    config.showContextMenu = c.show_context_menu;
    detail::apply_webview_settings(*app.window("main"), config);
    EXPECT_EQ(app.log, c.log) << c.disable_dev_tool << " " << c.show_context_menu;
  }
}

// ---- Link policy ----------------------------------------------------------------------

TEST(LinkPolicy, ExtensionScriptOrNothing) {
  struct Case {
    std::string new_window_in_browser, no_new_window;
    bool opener, link_script;
  };
  const std::vector<Case> cases = {
      {"true", "true", true, false},  {"true", "false", true, false},
      {"false", "true", false, true}, {"false", "false", false, false},
      {"True", "true", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.new_window_in_browser + "/" + c.no_new_window);
    Config config = neutral_config();
    config.newWindowInBrowser = c.new_window_in_browser;
    config.noNewWindow = c.no_new_window;
    const auto extensions = assemble(config, 0).extensions;
    EXPECT_EQ(std::ranges::count(extensions, shell::Extension::opener), c.opener ? 1 : 0);
    const auto scripts = main_window_settings(config).initialization_scripts;
    EXPECT_EQ(scripts, c.link_script
                           ? std::vector<std::string>{std::string(SAME_WINDOW_LINK_SCRIPT)}
                           : std::vector<std::string>{});
  }
}

// ---- Secondary window -----------------------------------------------------------------

TEST(SecondaryWindow, SettingsTable) {
  Config config = neutral_config();
  config.exeTitle = "Title";
  config.width = 300;
  config.height = 200;
  config.maximizeWindow = "true";
  config.fullScreen = "true";
  config.resizable = "false";
  config.userAgent = "UA";
  config.noFrameWindow = "true";
  config.privateMode = "true";
  config.exeTitle = "Title";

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
  EXPECT_EQ(secondary_window_settings(config), expected);
  EXPECT_TRUE(expected.visible && expected.decorations && expected.maximizable);
}

TEST_F(PolicyTest, CreateWindowRequestOpensTheSecondaryWindowOnce) {
  config.exeTitle = "";
  app.add_window("main");
  detail::subscribe_create_window_request(app, config);
  const shell::WindowSettings expected = secondary_window_settings(config);
  config.width = 1;  // the listener keeps its own copy

  app.fire(shell::create_window_request_event);
  ASSERT_EQ(app.created.size(), 1u);
  EXPECT_EQ(app.created[0], expected);
  EXPECT_FALSE(app.created[0].on_page_load);
  EXPECT_TRUE(app.created[0].initialization_scripts.empty());

  ::testing::internal::CaptureStdout();
  app.fire(shell::create_window_request_event);
  const auto out = lines_of(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(app.created.size(), 1u);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].starts_with("window new-window not opened: ")) << out[0];
  EXPECT_EQ(app.log,
            (std::vector<std::string>{"listen quillbox://create-window", "create_window new-window",
                                      "create_window new-window"}));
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
      {"Decodable", true, true, {"load_png {dir}/resources/icon.png", "main.set_icon 1x1"}, 0},
      {"Undecodable",
       true,
       false,
       {"load_png {dir}/resources/icon.png", "main.set_icon default"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file_present) dir.write("resources/icon.png", "not really a png");
    fake_shell::FakeApplication app;
    if (!c.decodes) app.png = std::unexpected("not a PNG");
    app.add_window("main");
    ::testing::internal::CaptureStdout();
    detail::set_window_icon(app, *app.window("main"), dir.path());
    const auto out = lines_of(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(app.log, with_dir(c.log, dir.path()));
    EXPECT_EQ(out.size(), c.printed_lines);
  }
}

// ---- Page scripts --------------------------------------------------------------------

TEST(PageScripts, BehaveAsIntendedInAPage) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  TempDir dir;
  const auto link = dir.write("link.js", std::string(SAME_WINDOW_LINK_SCRIPT));
  const auto title = dir.write("title.js", std::string(TITLE_SYNC_SCRIPT));
  const std::string command =
      "node '" QUILLBOX_PAGE_SCRIPTS_TEST "' '" + link.string() + "' '" + title.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace quillbox
