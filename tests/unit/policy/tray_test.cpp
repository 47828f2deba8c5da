// The tray: when it is made, its icon and menu, and what its menu and icon events do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "policy/internal.hpp"
#include "policy/policy.hpp"

namespace quillbox {
namespace {

using shell::MouseButton;
using shell::TrayIconEvent;
using testing_support::captured_after;
using testing_support::effects_of;
using testing_support::lines_of;
using testing_support::MainState;
using testing_support::prepare_main;
using testing_support::TempDir;

// A tray is asked for when hide_when_close or hide_when_minimize is set, since a hidden window
// needs a way back. The other settings do not bring one about.
TEST(Tray, CreatedOnlyWhenAWindowCanHide) {
  struct Case {
    std::string name;
    Settings settings;
    bool tray;
    std::vector<std::string> labels;
  };
  // One entry per reason to hide, one with both and Chinese labels, and one whose settings have
  // nothing to do with hiding. The labels are in menu order, show before quit.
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
    // Success is expected in every case, including NeitherHides: needing no tray is not an error.
    ASSERT_TRUE(detail::create_tray(app, c.settings, "/nonexistent/icon.png", app.default_icon()));
    ASSERT_EQ(app.tray.has_value(), c.tray);
    // labels is empty for NeitherHides, so the loop must move on before c.labels[0] is read below.
    if (!c.tray) {
      EXPECT_TRUE(app.log.empty());
      continue;
    }
    // The ids "show" and "quit" stay the same in both languages and only the labels change. The
    // menu handler matches on the ids, so a translation cannot break it.
    const std::vector<shell::MenuItem> menu = {{"show", c.labels[0], true},
                                               {"quit", c.labels[1], true}};
    EXPECT_EQ(app.tray->menu, menu);
    EXPECT_FALSE(app.tray->menu_on_left_click);
    EXPECT_EQ(app.tray->tooltip, "");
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
    std::size_t printed_lines;
  };
  // NoFile keeps decodes true, so its default icon can come only from the missing file.
  // Undecodable has the file but falls back too, at the cost of one printed line.
  const std::vector<Case> cases = {
      {"NoFile", false, true, false, 0},
      {"Decodable", true, true, true, 0},
      {"Undecodable", true, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "resources/icon.png";
    if (c.file_present) dir.write("resources/icon.png");
    fake_shell::FakeApplication app;
    // The fake's decoding result is app.png, so a bad image is set here and not through the bytes
    // of the file.
    if (!c.decodes) app.png = std::unexpected("bad PNG");
    const auto out = lines_of(captured_after([&] {
      ASSERT_TRUE(
          detail::create_tray(app, Settings{.hide_when_close = true}, file, app.default_icon()));
    }));
    // The ASSERT inside the lambda returns from the lambda alone, so the tray is checked again
    // before it is dereferenced.
    ASSERT_TRUE(app.tray);
    // *app.png is read only when the case expects it; for Undecodable it holds an error and must
    // not be dereferenced.
    EXPECT_EQ(*app.tray->icon, c.png_icon ? *app.png : app.default_icon());
    EXPECT_EQ(app.png_requests.size(), c.file_present ? 1u : 0u);
    EXPECT_EQ(out.size(), c.printed_lines);
  }
}

// A launcher starts the application from any folder: the tray icon is the one beside the
// executable, never one in the working directory.
TEST(Tray, IconIsReadBesideTheExecutableNotInTheWorkingDirectory) {
  // Both folders hold an icon, so a lookup in the wrong one would find a file and show up as a
  // different path in png_requests.
  TempDir exe_dir, elsewhere;
  exe_dir.write("resources/icon.png");
  elsewhere.write("resources/icon.png");
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // which could otherwise leave the test early and affect the tests after it.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  fake_shell::FakeApplication app;
  shell::Result<> done;
  captured_after([&] {
    done = detail::run_setup(
        app,
        SetupContext{Settings{.target_url = "https://example.com/", .hide_when_minimize = true}, 0,
                     app.services()},
        [&] { return std::expected<std::filesystem::path, std::string>(exe_dir.path()); });
  });
  std::filesystem::current_path(previous);
  ASSERT_TRUE(done) << done.error();
  const std::vector<std::filesystem::path> beside(2, exe_dir.path() / "resources" / "icon.png");
  EXPECT_EQ(app.png_requests, beside);  // the tray's, then the window's
  EXPECT_EQ(*app.tray->icon, *app.png);
}

TEST(Tray, FailureIsReturned) {
  fake_shell::FakeApplication app;
  // The error text given to the fake must come back from create_tray unchanged.
  app.fail("create_tray", "no tray facility");
  auto created = detail::create_tray(app, Settings{.hide_when_close = true}, "/nonexistent",
                                     app.default_icon());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "no tray facility");
}

TEST(Tray, MenuEvents) {
  struct Case {
    std::string id;
    MainState main;
    std::vector<std::string> log;
    std::vector<std::string> lines;
  };
  // Ids are matched exactly: "Quit" with a capital is reported as not handled, and so is an empty
  // id. A quote inside an id is printed with a backslash before it. Showing a main window that
  // does not exist does nothing and prints nothing.
  const std::vector<Case> cases = {
      {"quit", {}, {"exit 0"}, {"quit menu item was clicked"}},
      {"show",
       {.visible = false, .minimized = true},
       {"main.show", "main.set_focus"},
       {}},
      {"show", {.visible = true, .minimized = false}, {"main.show", "main.set_focus"}, {}},
      {"show", {.exists = false}, {}, {}},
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
    // Set-up entries are dropped so that the log holds what the click alone caused.
    app.log.clear();
    const auto out = lines_of(captured_after([&] { app.click_menu(c.id); }));
    EXPECT_EQ(effects_of(app.log), c.log);
    EXPECT_EQ(out, c.lines);
    EXPECT_EQ(app.exit_code, c.id == "quit" ? std::optional<int>(0) : std::nullopt);
    if (c.id == "show" && c.main.exists) {
      const auto* main = app.fake_window("main");
      EXPECT_TRUE(main->visible && !main->minimized && main->focused);
    }
  }
}

// Quitting from the menu goes straight to exit 0, unlike a close request, which opens the
// confirmation when quit_tip is set.
TEST(Tray, QuitAsksNothingEvenWithQuitTip) {
  fake_shell::FakeApplication app;
  prepare_main(app, {});
  ASSERT_TRUE(detail::create_tray(app, Settings{.quit_tip = true, .hide_when_close = true},
                                  "/nonexistent", app.default_icon()));
  captured_after([&] { app.click_menu("quit"); });
  EXPECT_TRUE(app.dialogs.empty());
  EXPECT_EQ(app.exit_code, 0);
}

// All 6 kinds, 3 buttons, 2 press states and 2 main window states are combined, 72 in total. Just
// 6 of them act: activate with a main window, whatever the button or press state.
TEST(Tray, OnlyTheIconsActivationBringsTheWindowForward) {
  using Kind = TrayIconEvent::Kind;
  const std::vector<std::string> forward = {"main.show", "main.set_focus"};
  for (auto kind :
       {Kind::click, Kind::double_click, Kind::activate, Kind::enter, Kind::move, Kind::leave}) {
    for (auto button : {MouseButton::left, MouseButton::right, MouseButton::middle}) {
      for (bool pressed : {true, false}) {
        for (bool main_exists : {true, false}) {
          SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + "/" +
                       std::to_string(static_cast<int>(button)) + "/" + std::to_string(pressed) +
                       "/" + std::to_string(main_exists));
          fake_shell::FakeApplication app;
          prepare_main(app, {.exists = main_exists, .visible = false, .minimized = true});
          // The handler is called directly, so no tray has to be created first.
          handle_tray_icon_event(app, TrayIconEvent{kind, button, pressed});
          const bool acts = kind == Kind::activate && main_exists;
          EXPECT_EQ(effects_of(app.log), acts ? forward : std::vector<std::string>{});
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillbox
