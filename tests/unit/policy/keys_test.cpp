// The standard keys: one table, each key in its turn (before or after the page), the zoom level
// shared by the windows and kept across starts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "policy/internal.hpp"
#include "policy/policy.hpp"

namespace quillbox {
namespace {

using shell::Shortcut;
using shell::ShortcutState;
using testing_support::captured_after;
using testing_support::neutral_settings;
using testing_support::TempDir;

constexpr auto ctrl = Shortcut::control;
constexpr auto shift = Shortcut::shift;
constexpr auto alt = Shortcut::alt;

struct StandardKeyCase {
  std::string name;
  Shortcut key;
  KeyTurn turn = KeyTurn::after_page;
  std::string window = "new-window";  // where the key is pressed
  std::function<void(Settings&)> configure = nullptr;
  std::vector<std::string> log;  // shell calls
  bool handled = true;           // before the page: the page does not get the key
  ShortcutState state = ShortcutState::pressed;
};

void PrintTo(const StandardKeyCase& c, std::ostream* out) {
  *out << c.name;
}

class StandardKey : public ::testing::TestWithParam<StandardKeyCase> {};

// Two windows open, the key in one of them: the action lands on that window only (the zoom,
// on every window, is the one shared state).
TEST_P(StandardKey, ActsInItsTurnOnTheFocusedWindow) {
  const auto& c = GetParam();
  Settings settings = neutral_settings();
  if (c.configure) c.configure(settings);
  fake_shell::FakeApplication app;
  const auto builder = assemble(settings, 0, app.services());
  app.builder = &builder;
  app.add_window("main");
  app.add_window("new-window");
  auto& focused = *app.fake_window(c.window);
  bool handled = false;
  captured_after([&] {
    if (c.turn == KeyTurn::before_page) {
      handled = app.press_key(focused, c.key, c.state);
    } else {
      app.page_left_key(focused, c.key, c.state);
    }
  });
  EXPECT_EQ(app.log, c.log);
  if (c.turn == KeyTurn::before_page) {
    EXPECT_EQ(handled, c.handled);
  }
}

const std::vector<std::string> zoomed_in = {"main.set_zoom 1.1", "new-window.set_zoom 1.1",
                                            "write_data_file zoom-level 1.1"};
const auto no_devtools = [](Settings& s) { s.disable_dev_tool = true; };

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardKey,
    ::testing::Values(
        StandardKeyCase{.name = "F5Reloads", .key = {"F5", 0}, .log = {"new-window.reload"}},
        StandardKeyCase{
            .name = "CtrlRReloads", .key = {"r", ctrl}, .window = "main", .log = {"main.reload"}},
        // The page sees these keys first: before it, the application leaves them alone.
        StandardKeyCase{.name = "F5BeforeThePageIsThePages",
                        .key = {"F5", 0},
                        .turn = KeyTurn::before_page,
                        .log = {},
                        .handled = false},
        StandardKeyCase{.name = "CtrlWBeforeThePageIsThePages",
                        .key = {"w", ctrl},
                        .turn = KeyTurn::before_page,
                        .log = {},
                        .handled = false},
        StandardKeyCase{.name = "ReleaseDoesNothing",
                        .key = {"F5", 0},
                        .window = "main",
                        .log = {},
                        .state = ShortcutState::released},
        StandardKeyCase{
            .name = "CtrlPlusWithShift", .key = {"plus", ctrl | shift}, .log = zoomed_in},
        StandardKeyCase{
            .name = "CtrlPlus", .key = {"plus", ctrl}, .window = "main", .log = zoomed_in},
        StandardKeyCase{
            .name = "CtrlEqual", .key = {"equal", ctrl}, .window = "main", .log = zoomed_in},
        StandardKeyCase{
            .name = "CtrlKeypadPlus", .key = {"KP_Add", ctrl}, .window = "main", .log = zoomed_in},
        StandardKeyCase{.name = "CtrlMinus",
                        .key = {"minus", ctrl},
                        .window = "main",
                        .log = {"main.set_zoom 0.9", "new-window.set_zoom 0.9",
                                "write_data_file zoom-level 0.9"}},
        StandardKeyCase{.name = "CtrlKeypadMinus",
                        .key = {"KP_Subtract", ctrl},
                        .window = "main",
                        .log = {"main.set_zoom 0.9", "new-window.set_zoom 0.9",
                                "write_data_file zoom-level 0.9"}},
        StandardKeyCase{
            .name = "CtrlZeroResets",
            .key = {"0", ctrl},
            .window = "main",
            .log = {"main.set_zoom 1", "new-window.set_zoom 1", "write_data_file zoom-level 1"}},
        StandardKeyCase{
            .name = "CtrlKeypadZeroWithoutNumLock",
            .key = {"KP_Insert", ctrl},
            .window = "main",
            .log = {"main.set_zoom 1", "new-window.set_zoom 1", "write_data_file zoom-level 1"}},
        StandardKeyCase{.name = "PrivateModeZoomsButStoresNothing",
                        .key = {"plus", ctrl},
                        .window = "main",
                        .configure = [](Settings& s) { s.private_mode = true; },
                        .log = {"main.set_zoom 1.1", "new-window.set_zoom 1.1"}},
        StandardKeyCase{
            .name = "ZeroWithoutCtrlIsThePages", .key = {"0", 0}, .window = "main", .log = {}},
        StandardKeyCase{.name = "AltLeftGoesBack",
                        .key = {"Left", alt},
                        .turn = KeyTurn::before_page,
                        .log = {"new-window.go_back"}},
        StandardKeyCase{.name = "AltRightGoesForward",
                        .key = {"Right", alt},
                        .turn = KeyTurn::before_page,
                        .window = "main",
                        .log = {"main.go_forward"}},
        StandardKeyCase{.name = "LeftAloneIsThePages",
                        .key = {"Left", 0},
                        .turn = KeyTurn::before_page,
                        .window = "main",
                        .log = {},
                        .handled = false},
        // GDK names the keyboard's XF86Back and XF86Forward keys Back and Forward.
        StandardKeyCase{
            .name = "BackKeyGoesBack", .key = {"Back", 0}, .log = {"new-window.go_back"}},
        StandardKeyCase{.name = "ForwardKeyGoesForward",
                        .key = {"Forward", 0},
                        .window = "main",
                        .log = {"main.go_forward"}},
        StandardKeyCase{.name = "BackButton",
                        .key = {"Button8", 0},
                        .turn = KeyTurn::before_page,
                        .log = {"new-window.go_back"}},
        StandardKeyCase{.name = "ForwardButton",
                        .key = {"Button9", 0},
                        .turn = KeyTurn::before_page,
                        .window = "main",
                        .log = {"main.go_forward"}},
        StandardKeyCase{.name = "BackButtonReleaseTakenQuietly",
                        .key = {"Button8", 0},
                        .turn = KeyTurn::before_page,
                        .window = "main",
                        .log = {},
                        .state = ShortcutState::released},
        StandardKeyCase{
            .name = "F12OpensDevtools", .key = {"F12", 0}, .log = {"new-window.show_devtools"}},
        StandardKeyCase{.name = "CtrlShiftIOpensDevtools",
                        .key = {"i", ctrl | shift},
                        .window = "main",
                        .log = {"main.show_devtools"}},
        StandardKeyCase{.name = "F12WithDevtoolsDisabled",
                        .key = {"F12", 0},
                        .window = "main",
                        .configure = no_devtools,
                        .log = {}},
        StandardKeyCase{.name = "CtrlShiftIWithDevtoolsDisabled",
                        .key = {"i", ctrl | shift},
                        .window = "main",
                        .configure = no_devtools,
                        .log = {}},
        // Closing goes through the close request: the policy allows it, the window goes.
        StandardKeyCase{
            .name = "CtrlWClosesASecondaryWindow", .key = {"w", ctrl}, .log = {"new-window.close"}},
        StandardKeyCase{
            .name = "CtrlWLeavesTheMainWindow", .key = {"w", ctrl}, .window = "main", .log = {}}),
    [](const auto& info) { return info.param.name; });

TEST(StandardKeys, CtrlWGoesThroughTheClosePolicy) {
  struct Case {
    std::string name;
    bool quit_tip;
    bool window_left;
  };
  for (const auto& c : {Case{"allowed", false, false}, Case{"asked first", true, true}}) {
    SCOPED_TRACE(c.name);
    Settings settings = neutral_settings();
    settings.quit_tip = c.quit_tip;
    fake_shell::FakeApplication app;
    const auto builder = assemble(settings, 0, app.services());
    app.builder = &builder;
    app.add_window("main");
    app.add_window("new-window");
    captured_after([&] { app.page_left_key(*app.window("new-window"), {"w", ctrl}, {}); });
    EXPECT_EQ(app.window("new-window") != nullptr, c.window_left);
    EXPECT_EQ(app.dialogs.size(), c.quit_tip ? 1u : 0u);
    EXPECT_NE(app.window("main"), nullptr);
  }
}

// Every key of the table is reached in exactly one turn.
TEST(StandardKeys, EachKeyHasOneTurn) {
  for (const auto& binding : standard_keys()) {
    SCOPED_TRACE(binding.key.describe());
    const auto other =
        binding.turn == KeyTurn::before_page ? KeyTurn::after_page : KeyTurn::before_page;
    EXPECT_EQ(find_key(binding.key, binding.turn), &binding);
    EXPECT_EQ(find_key(binding.key, other), nullptr);
  }
}

TEST(Zoom, StepsStopAtTheBounds) {
  struct Case {
    double from;
    int direction;
    double to;
  };
  const Case cases[] = {
      {1.0, 1, 1.1},   {1.0, -1, 0.9},         {1.1, 1, 1.25}, {2.5, 1, 3.0},
      {3.0, 1, 3.0},   {0.5, -1, 0.3},         {0.3, -1, 0.3}, {1.05, 1, 1.1},
      {1.05, -1, 1.0}, {9.0, -1, 3.0},  // out of range comes back in
      {0.1, 1, 0.3},   {std::nan(""), 1, 1.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.direction));
    EXPECT_DOUBLE_EQ(next_zoom(c.from, c.direction), c.to);
  }
}

