// What the policy does with each window event (close, minimise, move, creation) and at the end
// of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "policy/internal.hpp"
#include "policy/policy.hpp"

namespace quillbox {
namespace {

using shell::Policy;
using shell::WindowEvent;
using testing_support::captured_after;
using testing_support::captured_errors_after;
using testing_support::lines_of;
using testing_support::MainState;
using testing_support::prepare_main;

// ---- Window events: close, minimise, move, creation -----------------------------------

struct WindowEventCase {
  // The cases fill this struct by position, so a field added in the middle shifts every value
  // after it. The name also becomes the end of the test's name, so it must be unique within its
  // suite and made of letters and digits.
  std::string name;
  Settings settings;
  std::string window = "main";  // the window reporting the event
  WindowEvent event = WindowEvent::close_requested;
  // Also filled by position in the cases: {false} means there is no main window, {true, false} a
  // hidden one, {true, true, true} a minimised one.
  MainState main;
  // False stands for a desktop that shows no tray. Hiding a window there would leave no way to
  // bring it back, so the policy prints a line and does not hide it.
  bool tray_shown = true;
  Policy policy;
  // The complete log in order, so an extra call or a changed order fails the case.
  std::vector<std::string> log;
  std::size_t printed_lines = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WindowEventCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const WindowEventCase& c, std::ostream* out) {
  *out << c.name;
}

// The three instantiations below run as Close/WindowEvents, Minimise/WindowEvents and
// WindowState/WindowEvents. The plain TESTs named WindowEvents further down form a suite of their
// own and take no parameter.
class WindowEvents : public ::testing::TestWithParam<WindowEventCase> {};

TEST_P(WindowEvents, FollowTheWindowPolicy) {
  const auto& c = GetParam();
  fake_shell::FakeApplication app;
  app.tray_shown = c.tray_shown;
  prepare_main(app, c.main);
  // The second window is added after the main one, which gives the order in which a save on close
  // is expected to record them.
  if (c.window != "main") app.add_window(c.window);

  Policy policy{};
  const auto out = lines_of(captured_after([&] {
    // The window is dereferenced without a check, so a case reporting from "main" must leave the
    // main window in existence. The cases without one report from "new-window".
    policy = handle_window_event(c.settings, app, app.services(), *app.window(c.window), c.event);
  }));
  EXPECT_EQ(policy, c.policy);
  // The log is neither cleared nor filtered here, so anything logged by the set-up would count as
  // well.
  EXPECT_EQ(app.log, c.log);
  EXPECT_EQ(out.size(), c.printed_lines);
  // Handling an event does not end the run, even when the close is allowed. The exit comes later,
  // from the answer to the dialog or from the destruction of the last window.
  EXPECT_FALSE(app.exit_code.has_value());
}

// The log entry of the English confirmation up to its last bar. The label of the window that owns
// the dialog is appended, as in dialog_en + "main".
const std::string dialog_en = "show_message info|TIP|Are you sure you want to quit?|OK|Cancel|";
// The properties recorded when a window really closes and at exit. A save made on a close request
// covers size|position only.
const std::string all_state = "size|position|maximized|visible|decorations|fullscreen";

// Steps run in a fixed order. Hiding comes first and blocks the close, skipping all the rest.
// Without a tray host it gives way to the other steps and one line is printed. Then the main
// window's browsing data is cleared, every open window is recorded and saved, and the question is
// asked. Asking blocks the close because the answer comes later. With no question the close is
// allowed, and with save_position the closing window is recorded once more with all its
// properties.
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

// A minimise arrives as a resized event, so the handler has to look at the minimised state to tell
// it from a plain resize. The state that counts is the main window's, while the window hidden is
// the one that reported the event: with main minimised, a resize of new-window gives
// new-window.hide. Without a main window nothing is hidden. The policy is allow throughout, since
// hiding does not stop the resize.
INSTANTIATE_TEST_SUITE_P(
    Minimise, WindowEvents,
    ::testing::Values(WindowEventCase{"MinimisedMainIsHidden",
                                      Settings{.hide_when_minimize = true},
                                      "main",
                                      WindowEvent::resized,
                                      {true, true, true},
                                      true,
                                      Policy::allow,
                                      {"main.hide"}},
                      WindowEventCase{"ResizeOfAVisibleMainHidesNothing",
                                      Settings{.hide_when_minimize = true},
                                      "main",
                                      WindowEvent::resized,
                                      {true, true, false},
                                      true,
                                      Policy::allow,
                                      {}},
                      WindowEventCase{"ResizeOfAnotherWindowWhileMainIsMinimised",
                                      Settings{.hide_when_minimize = true},
                                      "new-window",
                                      WindowEvent::resized,
                                      {true, true, true},
                                      true,
                                      Policy::allow,
                                      {"new-window.hide"}},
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
                                      {},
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

// With save_position, a created window of either label has its saved state looked up. A move is
// recorded just for a window in its normal state: hidden, minimised, maximised and full-screen
// windows each leave the log empty, so their coordinates do not replace the last normal position.
// Without save_position neither event touches the store, even with both hide settings on.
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
    std::string failing;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"save_window_state",
       {"record_window_state main size|position", "save_window_state", dialog_en + "main"}},
      // The file is not written with a window missing from it.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    fake_shell::FakeApplication app;
    // The failing call still appears in the log, since it was made; only its result is an error.
    app.fail(c.failing, "disk full");
    auto& main = app.add_window("main");
    Policy policy{};
    const auto out = lines_of(captured_after([&] {
      // quit_tip is on so that the log can show the dialog opening after the failed save. The
      // block below comes from that question and not from the error.
      policy = handle_window_event(Settings{.quit_tip = true, .save_position = true}, app,
                                   app.services(), main, WindowEvent::close_requested);
    }));
    EXPECT_EQ(policy, Policy::block);
    EXPECT_EQ(app.log, c.log);
    // The whole text is compared: a single line that carries the store's own message, "disk full",
    // after the prefix.
    EXPECT_EQ(out, std::vector<std::string>{"cannot save the window size and position: disk full"});
  }
}

TEST(WindowEvents, RestoreWithoutAStoreIsAWarning) {
  fake_shell::FakeApplication app;
  auto& main = app.add_window("main");
  Policy policy{};
  const auto errors = captured_errors_after([&] {
    // services(false) leaves out the window-state store, although save_position asks for it. The
    // window is still allowed to open and just keeps the state it was created with.
    policy = handle_window_event(Settings{.save_position = true}, app, app.services(false), main,
                                 WindowEvent::created);
  });
  EXPECT_EQ(policy, Policy::allow);
  EXPECT_EQ(errors,
            "quillbox: window state of main not restored: the window-state extension is not "
            "attached\n");
}

// One answer to the confirmation and the exit code it should lead to. An empty exit code means
// that the run goes on.
struct AnswerCase {
  bool ok;
  std::optional<int> exit_code;
};

TEST(WindowEvents, ConfirmationAnswerEndsTheApplicationOnlyOnOk) {
  for (const auto& c : {AnswerCase{true, 0}, AnswerCase{false, std::nullopt}}) {
    SCOPED_TRACE(c.ok);
    fake_shell::FakeApplication app;
    // Posted work is held until run_posted, which lets the test look at the state between the
    // answer and the exit.
    app.run_posts_at_once = false;
    auto& main = app.add_window("main");
    // The returned policy is not looked at here; the case ClearSaveThenAsk already expects a block
    // when the question is asked.
    handle_window_event(Settings{.quit_tip = true}, app, app.services(), main,
                        WindowEvent::close_requested);
    // This must stop the test on failure, because dialogs[0] is read next.
    ASSERT_EQ(app.dialogs.size(), 1u);
    // The dialog belongs to the window being closed, compared by address.
    EXPECT_EQ(app.dialogs[0].dialog.owner, &main);

    // The answer is given on another thread, so the callback may not end the application itself
    // and has to post the exit. The join comes before exit_code is read, so the two threads do not
    // touch the fake at the same time.
    std::thread answer([&] { app.answer_dialog(0, c.ok); });  // as a worker thread would
    answer.join();
    EXPECT_FALSE(app.exit_code.has_value()) << "the exit must go through the UI thread";
    // The held work now runs on the test's thread, which plays the UI thread. For OK this sets
    // exit code 0; for Cancel the code stays empty.
    app.run_posted();
    EXPECT_EQ(app.exit_code, c.exit_code);
    // The main window is still there after either answer: OK ends the application without first
    // destroying the window, and Cancel leaves it open.
    EXPECT_NE(app.window("main"), nullptr);
  }
}

// A second close request while the first dialog is open is not merged with it. Each dialog then
// has its own answer: Cancel on the first changes nothing, and OK on the second ends the run.
TEST(WindowEvents, EveryCloseRequestOpensItsOwnDialog) {
  fake_shell::FakeApplication app;
  auto& main = app.add_window("main");
  const Settings settings{.quit_tip = true};
  handle_window_event(settings, app, app.services(), main, WindowEvent::close_requested);
  handle_window_event(settings, app, app.services(), main, WindowEvent::close_requested);
  ASSERT_EQ(app.dialogs.size(), 2u);
  // Posts are not held back in this test, so the exit code can be checked straight after each
  // answer.
  app.answer_dialog(0, false);
  // This asks whether an exit code is present and not whether it is zero; an optional holding 0
  // would fail here.
  EXPECT_FALSE(app.exit_code);
  app.answer_dialog(1, true);
  EXPECT_EQ(app.exit_code, 0);
}

// ---- The end of the run ---------------------------------------------------------------

TEST(LastWindow, ItsDestructionEndsTheRun) {
  struct Case {
    std::string name;
    // Each label is added in this order, and a label other than "main" makes a hidden window.
    std::vector<std::string> open;     // windows before; "new-window" is hidden
    std::vector<std::string> removed;  // in this order
    // Empty when a window is left, and 0 when the last one has gone.
    std::optional<int> exit_code;
  };
  // A hidden window still counts as open. With main and new-window, removing main leaves one
  // window and no exit; removing new-window as well leaves none and gives exit 0. The label does
  // not matter either, as SecondaryAlone ends the run without a main window having existed.
  const std::vector<Case> cases = {
      {"OnlyWindow", {"main"}, {"main"}, 0},
      {"HiddenWindowLeft", {"main", "new-window"}, {"main"}, std::nullopt},
      {"MainWindowLeft", {"main", "new-window"}, {"new-window"}, std::nullopt},
      {"BothInTurn", {"main", "new-window"}, {"main", "new-window"}, 0},
      {"SecondaryAlone", {"new-window"}, {"new-window"}, 0},
  };
  // The second settings would ask or hide on a close request. A window that is already destroyed
  // is past that point, so the expected results are the same for both.
  for (const auto& settings : {Settings{}, Settings{.quit_tip = true, .hide_when_close = true}}) {
    // An empty Services is enough, because neither of the settings turns on save_position.
    const auto builder = assemble(settings, 0, shell::Services{});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (settings.quit_tip ? " with quitTip and hideWhenClose" : ""));
      fake_shell::FakeApplication app;
      // The fake keeps a pointer to the builder and reaches its handlers through it when a window
      // is removed, so the builder has to outlive the application. It is declared outside the
      // inner loop and shared by the cases.
      app.builder = &builder;
      // The comparison is made first and its result assigned, so main is visible and new-window is
      // not.
      for (const auto& label : c.open) app.add_window(label).visible = label == "main";
      for (const auto& label : c.removed) app.remove_window(label);
      EXPECT_EQ(app.exit_code, c.exit_code);
      // The exit must be asked for exactly once, which exit_code alone could not show. The
      // condition tests whether a code is expected at all, so an expected code of 0 still gives a
      // count of 1.
      EXPECT_EQ(std::ranges::count(app.log, "exit 0"), c.exit_code ? 1 : 0);
    }
  }
}

