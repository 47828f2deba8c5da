// The window-state rules on the fake backend: the order a saved record is applied in, where a
// saved place is not taken, which moves the store hears of, and a round trip through the real
// store's file.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "policy/policy.hpp"
#include "services/window_state_store.hpp"
#include "shell/fake/fake_shell.hpp"

namespace quillbox {
namespace {

using shell::Rect;
using shell::SavedWindow;
using testing_support::captured_errors_after;
using testing_support::TempDir;

// Every property set, none of them as a new window has it.
constexpr SavedWindow everything{.width = 1000,
                                 .height = 700,
                                 .x = 50,
                                 .y = 60,
                                 .prev_x = 0,
                                 .prev_y = 0,
                                 .maximized = true,
                                 .visible = true,
                                 .decorated = false,
                                 .fullscreen = true};

const std::vector<std::string> every_step = {
    "main.apply_placement decorated false", "main.apply_placement size 1000x700",
    "main.apply_placement position 50,60",  "main.apply_placement maximized true",
    "main.apply_placement fullscreen true", "main.apply_placement visible true"};

struct ApplyCase {
  std::string name;
  SavedWindow saved;
  std::uint32_t flags;
  std::vector<std::string> log;
};

// Decorations first (they change the frame), then the size, the place with that size, and the
// states; each step on its own, so that each sees the one before.
TEST(WindowStateRules, ASavedRecordIsAppliedStepByStepInItsOrder) {
  SavedWindow zero_size = everything;
  zero_size.width = 0;
  SavedWindow states_off = everything;
  states_off.maximized = states_off.fullscreen = states_off.visible = false;
  states_off.decorated = true;
  const std::vector<ApplyCase> cases = {
      {"Everything", everything, shell::state_all, every_step},
      {"SizeAndPlaceOnly",
       everything,
       shell::state_size | shell::state_position,
       {"main.apply_placement size 1000x700", "main.apply_placement position 50,60"}},
      {"NoFlags", everything, 0, {}},
      // A size never recorded is none: the window keeps its own.
      {"ZeroSizeIsNone",
       zero_size,
       shell::state_size | shell::state_position,
       {"main.apply_placement position 50,60"}},
      // A restore never undoes a state the window is in; decorations are applied either way.
      {"StatesOffAreLeftAlone",
       states_off,
       shell::state_all,
       {"main.apply_placement decorated true", "main.apply_placement size 1000x700",
        "main.apply_placement position 50,60"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_shell::FakeApplication app;
    auto& main = app.add_window("main");
    apply_saved_window(c.saved, c.flags, main, app.monitors());
    EXPECT_EQ(app.log, c.log);
  }
}

struct PlaceCase {
  std::string name;
  std::int32_t x, y;
  std::vector<Rect> monitors;
  bool position_known = true;
  bool applied;
};

// The frame checked is the saved place with the size the window has once the saved size is
// applied: 1000 x 700.
TEST(WindowStateRules, ASavedPlaceIsTakenOnlyOnAMonitorAndWhereTheDesktopTellsPlaces) {
  const Rect left{0, 0, 1920, 1080};
  const Rect right{1920, 0, 1280, 1024};
  const std::vector<PlaceCase> cases = {
      {"OnTheMonitor", 50, 60, {left}, true, true},
      {"OnTheSecondMonitor", 2500, 100, {left, right}, true, true},
      {"SecondMonitorUnplugged", 2500, 100, {left}, true, false},
      {"PartlyOffTheLeftEdge", -990, 60, {left}, true, true},
      {"JustTouchingTheEdge", -1000, 60, {left}, true, false},
      {"FarAway", 100000, 100000, {left, right}, true, false},
      {"NoMonitorKnown", 50, 60, {}, true, false},
      {"EmptyMonitorIgnored", 50, 60, {{0, 0, 0, 0}}, true, false},
      // Near the end of the range: the frame's far edge must not wrap round onto a monitor.
      {"AtTheEndOfTheRange", INT32_MAX - 10, INT32_MAX - 10, {left}, true, false},
      {"NegativeMonitor", -1500, 100, {{-1920, 0, 1920, 1080}, left}, true, true},
      // Wayland tells no place: none is taken, wherever it was saved.
      {"PositionUnknown", 50, 60, {left}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_shell::FakeApplication app;
    app.screens = c.monitors;
    auto& main = app.add_window("main");
    main.position_known = c.position_known;
    SavedWindow saved = everything;
    saved.x = c.x;
    saved.y = c.y;
    apply_saved_window(saved, shell::state_size | shell::state_position, main, app.monitors());
    std::vector<std::string> expected = {"main.apply_placement size 1000x700"};
    if (c.applied)
      expected.push_back("main.apply_placement position " + std::to_string(c.x) + "," +
                         std::to_string(c.y));
    EXPECT_EQ(app.log, expected);
  }
}

// A small window far left of the monitor reaches it only at its saved size: the size comes
// first, so the place is judged by the frame the window will have.
TEST(WindowStateRules, ThePlaceIsJudgedWithTheSavedSize) {
  fake_shell::FakeApplication app;
  auto& main = app.add_window("main");
  main.width = 100;
  main.height = 100;
  SavedWindow saved = everything;
  saved.x = -700;
  apply_saved_window(saved, shell::state_size | shell::state_position, main, app.monitors());
  EXPECT_EQ(app.log, (std::vector<std::string>{"main.apply_placement size 1000x700",
                                               "main.apply_placement position -700,60"}));
}

struct MoveCase {
  std::string name;
  bool visible = true, minimized = false, maximized = false, fullscreen = false;
  bool position_known = true;
  bool recorded;
};

// The store hears only of a shown window's moves in its normal state, where places are known;
// the place is the one the window reports (the backend's, for a move: the event's).
TEST(WindowStateRules, OnlyANormalWindowsMoveIsRemembered) {
  const std::vector<MoveCase> cases = {
      {.name = "Normal", .recorded = true},
      {.name = "Hidden", .visible = false, .recorded = false},
      {.name = "Minimised", .minimized = true, .recorded = false},
      {.name = "Maximised", .maximized = true, .recorded = false},
      {.name = "FullScreen", .fullscreen = true, .recorded = false},
      {.name = "PositionUnknown", .position_known = false, .recorded = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_shell::FakeApplication app;
    auto& main = app.add_window("main");
    main.visible = c.visible;
    main.minimized = c.minimized;
    main.maximized = c.maximized;
    main.fullscreen = c.fullscreen;
    main.position_known = c.position_known;
    main.x = -30;
    main.y = 45;
    handle_window_event(Settings{.save_position = true}, app, app.services(), main,
                        shell::WindowEvent::moved);
    EXPECT_EQ(app.log, c.recorded ? std::vector<std::string>{"record_window_move main -30,45"}
                                  : std::vector<std::string>{});
  }
}

// A new window gets every saved property but visibility, which stays its creator's choice.
TEST(WindowStateRules, ANewWindowGetsAllButVisibility) {
  fake_shell::FakeApplication app;
  app.saved_windows["new-window"] = everything;
  auto& window = app.add_window("new-window");
  window.visible = false;
  handle_window_event(Settings{.save_position = true}, app, app.services(), window,
                      shell::WindowEvent::created);
  EXPECT_EQ(app.log, (std::vector<std::string>{"saved_window new-window",
                                               "new-window.apply_placement decorated false",
                                               "new-window.apply_placement size 1000x700",
                                               "new-window.apply_placement position 50,60",
                                               "new-window.apply_placement maximized true",
                                               "new-window.apply_placement fullscreen true"}));
  EXPECT_FALSE(window.visible);
}

// Without a store (the window-state extension off) nothing is restored or saved, and saying so
// is the whole of it.
TEST(WindowStateRules, WithoutAStoreRestoreAndSaveFail) {
  fake_shell::FakeApplication app;
  auto& main = app.add_window("main");
  EXPECT_EQ(restore_window(app, nullptr, main, shell::state_all),
            shell::Result<>(std::unexpected("the window-state extension is not attached")));
  EXPECT_EQ(save_every_window(app, nullptr, shell::state_all),
            shell::Result<>(std::unexpected("the window-state extension is not attached")));
  EXPECT_TRUE(app.log.empty());
}

// What the exit writes, the next start reads back and applies to its window.
TEST(WindowStateRules, ASavedWindowComesBackAtTheNextStart) {
  TempDir dir;
  const auto file = dir.path() / "app.id" / shell::window_state_file_name;
  {
    fake_shell::FakeApplication app;
    auto& main = app.add_window("main");
    main.width = 900;
    main.height = 650;
    main.x = 120;
    main.y = 80;
    main.decorated = false;
    shell::Services handed = app.services();
    handed.window_states = std::make_shared<services::WindowStateStore>(file);
    on_exit(Settings{.save_position = true}, app, handed);
  }
  fake_shell::FakeApplication app;
  shell::Services handed = app.services();
  handed.window_states = std::make_shared<services::WindowStateStore>(file);
  auto& main = app.add_window("main");
  const std::string errors = captured_errors_after([&] {
    handle_window_event(Settings{.save_position = true}, app, handed, main,
                        shell::WindowEvent::created);
  });
  EXPECT_EQ(errors, "");
  EXPECT_EQ(app.log, (std::vector<std::string>{"main.apply_placement decorated false",
                                               "main.apply_placement size 900x650",
                                               "main.apply_placement position 120,80"}));
}

}  // namespace
}  // namespace quillbox