TEST(Zoom, RepeatedKeysClampAt30And300Percent) {
  fake_shell::FakeApplication app;
  const auto builder = assemble(neutral_settings(), 0, app.services());
  app.builder = &builder;
  auto& main = app.add_window("main");
  for (int i = 0; i < 20; ++i) app.page_left_key(main, {"plus", ctrl}, {});
  EXPECT_DOUBLE_EQ(main.zoom_level, max_zoom);
  EXPECT_EQ(app.data_files.at(std::string(zoom_file_name)), "3\n");
  for (int i = 0; i < 20; ++i) app.page_left_key(main, {"minus", ctrl}, {});
  EXPECT_DOUBLE_EQ(main.zoom_level, min_zoom);
  EXPECT_EQ(app.data_files.at(std::string(zoom_file_name)), "0.3\n");
}

TEST(Zoom, StoredTextIsReadBackOrIgnored) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"1.25\n", 1.25},      {"0.3", 0.3},           {"3\r\n", 3.0},        {"", std::nullopt},
      {"abc", std::nullopt}, {"1.5x", std::nullopt}, {"0.1", std::nullopt}, {"7", std::nullopt},
      {"nan", std::nullopt}, {"-1", std::nullopt},
  };
  for (const auto& [text, level] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_zoom(text), level);
  }
  for (const double level : {0.3, 0.67, 1.0, 1.1, 1.75, 3.0})
    EXPECT_EQ(parse_zoom(format_zoom(level)), level);
}

