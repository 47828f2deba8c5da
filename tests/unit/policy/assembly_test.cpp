/*
 * Checks what assemble makes of the settings: the extensions, page scripts, cache switch, command
 * table and handlers of the builder it returns. The first tests read the builder as plain data.
 * The later ones call its handlers on the fixture's fake application, which writes shell calls
 * made on it into a log; comparing the log checks both the calls and their order. Several of them
 * change the settings between assemble and the handler call, so the order of these steps matters.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "policy/policy.hpp"
#include "policy/page_scripts.hpp"
#include "fixture.hpp"

namespace quillbox {
namespace {

using shell::Extension;
using testing_support::captured_after;
using testing_support::lines_of;
using testing_support::neutral_settings;
using testing_support::PolicyTest;

// ---- Extensions, page scripts and the HTTP cache --------------------------------------

struct ExtensionCase {
  std::string name;
  Settings settings;
  std::vector<Extension> expected;
};

// Dialogs are attached in each case and come last; the other four follow the fixed order of the
// All case, whichever options are switched on. Whole vectors are compared, so an extra extension
// fails as surely as a missing one.
TEST(Assembly, AttachesExtensionsInOrderUnderTheirSettings) {
  const std::vector<ExtensionCase> cases = {
      {"None", Settings{}, {Extension::dialogs}},
      {"All",
       Settings{.single_instance = true,
                .auto_start = true,
                .new_window_in_browser = true,
                .save_position = true},
       {Extension::window_state, Extension::single_instance, Extension::opener,
        Extension::autostart, Extension::dialogs}},
      {"SavePosition",
       Settings{.save_position = true},
       {Extension::window_state, Extension::dialogs}},
      {"SingleInstance",
       Settings{.single_instance = true},
       {Extension::single_instance, Extension::dialogs}},
      {"NewWindowInBrowser",
       Settings{.new_window_in_browser = true},
       {Extension::opener, Extension::dialogs}},
      {"AutoStart", Settings{.auto_start = true}, {Extension::autostart, Extension::dialogs}},
      {"OtherOptionsAttachNothing",
       Settings{.full_screen = true,
                .quit_tip = true,
                .no_new_window = true,
                .hide_when_minimize = true,
                .hide_when_close = true,
                .create_server = true},
       {Extension::dialogs}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assemble(c.settings, 0, shell::Services{}).extensions, c.expected) << c.name;
  }
}

TEST(Assembly, PageScriptsAndCacheFollowTheSettings) {
  struct Case {
    std::string name;
    Settings settings;
    std::vector<std::string> scripts;
    bool http_cache;
  };
  const std::string link(LINK_PAGE_SCRIPT);
  const std::string drag(DRAG_REGION_PAGE_SCRIPT);
  // alert, confirm and prompt stay the engine's own: no script replaces them.
  const std::vector<Case> cases = {
      {"NoScriptByDefault", Settings{}, {}, true},
      {"LinkScriptWithNewWindowInBrowser", Settings{.new_window_in_browser = true}, {link}, true},
      // The same-window link script is the main window's, never every window's.
      {"NoNewWindowAddsNoPageScript", Settings{.no_new_window = true}, {}, true},
      {"DisableCache", Settings{.disable_cache = true}, {}, false},
      {"Both", Settings{.disable_cache = true, .new_window_in_browser = true}, {link}, false},
      {"DragRegionsWithoutAFrame", Settings{.no_frame_window = true}, {drag}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto builder = assemble(c.settings, 0, shell::Services{});
    EXPECT_EQ(builder.page_scripts, c.scripts);
    EXPECT_EQ(builder.http_cache, c.http_cache);
  }
}

TEST(Assembly, HandsTheShellEveryHandlerAndTheWholeCommandTable) {
  const auto builder = assemble(neutral_settings(), 0, shell::Services{});
  EXPECT_TRUE(builder.on_setup);
  EXPECT_TRUE(builder.on_window_event);
  EXPECT_TRUE(builder.on_window_request);
  EXPECT_TRUE(builder.on_second_instance);
  EXPECT_TRUE(builder.on_exit);
  EXPECT_TRUE(builder.on_navigation);
  EXPECT_TRUE(builder.on_load_failed);
  // Every command is handed over; the router hides those of extensions not attached.
  std::vector<std::string> names, expected;
  // The names are compared in order with the table that page_commands makes directly, so a command
  // dropped or moved by assemble shows up. The check after it makes sure that each one can be
  // called.
  for (const auto& command : builder.commands) names.push_back(command.name);
  for (const auto& command : page_commands(shell::Services{}, false)) expected.push_back(command.name);
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(std::ranges::all_of(builder.commands, [](const auto& c) { return bool(c.run); }));
}

// ---- Handlers own their copies --------------------------------------------------------

TEST_F(PolicyTest, SetupHookOwnsItsCopyWithPortAndLanguage) {
  // Port and language reach the hook only through assemble: 4321 turns up in the address of the
  // page that main is sent to, and chinese in the title and button of the alert box.
  settings = Settings{
      .target_url = "index.html", .exe_alert = "hi", .chinese = true, .create_server = true};
  auto builder = assemble(settings, 4321, app.services());
  settings.target_url = "changed.html";  // the hook keeps its own copy

  // The assertion sits in a lambda, so its failure leaves only the lambda and the checks below
  // still run.
  captured_after([&] { ASSERT_TRUE(builder.on_setup(app)); });
  // Set-up logs more than the two lines of interest, so each is looked for by itself instead of
  // comparing the whole log.
  EXPECT_NE(std::ranges::find(app.log, "show_message info|提示|hi|确认|-|main"), app.log.end());
  EXPECT_NE(
      std::ranges::find(
          app.log, R"(main.eval window.location.replace("http://127.0.0.1:4321/index.html");)"),
      app.log.end());
}

TEST_F(PolicyTest, WindowEventHandlerOwnsTheSettings) {
  settings.hide_when_close = true;
  auto builder = assemble(settings, 0, app.services());
  // Switched back after assemble. A handler that looked at the fixture's settings instead of its
  // copy would now let the window close and hide nothing.
  settings.hide_when_close = false;
  auto& main = app.add_window("main");
  EXPECT_EQ(builder.on_window_event(app, main, shell::WindowEvent::close_requested),
            shell::Policy::block);
  EXPECT_EQ(app.log, std::vector<std::string>{"main.hide"});
}

TEST_F(PolicyTest, SecondInstanceCallbackFocusesTheMainWindow) {
  auto builder = assemble(settings, 0, app.services());
  app.add_window("main");
  // The second start's arguments and folder leave no trace in the log: the main window only gets
  // the focus.
  builder.on_second_instance(app, {"--x"}, "/tmp");
  EXPECT_EQ(app.log, std::vector<std::string>{"main.set_focus"});
}

TEST_F(PolicyTest, WindowRequestHandlerOwnsTheSettings) {
  settings.exe_title = "Secondary";
  auto builder = assemble(settings, 0, app.services());
  settings.exe_title = "changed";
  const auto requested = builder.on_window_request(app, {.user_gesture = true});
  ASSERT_EQ(requested.kind, shell::WindowAnswer::Kind::window);
  EXPECT_EQ(requested.settings.title, "Secondary");
}

TEST_F(PolicyTest, ExitHandlerSavesOnlyWithSavePosition) {
  // add_window itself logs nothing, so the empty log below means that on_exit neither recorded nor
  // saved.
  app.add_window("main");
  assemble(settings, 0, app.services()).on_exit(app);
  EXPECT_TRUE(app.log.empty());

  settings.save_position = true;
  // Assembled anew, because the first builder was made from the settings as they were before the
  // change.
  assemble(settings, 0, app.services()).on_exit(app);
  EXPECT_EQ(app.log,
            (std::vector<std::string>{
                "record_window_state main size|position|maximized|visible|decorations|fullscreen",
                "save_window_state"}));
}

// ---- A whole run on the fake backend --------------------------------------------------

// The fake runs the builder as a backend would: window creation and destruction reach the
// window-event handler, page requests for a window reach the window-request handler.
TEST_F(PolicyTest, ARunFromSetUpToTheLastWindow) {
  settings.save_position = true;
  const auto builder = assemble(settings, 0, app.services());
  // From here on the fake can reach the builder's handlers, so the window requests and removals
  // below go through them. It is set before on_setup, so that the creation of main is covered too.
  app.builder = &builder;

  captured_after([&] { ASSERT_TRUE(builder.on_setup(app)); });
  EXPECT_EQ(app.log,
            (std::vector<std::string>{
                "set_default_icon default", "create_window main",
                // The store's own restore of a new window, then the set-up's size and position.
                "saved_window main", "saved_window main", "main.show",
                R"(main.eval window.location.replace("https://example.com/");)"}));
  EXPECT_TRUE(app.fake_window("main")->visible);

  app.log.clear();
  fake_shell::FakeWindow* secondary = app.request_window();
  ASSERT_NE(secondary, nullptr);
  EXPECT_EQ(secondary->label(), "new-window");
  EXPECT_TRUE(secondary->visible);
  EXPECT_EQ(app.log,
            (std::vector<std::string>{"create_window new-window", "saved_window new-window"}));

  // While the secondary window is open, the page gets a plain popup.
  app.log.clear();
  // A null answer means that no window was opened. Nothing may reach the log either; the refusal
  // shows only as one printed line.
  fake_shell::FakeWindow* again = nullptr;
  const auto out = lines_of(captured_after([&] { again = app.request_window(); }));
  EXPECT_EQ(again, nullptr);
  EXPECT_TRUE(app.log.empty());
  EXPECT_EQ(out, std::vector<std::string>{"window new-window not opened: a window labelled "
                                          "`new-window` already exists"});

  // The main window closes; the secondary one keeps the run going until it goes too.
  app.log.clear();
  auto& main = *app.fake_window("main");
  EXPECT_EQ(builder.on_window_event(app, main, shell::WindowEvent::close_requested),
            shell::Policy::allow);
  app.remove_window("main");
  // exit_code stays unset as long as a window is left; the removal of the last one sets it to 0.
  EXPECT_FALSE(app.exit_code);
  app.fake_window("new-window")->visible = false;
  app.remove_window("new-window");
  EXPECT_EQ(app.exit_code, 0);
  // Comes after the exit, as in a real run. With no window left to record, it adds only the last
  // save.
  builder.on_exit(app);
  EXPECT_EQ(app.log,
            (std::vector<std::string>{
                "record_window_state main size|position",
                "record_window_state new-window size|position", "save_window_state",
                "record_window_state main size|position|maximized|visible|decorations|fullscreen",
                "exit 0", "save_window_state"}));
}

}  // namespace
}  // namespace quillbox
