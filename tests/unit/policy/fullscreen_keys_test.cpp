// F11 and Escape: the lines they print and what they do to the focused window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "policy/policy.hpp"

namespace quillbox {
namespace {

using shell::ShortcutState;
using testing_support::captured_after;
using testing_support::is_query;
using testing_support::lines_of;

TEST(FullscreenKeys, RegistrationLines) {
  EXPECT_EQ(lines_of(captured_after([] { register_fullscreen_keys(); })),
            (std::vector<std::string>{"F11 shortcut registered successfully",
                                      "Escape shortcut registered successfully"}));
}

struct KeyCase {
  std::string name;
  shell::Shortcut key;
  ShortcutState state;
  bool fullscreen;
  std::vector<std::string> output;  // printed lines and shell operations, interleaved
  bool fullscreen_after;
  bool handled;  // the page does not get the key
};

void PrintTo(const KeyCase& c, std::ostream* out) {
  *out << c.name;
}

class FullscreenKey : public ::testing::TestWithParam<KeyCase> {};

// The key acts on the window that has the focus: here a secondary window, so that a policy
// that reached for "main" instead shows.
TEST_P(FullscreenKey, PrintsFirstThenActsOnTheFocusedWindow) {
  const auto& c = GetParam();
  fake_shell::FakeApplication app;
  const auto builder = assemble(Settings{.width = 800, .height = 600.5}, 0, app.services());
  app.builder = &builder;
  app.add_window("main");
  auto& focused = app.add_window("new-window");
  focused.fullscreen = c.fullscreen;
  focused.width = focused.height = 10;
  app.echo = true;
  bool handled = false;
  auto out = lines_of(captured_after([&] { handled = app.press_key(focused, c.key, c.state); }));
  // Which state the policy looks at first is its own affair; what it prints and does is not.
  std::erase_if(out, [](const std::string& line) {
    return line.starts_with("[shell] ") && is_query(line.substr(8));
  });
  EXPECT_EQ(out, c.output);
  EXPECT_EQ(focused.fullscreen, c.fullscreen_after);
  EXPECT_EQ(handled, c.handled);
  EXPECT_FALSE(app.fake_window("main")->fullscreen);
}

// Leaving full screen gives the window its configured size, which is in logical pixels: on a
// screen of scale 2 the window is twice as many physical pixels.
TEST(FullscreenKeys, TheConfiguredSizeComesBackAtTheWindowsScale) {
  fake_shell::FakeApplication app;
  const auto builder = assemble(Settings{.width = 800, .height = 600.5}, 0, app.services());
  app.builder = &builder;
  auto& window = app.add_window("main");
  window.fullscreen = true;
  window.scale = 2;
  app.press_key(window, {"Escape", shell::Shortcut::none}, ShortcutState::pressed);
  EXPECT_FALSE(window.fullscreen);
  EXPECT_EQ(window.width, 1600);
  EXPECT_EQ(window.height, 1201);
}

const std::string f11_text = "Shortcut { key: F11, modifiers: none }";
const std::string escape_text = "Shortcut { key: Escape, modifiers: none }";
const shell::Shortcut f11{"F11", shell::Shortcut::none};
const shell::Shortcut escape{"Escape", shell::Shortcut::none};

INSTANTIATE_TEST_SUITE_P(
    Cases, FullscreenKey,
    ::testing::Values(
        KeyCase{.name = "F11PressWindowed",
                .key = f11,
                .state = ShortcutState::pressed,
                .fullscreen = false,
                .output = {f11_text, "F11 PRESS!", "[shell] new-window.apply_placement fullscreen true"},
                .fullscreen_after = true,
                .handled = true},
        KeyCase{.name = "F11PressFullscreen",
                .key = f11,
                .state = ShortcutState::pressed,
                .fullscreen = true,
                .output = {f11_text, "F11 PRESS!", "[shell] new-window.apply_placement fullscreen false",
                           "[shell] new-window.apply_placement size 800x601"},
                .fullscreen_after = false,
                .handled = true},
        KeyCase{.name = "F11ReleaseWindowed",
                .key = f11,
                .state = ShortcutState::released,
                .fullscreen = false,
                .output = {f11_text, "F11 Released!"},
                .fullscreen_after = false,
                .handled = true},
        KeyCase{.name = "F11ReleaseFullscreen",
                .key = f11,
                .state = ShortcutState::released,
                .fullscreen = true,
                .output = {f11_text, "F11 Released!"},
                .fullscreen_after = true,
                .handled = true},
        // Escape in a window that is not full screen is the page's (it closes the
        // page's own pop-ups), after its lines.
        KeyCase{.name = "EscapePressWindowed",
                .key = escape,
                .state = ShortcutState::pressed,
                .fullscreen = false,
                .output = {escape_text, "ESCAPE PRESS!"},
                .fullscreen_after = false,
                .handled = false},
        KeyCase{.name = "EscapePressFullscreen",
                .key = escape,
                .state = ShortcutState::pressed,
                .fullscreen = true,
                .output = {escape_text, "ESCAPE PRESS!", "[shell] new-window.apply_placement fullscreen false",
                           "[shell] new-window.apply_placement size 800x601"},
                .fullscreen_after = false,
                .handled = true},
        KeyCase{.name = "EscapeReleaseWindowed",
                .key = escape,
                .state = ShortcutState::released,
                .fullscreen = false,
                .output = {escape_text, "ESCAPE Released!"},
                .fullscreen_after = false,
                .handled = false},
        KeyCase{.name = "EscapeReleaseFullscreen",
                .key = escape,
                .state = ShortcutState::released,
                .fullscreen = true,
                .output = {escape_text, "ESCAPE Released!"},
                .fullscreen_after = true,
                .handled = true},
        // Every other key is the page's, silently.
        KeyCase{.name = "ModifiedF11IsAnotherKey",
                .key = {"F11", shell::Shortcut::shift},
                .state = ShortcutState::pressed,
                .fullscreen = true,
                .output = {},
                .fullscreen_after = true,
                .handled = false},
        KeyCase{.name = "OrdinaryKey",
                .key = {"a", shell::Shortcut::none},
                .state = ShortcutState::pressed,
                .fullscreen = false,
                .output = {},
                .fullscreen_after = false,
                .handled = false}),
    [](const auto& info) { return info.param.name; });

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

}  // namespace
}  // namespace quillbox