// Zoomed in one window: the next window a page opens starts there, and so does the main
// window of the next start (the same configuration folder). Private mode keeps it for the
// windows of this run only.
TEST(Zoom, SurvivesToANewWindowAndARestart) {
  for (const bool private_mode : {false, true}) {
    SCOPED_TRACE(private_mode ? "private" : "stored");
    Settings settings = neutral_settings();
    settings.private_mode = private_mode;
    TempDir exe_dir;
    auto start = [&](fake_shell::FakeApplication& app) {
      captured_after([&] {
        ASSERT_TRUE(detail::run_setup(app, SetupContext{settings, 0, app.services()}, [&] {
          return std::expected<std::filesystem::path, std::string>(exe_dir.path());
        }));
      });
      return app.fake_window("main");
    };

    fake_shell::FakeApplication first;
    const auto builder = assemble(settings, 0, first.services());
    first.builder = &builder;
    auto* main = start(first);
    ASSERT_NE(main, nullptr);
    EXPECT_DOUBLE_EQ(main->zoom_level, 1.0);
    first.page_left_key(*main, {"plus", ctrl}, {});
    first.page_left_key(*main, {"plus", ctrl}, {});

    fake_shell::FakeWindow* popup = nullptr;
    captured_after([&] { popup = first.request_window(); });
    ASSERT_NE(popup, nullptr);
    EXPECT_DOUBLE_EQ(popup->settings().zoom, 1.25);

    fake_shell::FakeApplication restarted;
    restarted.data_files = first.data_files;
    const auto restarted_builder = assemble(settings, 0, restarted.services());
    restarted.builder = &restarted_builder;
    auto* again = start(restarted);
    ASSERT_NE(again, nullptr);
    EXPECT_DOUBLE_EQ(again->settings().zoom, private_mode ? 1.0 : 1.25);
  }
}

TEST(Zoom, AnUnreadableOrBadFileStartsAt100Percent) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nullopt: reading fails
  };
  for (const auto& c :
       {Case{"unreadable", std::nullopt}, Case{"garbage", "big"}, Case{"out of range", "12"}}) {
    SCOPED_TRACE(c.name);
    fake_shell::FakeApplication app;
    if (c.file) {
      app.data_files[std::string(zoom_file_name)] = *c.file;
    } else {
      app.fail("read_data_file", "permission denied");
    }
    double level = 0;
    testing_support::captured_errors_after(
        [&] { level = current_zoom(app, *app.services().data, false); });
    EXPECT_DOUBLE_EQ(level, 1.0);
  }
}

}  // namespace
}  // namespace quillbox