TEST(OnExit, SavesEveryWindowOnlyWithSavePosition) {
  struct Case {
    std::string name;
    Settings settings;
    // Left empty when the store works; otherwise the name under which the fake logs the operation.
    std::string failing;  // operation of the store that fails, if any
    std::vector<std::string> log;
    std::string errors;
  };
  // Every window is recorded with all its properties, the hidden one included, and then the store
  // is written once. A failed write is reported on the error stream and does not change the calls
  // made.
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
    // Hidden before the exit, to show that saving does not skip windows the user cannot see.
    app.add_window("new-window").visible = false;
    std::string out;
    // The two captures are nested so that one call to on_exit yields both streams: the inner one
    // fills out and the outer one returns the errors.
    const auto errors = captured_errors_after(
        [&] { out = captured_after([&] { on_exit(c.settings, app, app.services()); }); });
    EXPECT_EQ(app.log, c.log);
    EXPECT_EQ(errors, c.errors);
    // Even the failure leaves the normal output empty, unlike a failed save on a close request,
    // whose line is read through captured_after.
    EXPECT_EQ(out, "");
  }
}

// The quit confirmation's OK ends the loop; the backend then runs the exit handler.
TEST(OnExit, AConfirmedQuitSavesTheStateOfEveryWindow) {
  fake_shell::FakeApplication app;
  const auto builder =
      assemble(Settings{.quit_tip = true, .save_position = true}, 0, app.services());
  // The test calls the builder's handlers itself below, in the order in which a backend would.
  app.builder = &builder;
  auto& main = app.add_window("main");
  // The close is blocked while the question is open, so main still exists when the exit handler
  // looks for windows to save.
  EXPECT_EQ(builder.on_window_event(app, main, WindowEvent::close_requested), Policy::block);
  app.answer_dialog(0, true);
  // The exit handler belongs after a real exit, so the test stops here if the answer did not cause
  // one.
  ASSERT_EQ(app.exit_code, 0);
  builder.on_exit(app);
  // The state is saved twice: once on the close request with size|position, before the user has
  // answered, and again after exit 0 with all the properties. The second save also catches changes
  // made while the dialog was open.
  EXPECT_EQ(app.log,
            (std::vector<std::string>{
                "record_window_state main size|position", "save_window_state", dialog_en + "main",
                "exit 0", "record_window_state main " + all_state, "save_window_state"}));
}

}  // namespace
}  // namespace quillbox
