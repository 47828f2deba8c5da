/*
 * Checks the window, tray, shortcut and exit policy against a fake application that logs shell
 * operations instead of performing them. A typical test builds the fake, puts windows into a
 * chosen state, calls one policy function or raises one event, then compares the log, the captured
 * output and the exit code with a table row. Logs are compared whole, so both a missing and an
 * extra operation fail, and so does a changed order. State is set straight on the fake windows,
 * which keeps the set-up out of the log. Tests of the end of a run go through the handlers made by
 * assemble, which the fake reaches through its builder pointer.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "policy/policy.hpp"
#include "policy/internal.hpp"
#include "fixture.hpp"

namespace quillbox {
namespace {

using shell::MouseButton;
using shell::Policy;
using shell::ShortcutState;
using shell::TrayIconEvent;
using shell::WindowEvent;
using testing_support::captured_after;
using testing_support::captured_errors_after;
using testing_support::lines_of;
using testing_support::neutral_settings;
using testing_support::TempDir;

// ---- Tray -----------------------------------------------------------------------------

TEST(Tray, CreatedOnlyWhenAWindowCanHide) {
  struct Case {
    std::string name;
    Settings settings;
    bool tray;
    // Read as labels[0] and labels[1] only once a tray is known to exist, so the row without a
    // tray may leave it empty.
    std::vector<std::string> labels;
  };
  // Either hide flag alone is enough for a tray. The last row sets two unrelated flags to show
  // that they don't bring one, and the Chinese row differs from the others only in its labels.
  const std::vector<Case> cases = {
      {"HideWhenClose", Settings{.hide_when_close = true}, true, {"Show", "Quit"}},
      {"HideWhenMinimize", Settings{.hide_when_minimize = true}, true, {"Show", "Quit"}},
      {"Chinese",
       Settings{.chinese = true, .hide_when_minimize = true, .hide_when_close = true},
       true,
       {"显示", "退出"}},
      {"NeitherHides", Settings{.quit_tip = true, .save_position = true}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_shell::FakeApplication app;
    // Success is expected on the NeitherHides row too: having no need for a tray is not an error,
    // and the caller tells the two apart by whether app.tray holds a value.
    ASSERT_TRUE(detail::create_tray(app, c.settings, "/nonexistent/icon.png", app.default_icon()));
    ASSERT_EQ(app.tray.has_value(), c.tray);
    // The checks after this block dereference app.tray and index the labels, neither of which
    // exists for this row, so the loop must move on here. The empty log shows that the shell was
    // not even asked.
    if (!c.tray) {
      EXPECT_TRUE(app.log.empty());
      continue;
    }
    // The ids stay "show" and "quit" in both languages and only the labels are translated. The
    // click handler matches on the ids, so they must not follow the language.
    const std::vector<shell::MenuItem> menu = {{"show", c.labels[0], true},
                                               {"quit", c.labels[1], true}};
    EXPECT_EQ(app.tray->menu, menu);
    EXPECT_FALSE(app.tray->menu_on_left_click);
    EXPECT_EQ(app.tray->tooltip, "");
    // The path given above names no file, so the default icon has to be the one used.
    EXPECT_EQ(app.tray->icon, app.default_icon());
    EXPECT_TRUE(app.tray->on_menu && app.tray->on_icon);
  }
}

TEST(Tray, IconFromTheFileElseTheDefault) {
  struct Case {
    std::string name;
    bool file_present;
    bool decodes;
    bool png_icon;
    // Lines on standard output. A missing file is silent, while a file that is there but can't be
    // decoded is reported once.
    std::size_t printed_lines;
  };
  const std::vector<Case> cases = {
      {"NoFile", false, true, false, 0},
      {"Decodable", true, true, true, 0},
      {"Undecodable", true, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "resources/icon.png";
    // The file only has to exist. Whether decoding succeeds is decided by app.png, which the fake
    // gives as the result.
    if (c.file_present) dir.write("resources/icon.png");
    fake_shell::FakeApplication app;
    if (!c.decodes) app.png = std::unexpected("bad PNG");
    // A failed ASSERT inside the lambda returns from the lambda only, not from the test. The
    // separate ASSERT on app.tray below is therefore needed before the icon is dereferenced.
    const auto out = lines_of(captured_after([&] {
      ASSERT_TRUE(
          detail::create_tray(app, Settings{.hide_when_close = true}, file, app.default_icon()));
    }));
    ASSERT_TRUE(app.tray);
    // app.png holds an error on the Undecodable row and must not be dereferenced there. The
    // conditional reads it only when png_icon is true, which is the row where it still holds an
    // icon.
    EXPECT_EQ(*app.tray->icon, c.png_icon ? *app.png : app.default_icon());
    // The decoder is reached only for a file that exists: no request for NoFile, one for each of
    // the other rows, even when the decoding then fails.
    EXPECT_EQ(app.png_requests.size(), c.file_present ? 1u : 0u);
    EXPECT_EQ(out.size(), c.printed_lines);
  }
}

// A launcher starts the application from any folder: the tray icon is the one beside the
// executable, never one in the working directory.
TEST(Tray, IconIsReadBesideTheExecutableNotInTheWorkingDirectory) {
  // Both folders hold an icon under the same relative path. A lookup in the working directory
  // would therefore also find a file, and only the requested path gives it away.
  TempDir exe_dir, elsewhere;
  exe_dir.write("resources/icon.png");
  elsewhere.write("resources/icon.png");
  // The working directory belongs to the whole process. It is put back before the first ASSERT, so
  // a failed check can't leave later tests running in the temporary folder.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  fake_shell::FakeApplication app;
  shell::Result<> done;
  captured_after([&] {
    // The folder of the executable comes in through the callback, so the test can name its own.
    // hide_when_minimize matters as well: without a hide flag no tray is created and only one icon
    // request would remain.
    done = detail::run_setup(
        app,
        SetupContext{Settings{.target_url = "https://example.com/", .hide_when_minimize = true}, 0,
                     app.services()},
        [&] { return std::expected<std::filesystem::path, std::string>(exe_dir.path()); });
  });
  std::filesystem::current_path(previous);
  ASSERT_TRUE(done) << done.error();
  // The count-and-value constructor, giving the same path twice.
  const std::vector<std::filesystem::path> beside(2, exe_dir.path() / "resources" / "icon.png");
  EXPECT_EQ(app.png_requests, beside);  // the tray's, then the window's
  EXPECT_EQ(*app.tray->icon, *app.png);
}

// A hide flag must be set here, or create_tray would succeed without calling the shell and the
// prepared failure would never be met. The shell's text has to come back unchanged.
TEST(Tray, FailureIsReturned) {
  fake_shell::FakeApplication app;
  app.fail("create_tray", "no tray facility");
  auto created = detail::create_tray(app, Settings{.hide_when_close = true}, "/nonexistent",
                                     app.default_icon());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "no tray facility");
}

// Rows fill this by position, so the order of the fields must not change. For example {true,
// false, true} is a window that exists, is hidden and is minimised, {false} is no main window at
// all, and {} is a plain visible one.
struct MainState {
  bool exists = true;
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
};

// Writes the fields directly rather than through shell calls, so nothing is logged and a test may
// compare the log without clearing it first. With exists false the other fields have no effect.
void prepare_main(fake_shell::FakeApplication& app, const MainState& state) {
  if (!state.exists) return;
  auto& main = app.add_window("main");
  main.visible = state.visible;
  main.minimized = state.minimized;
  main.maximized = state.maximized;
  main.fullscreen = state.fullscreen;
}

TEST(Tray, MenuEvents) {
  struct Case {
    std::string id;
    MainState main;
    std::vector<std::string> log;
    std::vector<std::string> lines;
  };
  // The rows for "show" cover a minimised window, one that is not, and none. Unminimising is asked
  // for only after is_minimized says so, and without a main window the click does nothing and
  // prints nothing. Ids match exactly, so "Quit" is unknown. An unknown id is printed quoted with
  // inner quotes escaped: a"b comes out as "a\"b", where the raw string's backslash is really in
  // the output.
  const std::vector<Case> cases = {
      {"quit", {}, {"exit 0"}, {"quit menu item was clicked"}},
      {"show",
       {true, false, true},
       {"main.show", "main.is_minimized", "main.unminimize", "main.set_focus"},
       {}},
      {"show", {true, true, false}, {"main.show", "main.is_minimized", "main.set_focus"}, {}},
      {"show", {false}, {}, {}},
      {"Quit", {}, {}, {R"(menu item "Quit" not handled)"}},
      {"", {}, {}, {R"(menu item "" not handled)"}},
      {"a\"b", {}, {}, {R"(menu item "a\"b" not handled)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    fake_shell::FakeApplication app;
    prepare_main(app, c.main);
    ASSERT_TRUE(detail::create_tray(app, Settings{.hide_when_close = true}, "/nonexistent",
                                    app.default_icon()));
    // Drops whatever creating the tray logged, leaving only the operations of the click.
    app.log.clear();
    const auto out = lines_of(captured_after([&] { app.click_menu(c.id); }));
    EXPECT_EQ(app.log, c.log);
    EXPECT_EQ(out, c.lines);
    // Written as an optional so that "no exit was asked for" differs from "exit with code 0".
    EXPECT_EQ(app.exit_code, c.id == "quit" ? std::optional<int>(0) : std::nullopt);
    // fake_window is dereferenced just below, so rows without a main window must be kept out.
    if (c.id == "show" && c.main.exists) {
      const auto* main = app.fake_window("main");
      EXPECT_TRUE(main->visible && !main->minimized && main->focused);
    }
  }
}

// quit_tip guards the closing of a window, not the tray's quit item: the click exits with code 0
// at once and opens no dialog.
TEST(Tray, QuitAsksNothingEvenWithQuitTip) {
  fake_shell::FakeApplication app;
  prepare_main(app, {});
  ASSERT_TRUE(detail::create_tray(app, Settings{.quit_tip = true, .hide_when_close = true},
                                  "/nonexistent", app.default_icon()));
  captured_after([&] { app.click_menu("quit"); });
  EXPECT_TRUE(app.dialogs.empty());
  EXPECT_EQ(app.exit_code, 0);
}

TEST(Tray, OnlyALeftDoubleClickBringsTheWindowForward) {
  using Kind = TrayIconEvent::Kind;
  // The full sequence for a hidden and minimised window. Showing it comes first and focusing it
  // last.
  const std::vector<std::string> forward = {"main.show", "main.is_minimized", "main.unminimize",
                                            "main.set_focus"};
  // Walks 5 kinds, 3 buttons, 2 pressed states and 2 main-window states, 60 combinations in all.
  // Only 2 of them act: a left double click with a main window present, once for each value of
  // pressed, which therefore plays no part.
  for (auto kind : {Kind::click, Kind::double_click, Kind::enter, Kind::move, Kind::leave}) {
    for (auto button : {MouseButton::left, MouseButton::right, MouseButton::middle}) {
      for (bool pressed : {true, false}) {
        for (bool main_exists : {true, false}) {
          SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + "/" +
                       std::to_string(static_cast<int>(button)) + "/" + std::to_string(pressed) +
                       "/" + std::to_string(main_exists));
          fake_shell::FakeApplication app;
          // Hidden and minimised on purpose, so that all four operations are needed to bring the
          // window forward and a skipped one shows in the log.
          prepare_main(app, {main_exists, false, true});
          handle_tray_icon_event(app, TrayIconEvent{kind, button, pressed});
          const bool acts =
              kind == Kind::double_click && button == MouseButton::left && main_exists;
          EXPECT_EQ(app.log, acts ? forward : std::vector<std::string>{});
        }
      }
    }
  }
}

// ---- Window events: close, minimise, move, creation -----------------------------------

struct WindowEventCase {
  // The rows below fill these fields by position, so a new field belongs at the end with a
  // default. Most rows stop after log and so expect no printed line.
  std::string name;
  Settings settings;
  std::string window = "main";  // the window reporting the event
  WindowEvent event = WindowEvent::close_requested;
  // State of the main window, whichever window reports the event. When window names another one,
  // that one is added with the fake's defaults.
  MainState main;
  // False stands for a desktop that shows no tray icon. A hidden window could not be brought back
  // from there, so the hide flags must then not hide anything.
  bool tray_shown = true;
  Policy policy;
  std::vector<std::string> log;
  std::size_t printed_lines = 0;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in its
// messages instead of a dump of the object's bytes.
void PrintTo(const WindowEventCase& c, std::ostream* out) {
  *out << c.name;
}

// One fixture for three suites: closing, minimising and window state share the test body and
// differ only in their rows.
class WindowEvents : public ::testing::TestWithParam<WindowEventCase> {};

TEST_P(WindowEvents, FollowTheWindowPolicy) {
  const auto& c = GetParam();
  fake_shell::FakeApplication app;
  app.tray_shown = c.tray_shown;
  prepare_main(app, c.main);
  // prepare_main has already dealt with "main", and adding it here as well would create it twice
  // or bring back a window the row says is absent.
  if (c.window != "main") app.add_window(c.window);

  Policy policy{};
  const auto out = lines_of(captured_after([&] {
    // The looked-up window is dereferenced, so the reporting window must exist. Rows without a
    // main window therefore report from "new-window".
    policy = handle_window_event(c.settings, app, app.services(), *app.window(c.window), c.event);
  }));
  EXPECT_EQ(policy, c.policy);
  EXPECT_EQ(app.log, c.log);
  EXPECT_EQ(out.size(), c.printed_lines);
  // Handling an event never exits by itself in these rows, not even when the close is allowed. The
  // exit comes later, from a confirmed dialog or from the last window's destruction.
  EXPECT_FALSE(app.exit_code.has_value());
}

// Ends with the separator because the owner's label comes last: a row appends "main" or
// "new-window" to get the full log entry.
const std::string dialog_en = "show_message info|TIP|Are you sure you want to quit?|OK|Cancel|";
// The wider set of properties, recorded for a window that is really closing and for every window
// at exit. The save made on a close request covers size and position only.
const std::string all_state = "size|position|maximized|visible|decorations|fullscreen";

// With hide_when_close and a tray shown, the window is hidden, the close is blocked and nothing
// else runs. Otherwise the order is clear, save, ask: browsing data is cleared on the main window
// whichever window closes, every open window is recorded before one write, and quit_tip then opens
// a dialog and blocks. Only when nothing blocks and save_position is set does the closing window
// get its last record with all properties. With hide_when_close but no tray shown, one line is
// printed and the close goes on as if the flag were off.
INSTANTIATE_TEST_SUITE_P(
    Close, WindowEvents,
    ::testing::Values(
        WindowEventCase{"CloseWithNothingSet",
                        Settings{},
                        "main",
                        WindowEvent::close_requested,
                        {},
                        true,
                        Policy::allow,
                        {}},
        WindowEventCase{"HideWhenCloseStopsEverythingElse",
                        Settings{.quit_tip = true,
                                 .quit_clear = true,
                                 .hide_when_close = true,
                                 .save_position = true},
                        "main",
                        WindowEvent::close_requested,
                        {},
                        true,
                        Policy::block,
                        {"main.hide"}},
        WindowEventCase{"HideWhenCloseHidesASecondaryWindow",
                        Settings{.hide_when_close = true},
                        "new-window",
                        WindowEvent::close_requested,
                        {},
                        true,
                        Policy::block,
                        {"new-window.hide"}},
        WindowEventCase{"NoTrayHostClosesInstead",
                        Settings{.quit_clear = true, .hide_when_close = true},
                        "main",
                        WindowEvent::close_requested,
                        {},
                        false,
                        Policy::allow,
                        {"main.clear_browsing_data"},
                        1},
        WindowEventCase{"ClearSaveThenAsk",
                        Settings{.quit_tip = true, .quit_clear = true, .save_position = true},
                        "main",
                        WindowEvent::close_requested,
                        {},
                        true,
                        Policy::block,
                        {"main.clear_browsing_data", "record_window_state main size|position",
                         "save_window_state", dialog_en + "main"}},
        // The window goes: the store also keeps every property it has as it closes.
        WindowEventCase{"ClearAndSaveWithoutQuitTipLetTheCloseGoOn",
                        Settings{.quit_clear = true, .save_position = true},
                        "main",
                        WindowEvent::close_requested,
                        {},
                        true,
                        Policy::allow,
                        {"main.clear_browsing_data", "record_window_state main size|position",
                         "save_window_state", "record_window_state main " + all_state}},
        WindowEventCase{"SaveCoversEveryOpenWindowAndRecordsTheClosingOne",
                        Settings{.save_position = true},
                        "new-window",
                        WindowEvent::close_requested,
                        {},
                        true,
                        Policy::allow,
                        {"record_window_state main size|position",
                         "record_window_state new-window size|position", "save_window_state",
                         "record_window_state new-window " + all_state}},
        WindowEventCase{"NoTrayHostRecordsTheClosingWindow",
                        Settings{.hide_when_close = true, .save_position = true},
                        "main",
                        WindowEvent::close_requested,
                        {},
                        false,
                        Policy::allow,
                        {"record_window_state main size|position", "save_window_state",
                         "record_window_state main " + all_state},
                        1},
        WindowEventCase{"SecondaryWindowClearsTheMainWindowAndAsks",
                        Settings{.quit_tip = true, .quit_clear = true},
                        "new-window",
                        WindowEvent::close_requested,
                        {},
                        true,
                        Policy::block,
                        {"main.clear_browsing_data", dialog_en + "new-window"}},
        WindowEventCase{"NoMainWindowSkipsClearing",
                        Settings{.quit_tip = true, .quit_clear = true},
                        "new-window",
                        WindowEvent::close_requested,
                        {false},
                        true,
                        Policy::block,
                        {dialog_en + "new-window"}},
        WindowEventCase{"ChineseDialog",
                        Settings{.chinese = true, .quit_tip = true},
                        "main",
                        WindowEvent::close_requested,
                        {},
                        true,
                        Policy::block,
                        {"show_message info|提示|确定要退出吗?|确认|取消|main"}}),
    [](const auto& info) { return info.param.name; });

// The question is always put to the main window, but the window that gets hidden is the one
// reporting the resize: with main minimised, a resize of "new-window" hides "new-window". The flag
// is checked before the query, so without it the log stays empty. The tray is checked after it, so
// without a tray the log has the query alone, and one line is printed. No row blocks the event,
// since a resize has already happened.
INSTANTIATE_TEST_SUITE_P(
    Minimise, WindowEvents,
    ::testing::Values(WindowEventCase{"MinimisedMainIsHidden",
                                      Settings{.hide_when_minimize = true},
                                      "main",
                                      WindowEvent::resized,
                                      {true, true, true},
                                      true,
                                      Policy::allow,
                                      {"main.is_minimized", "main.hide"}},
                      WindowEventCase{"ResizeOfAVisibleMainHidesNothing",
                                      Settings{.hide_when_minimize = true},
                                      "main",
                                      WindowEvent::resized,
                                      {true, true, false},
                                      true,
                                      Policy::allow,
                                      {"main.is_minimized"}},
                      WindowEventCase{"ResizeOfAnotherWindowWhileMainIsMinimised",
                                      Settings{.hide_when_minimize = true},
                                      "new-window",
                                      WindowEvent::resized,
                                      {true, true, true},
                                      true,
                                      Policy::allow,
                                      {"main.is_minimized", "new-window.hide"}},
                      WindowEventCase{"ResizeWithoutHideWhenMinimize",
                                      Settings{},
                                      "main",
                                      WindowEvent::resized,
                                      {true, true, true},
                                      true,
                                      Policy::allow,
                                      {}},
                      WindowEventCase{"ResizeWithoutMainWindow",
                                      Settings{.hide_when_minimize = true},
                                      "new-window",
                                      WindowEvent::resized,
                                      {false},
                                      true,
                                      Policy::allow,
                                      {}},
                      WindowEventCase{"NoTrayHostKeepsTheMinimisedWindow",
                                      Settings{.hide_when_minimize = true},
                                      "main",
                                      WindowEvent::resized,
                                      {true, true, true},
                                      false,
                                      Policy::allow,
                                      {"main.is_minimized"},
                                      1},
                      WindowEventCase{"OtherEventsAreIgnored",
                                      Settings{.hide_when_minimize = true, .hide_when_close = true},
                                      "main",
                                      WindowEvent::focus_changed,
                                      {true, true, true},
                                      true,
                                      Policy::allow,
                                      {}}),
    [](const auto& info) { return info.param.name; });

// Creation looks up the saved state of whichever window is created, a hidden one included. A move
// is recorded only for a window in its normal state: hidden {true, false}, minimised {true, true,
// true}, maximised {true, true, false, true} and full-screen {true, true, false, false, true}
// windows are left out, because their position is not the one to return to. Without save_position
// neither event touches the store.
INSTANTIATE_TEST_SUITE_P(
    WindowState, WindowEvents,
    ::testing::Values(WindowEventCase{"CreatedRestoresAllButVisibility",
                                      Settings{.save_position = true},
                                      "main",
                                      WindowEvent::created,
                                      {true, false},
                                      true,
                                      Policy::allow,
                                      {"saved_window main"}},
                      WindowEventCase{"CreatedSecondaryWindowIsRestoredToo",
                                      Settings{.save_position = true},
                                      "new-window",
                                      WindowEvent::created,
                                      {},
                                      true,
                                      Policy::allow,
                                      {"saved_window new-window"}},
                      WindowEventCase{"CreatedWithoutSavePosition",
                                      Settings{.hide_when_minimize = true, .hide_when_close = true},
                                      "main",
                                      WindowEvent::created,
                                      {},
                                      true,
                                      Policy::allow,
                                      {}},
                      WindowEventCase{"MoveOfANormalWindowIsRecorded",
                                      Settings{.save_position = true},
                                      "main",
                                      WindowEvent::moved,
                                      {},
                                      true,
                                      Policy::allow,
                                      {"record_window_move main 0,0"}},
                      WindowEventCase{"MoveOfAHiddenWindow",
                                      Settings{.save_position = true},
                                      "main",
                                      WindowEvent::moved,
                                      {true, false},
                                      true,
                                      Policy::allow,
                                      {}},
                      WindowEventCase{"MoveOfAMinimisedWindow",
                                      Settings{.save_position = true},
                                      "main",
                                      WindowEvent::moved,
                                      {true, true, true},
                                      true,
                                      Policy::allow,
                                      {}},
                      WindowEventCase{"MoveOfAMaximisedWindow",
                                      Settings{.save_position = true},
                                      "main",
                                      WindowEvent::moved,
                                      {true, true, false, true},
                                      true,
                                      Policy::allow,
                                      {}},
                      WindowEventCase{"MoveOfAFullScreenWindow",
                                      Settings{.save_position = true},
                                      "main",
                                      WindowEvent::moved,
                                      {true, true, false, false, true},
                                      true,
                                      Policy::allow,
                                      {}},
                      WindowEventCase{"MoveWithoutSavePosition",
                                      Settings{.hide_when_minimize = true, .hide_when_close = true},
                                      "main",
                                      WindowEvent::moved,
                                      {},
                                      true,
                                      Policy::allow,
                                      {}}),
    [](const auto& info) { return info.param.name; });

TEST(WindowEvents, StoreFailuresOnCloseAreReportedAndTheCloseGoesOn) {
  struct Case {
    // Name of the store operation that is made to fail; it also labels the trace.
    std::string failing;
    std::vector<std::string> log;
  };
  // The failing operation is still logged, since it was attempted. The dialog after it shows that
  // the rest of the close sequence runs all the same.
  const std::vector<Case> cases = {
      {"save_window_state",
       {"record_window_state main size|position", "save_window_state", dialog_en + "main"}},
      // The file is not written with a window missing from it.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    fake_shell::FakeApplication app;
    app.fail(c.failing, "disk full");
    auto& main = app.add_window("main");
    Policy policy{};
    const auto out = lines_of(captured_after([&] {
      // quit_tip is on so that there is a step after the save. The block expected below comes from
      // the question to the user, not from the failed write.
      policy = handle_window_event(Settings{.quit_tip = true, .save_position = true}, app,
                                   app.services(), main, WindowEvent::close_requested);
    }));
    EXPECT_EQ(policy, Policy::block);
    EXPECT_EQ(app.log, c.log);
    // The reason given by the store is appended to the message. This one goes to standard output,
    // unlike the failures at creation and at exit, which go to standard error.
    EXPECT_EQ(out, std::vector<std::string>{"cannot save the window size and position: disk full"});
  }
}

// A missing store must not keep the window from being created: the event is allowed and the user
// sees a single warning naming the window.
TEST(WindowEvents, RestoreWithoutAStoreIsAWarning) {
  fake_shell::FakeApplication app;
  auto& main = app.add_window("main");
  Policy policy{};
  const auto errors = captured_errors_after([&] {
    // Passing false leaves the window-state store out of the services.
    policy = handle_window_event(Settings{.save_position = true}, app, app.services(false), main,
                                 WindowEvent::created);
  });
  EXPECT_EQ(policy, Policy::allow);
  EXPECT_EQ(errors,
            "quillbox: window state of main not restored: the window-state extension is not "
            "attached\n");
}

// exit_code is what the application should hold after the answer has been processed; nullopt means
// that it keeps running.
struct AnswerCase {
  bool ok;
  std::optional<int> exit_code;
};

TEST(WindowEvents, ConfirmationAnswerEndsTheApplicationOnlyOnOk) {
  for (const auto& c : {AnswerCase{true, 0}, AnswerCase{false, std::nullopt}}) {
    SCOPED_TRACE(c.ok);
    fake_shell::FakeApplication app;
    // Posted tasks now wait for run_posted. That opens a gap between the answer and the exit in
    // which the test can look; with the default the two would happen together.
    app.run_posts_at_once = false;
    auto& main = app.add_window("main");
    handle_window_event(Settings{.quit_tip = true}, app, app.services(), main,
                        WindowEvent::close_requested);
    ASSERT_EQ(app.dialogs.size(), 1u);
    // The dialog belongs to the window that asked to close, compared by address and not by label.
    EXPECT_EQ(app.dialogs[0].dialog.owner, &main);

    // Joined before anything is read, so the thread's writes to the fake are complete and visible
    // to the checks that follow.
    std::thread answer([&] { app.answer_dialog(0, c.ok); });  // as a worker thread would
    answer.join();
    EXPECT_FALSE(app.exit_code.has_value()) << "the exit must go through the UI thread";
    // Runs the queued work on this thread, which plays the UI thread. Only now may OK have set
    // exit code 0; Cancel must still leave it unset.
    app.run_posted();
    EXPECT_EQ(app.exit_code, c.exit_code);
    // Holds for both answers: OK ends the application as a whole rather than closing this window,
    // and Cancel leaves everything as it was.
    EXPECT_NE(app.window("main"), nullptr);
  }
}

// A second request is not merged with a question still open. Dialogs are numbered in the order
// they were opened, and each keeps its own answer: refusing the first does not exit, and accepting
// the second still does.
TEST(WindowEvents, EveryCloseRequestOpensItsOwnDialog) {
  fake_shell::FakeApplication app;
  auto& main = app.add_window("main");
  const Settings settings{.quit_tip = true};
  handle_window_event(settings, app, app.services(), main, WindowEvent::close_requested);
  handle_window_event(settings, app, app.services(), main, WindowEvent::close_requested);
  ASSERT_EQ(app.dialogs.size(), 2u);
  app.answer_dialog(0, false);
  EXPECT_FALSE(app.exit_code);
  app.answer_dialog(1, true);
  EXPECT_EQ(app.exit_code, 0);
}

// ---- The end of the run ---------------------------------------------------------------

TEST(LastWindow, ItsDestructionEndsTheRun) {
  // Windows in open are all added first, then those in removed are destroyed one after another.
  struct Case {
    std::string name;
    std::vector<std::string> open;     // windows before; "new-window" is hidden
    std::vector<std::string> removed;  // in this order
    std::optional<int> exit_code;
  };
  const std::vector<Case> cases = {
      {"OnlyWindow", {"main"}, {"main"}, 0},
      {"HiddenWindowLeft", {"main", "new-window"}, {"main"}, std::nullopt},
      {"MainWindowLeft", {"main", "new-window"}, {"new-window"}, std::nullopt},
      {"BothInTurn", {"main", "new-window"}, {"main", "new-window"}, 0},
      {"SecondaryAlone", {"new-window"}, {"new-window"}, 0},
  };
  // Run with two sets of settings because the close options must make no difference here: once a
  // window is destroyed there is nothing left to ask or hide.
  for (const auto& settings : {Settings{}, Settings{.quit_tip = true, .hide_when_close = true}}) {
    // The fake keeps only a pointer to this builder, so it must outlive every app made in the
    // inner loop.
    const auto builder = assemble(settings, 0, shell::Services{});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (settings.quit_tip ? " with quitTip and hideWhenClose" : ""));
      fake_shell::FakeApplication app;
      app.builder = &builder;
      // Only "main" is visible. HiddenWindowLeft depends on that: a hidden window still counts as
      // open, so the run goes on.
      for (const auto& label : c.open) app.add_window(label).visible = label == "main";
      for (const auto& label : c.removed) app.remove_window(label);
      EXPECT_EQ(app.exit_code, c.exit_code);
      // The exit must be asked for once, not once per window. BothInTurn removes two windows and
      // still expects a single "exit 0", from the second removal.
      EXPECT_EQ(std::ranges::count(app.log, "exit 0"), c.exit_code ? 1 : 0);
    }
  }
}

TEST(OnExit, SavesEveryWindowOnlyWithSavePosition) {
  struct Case {
    std::string name;
    Settings settings;
    // An empty name means that no failure is prepared.
    std::string failing;  // operation of the store that fails, if any
    std::vector<std::string> log;
    std::string errors;
  };
  // At exit each window is recorded with all its properties before the one write. WriteFails has
  // the same log as the successful row, because the write is attempted, and differs only in the
  // warning.
  const std::vector<Case> cases = {
      {"SavePosition",
       Settings{.save_position = true},
       "",
       {"record_window_state main " + all_state, "record_window_state new-window " + all_state,
        "save_window_state"},
       ""},
      {"WithoutSavePosition", Settings{.quit_tip = true, .hide_when_close = true}, "", {}, ""},
      {"WriteFails",
       Settings{.save_position = true},
       "save_window_state",
       {"record_window_state main " + all_state, "record_window_state new-window " + all_state,
        "save_window_state"},
       "quillbox: window state not saved: disk full\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_shell::FakeApplication app;
    if (!c.failing.empty()) app.fail(c.failing, "disk full");
    app.add_window("main");
    // Hidden, to show that saving at exit is not limited to the windows on screen.
    app.add_window("new-window").visible = false;
    std::string out;
    // The inner capture takes standard output and the outer one standard error, so the warning can
    // be checked while standard output is shown to stay empty.
    const auto errors = captured_errors_after(
        [&] { out = captured_after([&] { on_exit(c.settings, app, app.services()); }); });
    EXPECT_EQ(app.log, c.log);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(out, "");
  }
}

// The quit confirmation's OK ends the loop; the backend then runs the exit handler.
TEST(OnExit, AConfirmedQuitSavesTheStateOfEveryWindow) {
  fake_shell::FakeApplication app;
  // One set of handlers serves the whole sequence, as in a real run: the close request, the
  // confirmed dialog and the exit.
  const auto builder =
      assemble(Settings{.quit_tip = true, .save_position = true}, 0, app.services());
  app.builder = &builder;
  auto& main = app.add_window("main");
  // The close is blocked while the question is open, so the window still exists when the exit
  // handler records it.
  EXPECT_EQ(builder.on_window_event(app, main, WindowEvent::close_requested), Policy::block);
  app.answer_dialog(0, true);
  ASSERT_EQ(app.exit_code, 0);
  // Called by hand, because the fake only notes the exit code and does not run this handler
  // itself.
  builder.on_exit(app);
  // The state is written twice: size and position before the question, in case the answer never
  // comes, and every property after "exit 0".
  EXPECT_EQ(app.log,
            (std::vector<std::string>{
                "record_window_state main size|position", "save_window_state", dialog_en + "main",
                "exit 0", "record_window_state main " + all_state, "save_window_state"}));
}

// ---- Full-screen keys -----------------------------------------------------------------

TEST(FullscreenKeys, RegistrationLines) {
  // The order counts as well: F11 is announced before Escape.
  EXPECT_EQ(lines_of(captured_after([] { register_fullscreen_keys(); })),
            (std::vector<std::string>{"F11 shortcut registered successfully",
                                      "Escape shortcut registered successfully"}));
}

// fullscreen is the state before the key and fullscreen_after the one expected after it. A release
// is a case of its own, since both halves of a key press reach the handler.
struct KeyCase {
  std::string name;
  shell::Shortcut key;
  ShortcutState state;
  bool fullscreen;
  std::vector<std::string> output;  // printed lines and shell operations, interleaved
  bool fullscreen_after;
  bool handled;  // the page does not get the key
};

// Same purpose as the overload for the window cases, needed again for this type.
void PrintTo(const KeyCase& c, std::ostream* out) {
  *out << c.name;
}

class FullscreenKey : public ::testing::TestWithParam<KeyCase> {};

// The key acts on the window that has the focus: here a secondary window, so that a policy
// that reached for "main" instead shows.
TEST_P(FullscreenKey, PrintsFirstThenActsOnTheFocusedWindow) {
  const auto& c = GetParam();
  fake_shell::FakeApplication app;
  // The height has a fraction so that a value cut to a whole number on its way to set_size shows:
  // the log must read 800x600.5.
  const auto builder = assemble(Settings{.width = 800, .height = 600.5}, 0, app.services());
  app.builder = &builder;
  app.add_window("main");
  auto& focused = app.add_window("new-window");
  focused.fullscreen = c.fullscreen;
  // A size unlike the one in the settings. The size asked for on leaving full screen must come
  // from the settings and not from the window.
  focused.width = focused.height = 10;
  // Makes the fake print its operations among the policy's own lines, which is the only way to
  // check that the text comes before the action. Turned on last, after the windows are set up.
  app.echo = true;
  bool handled = false;
  const auto out =
      lines_of(captured_after([&] { handled = app.press_key(focused, c.key, c.state); }));
  EXPECT_EQ(out, c.output);
  EXPECT_EQ(focused.fullscreen, c.fullscreen_after);
  EXPECT_EQ(handled, c.handled);
  // The main window must stay as it was, whatever the key did to the focused one.
  EXPECT_FALSE(app.fake_window("main")->fullscreen);
}

// The shortcut's own description, expected as the first printed line for F11 and Escape alike, on
// press and on release.
const std::string f11_text = "Shortcut { key: F11, modifiers: none }";
const std::string escape_text = "Shortcut { key: Escape, modifiers: none }";
const shell::Shortcut f11{"F11", shell::Shortcut::none};
const shell::Shortcut escape{"Escape", shell::Shortcut::none};

// A press of F11 toggles full screen and its release only prints; both are kept from the page.
// Escape can leave full screen but never enter it, and it is kept from the page only if the window
// was full screen when asked: EscapePressFullscreen ends windowed yet counts as handled. Leaving
// full screen is always followed by set_size, while entering it is not. Shift with F11 matches
// neither key, so it prints nothing and changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullscreenKey,
    ::testing::Values(KeyCase{"F11PressWindowed",
                              f11,
                              ShortcutState::pressed,
                              false,
                              {f11_text, "F11 PRESS!", "[shell] new-window.is_fullscreen",
                               "[shell] new-window.set_fullscreen true"},
                              true,
                              true},
                      KeyCase{"F11PressFullscreen",
                              f11,
                              ShortcutState::pressed,
                              true,
                              {f11_text, "F11 PRESS!", "[shell] new-window.is_fullscreen",
                               "[shell] new-window.set_fullscreen false",
                               "[shell] new-window.set_size 800x600.5"},
                              false,
                              true},
                      KeyCase{"F11ReleaseWindowed",
                              f11,
                              ShortcutState::released,
                              false,
                              {f11_text, "F11 Released!"},
                              false,
                              true},
                      KeyCase{"F11ReleaseFullscreen",
                              f11,
                              ShortcutState::released,
                              true,
                              {f11_text, "F11 Released!"},
                              true,
                              true},
                      // Escape in a window that is not full screen is the page's (it closes the
                      // page's own pop-ups), after its lines.
                      KeyCase{"EscapePressWindowed",
                              escape,
                              ShortcutState::pressed,
                              false,
                              {escape_text, "ESCAPE PRESS!", "[shell] new-window.is_fullscreen"},
                              false,
                              false},
                      KeyCase{"EscapePressFullscreen",
                              escape,
                              ShortcutState::pressed,
                              true,
                              {escape_text, "ESCAPE PRESS!", "[shell] new-window.is_fullscreen",
                               "[shell] new-window.set_fullscreen false",
                               "[shell] new-window.set_size 800x600.5"},
                              false,
                              true},
                      KeyCase{"EscapeReleaseWindowed",
                              escape,
                              ShortcutState::released,
                              false,
                              {escape_text, "ESCAPE Released!", "[shell] new-window.is_fullscreen"},
                              false,
                              false},
                      KeyCase{"EscapeReleaseFullscreen",
                              escape,
                              ShortcutState::released,
                              true,
                              {escape_text, "ESCAPE Released!", "[shell] new-window.is_fullscreen"},
                              true,
                              true},
                      // Every other key is the page's, silently.
                      KeyCase{"ModifiedF11IsAnotherKey",
                              {"F11", shell::Shortcut::shift},
                              ShortcutState::pressed,
                              true,
                              {},
                              true,
                              false},
                      KeyCase{"OrdinaryKey",
                              {"a", shell::Shortcut::none},
                              ShortcutState::pressed,
                              false,
                              {},
                              false,
                              false}),
    [](const auto& info) { return info.param.name; });

// Modifiers are joined with a bar in a fixed order. Bits without a name are not dropped but added
// in hexadecimal, so shift, super and 0x40 give "shift|super|0x40", and no bits at all give
// "none".
TEST(FullscreenKeys, ShortcutDescription) {
  const std::vector<std::pair<shell::Shortcut, std::string>> cases = {
      {{"F11", shell::Shortcut::none}, "Shortcut { key: F11, modifiers: none }"},
      {{"Escape", shell::Shortcut::control | shell::Shortcut::alt},
       "Shortcut { key: Escape, modifiers: control|alt }"},
      {{"A", shell::Shortcut::shift | shell::Shortcut::super | 0x40},
       "Shortcut { key: A, modifiers: shift|super|0x40 }"},
  };
  for (const auto& [shortcut, text] : cases) EXPECT_EQ(shortcut.describe(), text);
}

// ---- Second start ---------------------------------------------------------------------

TEST(SecondInstance, FocusesTheMainWindowOnly) {
  fake_shell::FakeApplication app;
  // Hidden and minimised, so that any attempt to show or restore the window would change its
  // state. A second start is expected to do neither.
  prepare_main(app, {true, false, true});
  // The arguments and the folder of the second start are passed in but leave no trace in the log
  // or the output.
  const auto out = captured_after([&] { on_second_instance(app, {"a", "b"}, "/somewhere"); });
  EXPECT_EQ(app.log, std::vector<std::string>{"main.set_focus"});
  EXPECT_FALSE(app.fake_window("main")->visible);
  EXPECT_TRUE(app.fake_window("main")->minimized);
  EXPECT_EQ(out, "");
}

TEST(SecondInstance, NoMainWindowIsOneLine) {
  fake_shell::FakeApplication app;
  // Another open window does not stand in for the main one and is not focused in its place.
  app.add_window("new-window");
  const auto out = lines_of(captured_after([&] { on_second_instance(app, {}, ""); }));
  EXPECT_TRUE(app.log.empty());
  // Must stop the test on failure, as out[0] is read next.
  ASSERT_EQ(out.size(), 1u);
  // Looks for part of the message only, so the rest of its wording may change.
  EXPECT_NE(out[0].find("no main window"), std::string::npos);
}

// ---- Diagnostics ----------------------------------------------------------------------

TEST(PrintLine, OneFlushedLine) {
  // Text outside ASCII passes through unchanged, and the newline is added by print_line.
  EXPECT_EQ(captured_after([] { print_line("hello 世界"); }), "hello 世界\n");
  // A newline or carriage return inside the text becomes one space each, so a message can't spread
  // over several lines. The final "\r" is why a space stands before the closing newline.
  EXPECT_EQ(captured_after([] { print_line("two\nlines\r"); }), "two lines \n");
}

TEST(Warn, OneLineOnStandardErrorOnly) {
  // Filled by the inner capture, which watches standard output while the outer one collects
  // standard error.
  std::string out;
  const auto errors =
      captured_errors_after([&] { out = captured_after([] { warn("state lost\nagain"); }); });
  // Line breaks are turned into spaces here too, and the prefix tells the program's warnings from
  // other text on standard error.
  EXPECT_EQ(errors, "quillbox: state lost again\n");
  EXPECT_EQ(out, "");
}

#ifndef _WIN32
// POSIX pipes and SIGPIPE: how a launcher's closed standard output looks on Linux.
TEST(PrintLine, ClosedOrBrokenStandardOutputIsNotFatal) {
  // By default a write to a pipe without a reader raises SIGPIPE and ends the process. Ignored,
  // the same write just fails with an error, which is the case to be tested.
  std::signal(SIGPIPE, SIG_IGN);  // as the runtime does
  // Text still buffered must go out before the descriptor changes, or it would be lost with the
  // closed one.
  std::cout.flush();
  // Keeps a second descriptor for the real standard output, the only way back to it once
  // STDOUT_FILENO is closed.
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);

  ::close(STDOUT_FILENO);
  // The write fails because the descriptor is closed. Error flags on std::cout are sticky and
  // would silence all later output, so print_line has to leave the stream in a good state.
  print_line("lost while closed");
  EXPECT_TRUE(std::cout.good());

  // With standard output closed, pipe may hand out its number for the read end. Closing that end
  // first frees the number again, and dup2 then puts the write end there.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[0]);
  ::dup2(pipe_ends[1], STDOUT_FILENO);
  ::close(pipe_ends[1]);
  // The read end is already closed, so this write meets a pipe nobody reads, a different failure
  // from the closed descriptor above.
  print_line("lost in a broken pipe");
  EXPECT_TRUE(std::cout.good());

  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // With the real descriptor back in place, output works again. The exact match also shows that
  // neither lost line was left in the buffer to come out late.
  EXPECT_EQ(captured_after([] { print_line("back"); }), "back\n");
}
#endif

}  // namespace
}  // namespace quillbox
