#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/policy.hpp"
#include "fixture.hpp"

namespace quillbox {
namespace {

using shell::Extension;
using testing_support::lines_of;
using testing_support::neutral_config;
using testing_support::PolicyTest;

// ---- Extensions -----------------------------------------------------------------------

struct ExtensionCase {
  std::string save_position, single_instance, new_window_in_browser, auto_start;
  std::vector<Extension> expected;
};

TEST(Assembly, AttachesExtensionsInOrderUnderTheirKeys) {
  const std::vector<ExtensionCase> cases = {
      {"false", "false", "false", "false", {Extension::dialogs}},
      {"true",
       "true",
       "true",
       "true",
       {Extension::window_state, Extension::single_instance, Extension::opener,
        Extension::autostart, Extension::dialogs}},
      {"true", "false", "false", "false", {Extension::window_state, Extension::dialogs}},
      {"false", "true", "false", "false", {Extension::single_instance, Extension::dialogs}},
      {"false", "false", "true", "false", {Extension::opener, Extension::dialogs}},
      {"false", "false", "false", "true", {Extension::autostart, Extension::dialogs}},
      {"TRUE", "True", " true", "1", {Extension::dialogs}},
  };
  for (const auto& c : cases) {
    Config config = neutral_config();
    config.savePosition = c.save_position;
    config.singleInstance = c.single_instance;
    config.newWindowInBrowser = c.new_window_in_browser;
    config.autoStart = c.auto_start;
    EXPECT_EQ(assemble(config, 0).extensions, c.expected)
        << c.save_position << c.single_instance << c.new_window_in_browser << c.auto_start;
  }
}

TEST(Assembly, HandsTheShellEveryHandlerAndOnlySetTitle) {
  const auto builder = assemble(neutral_config(), 0);
  EXPECT_TRUE(builder.on_setup);
  EXPECT_TRUE(builder.on_window_event);
  EXPECT_TRUE(builder.on_second_instance);
  ASSERT_EQ(builder.commands.size(), 1u);
  EXPECT_EQ(builder.commands.begin()->first, "set_title");
}

TEST_F(PolicyTest, SetupHookOwnsItsCopyWithPortAndLanguage) {
  config.createServer = "true";
  config.targetUrl = "index.html";
  config.useEnglish = "false";
  config.exeAlert = "hi";
  auto builder = assemble(config, 4321);
  config.targetUrl = "changed.html";  // the hook keeps its own copy

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(builder.on_setup(app));
  ::testing::internal::GetCapturedStdout();
  EXPECT_NE(std::ranges::find(app.log, "show_message info|提示|hi|确认|-|main"), app.log.end());
  EXPECT_NE(
      std::ranges::find(
          app.log, R"(main.eval window.location.replace("http://localhost:4321/index.html");)"),
      app.log.end());
}

TEST_F(PolicyTest, WindowEventHandlerOwnsTheRecord) {
  config.hideWhenClose = "true";
  auto builder = assemble(config, 0);
  config.hideWhenClose = "false";
  auto& main = app.add_window("main");
  EXPECT_EQ(builder.on_window_event(app, main, shell::WindowEvent::close_requested),
            shell::Policy::block);
  EXPECT_EQ(app.log, std::vector<std::string>{"main.hide"});
}

TEST_F(PolicyTest, SecondInstanceCallbackFocusesTheMainWindow) {
  auto builder = assemble(config, 0);
  app.add_window("main");
  builder.on_second_instance(app, {"--x"}, "/tmp");
  EXPECT_EQ(app.log, std::vector<std::string>{"main.set_focus"});
}

// ---- set_title ------------------------------------------------------------------------

struct SetTitleCase {
  std::string name;
  bool from_window;
  nlohmann::json args;
  std::optional<std::string> title;  // nullopt: rejected
  std::string error;                 // part of the rejection
};

TEST_F(PolicyTest, SetTitleCommand) {
  const std::vector<SetTitleCase> cases = {
      {"Plain", true, {{"title", "Hello"}}, "Hello", ""},
      {"Empty", true, {{"title", ""}}, "", ""},
      {"Unicode", true, {{"title", "标题 ✓"}}, "标题 ✓", ""},
      {"ExtraArguments", true, {{"title", "T"}, {"other", 1}}, "T", ""},
      {"NotAWindow", false, {{"title", "Hello"}}, std::nullopt, "not a window"},
      {"Missing", true, nlohmann::json::object(), std::nullopt, "title"},
      {"NotText", true, {{"title", 42}}, std::nullopt, "title"},
      {"Null", true, {{"title", nullptr}}, std::nullopt, "title"},
      {"NotAnObject", true, nlohmann::json::array({"Hello"}), std::nullopt, "title"},
  };
  const auto command = assemble(config, 0).commands.at("set_title");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_shell::FakeApplication fresh;
    auto& window = fresh.add_window("new-window");
    ::testing::internal::CaptureStdout();
    auto result = command(fresh, c.from_window ? &window : nullptr, c.args);
    const auto out = lines_of(::testing::internal::GetCapturedStdout());
    if (c.title) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, nlohmann::json(nullptr));
      EXPECT_EQ(window.title(), *c.title);
      EXPECT_EQ(fresh.log, std::vector<std::string>{"new-window.set_title " + *c.title});
      ASSERT_EQ(out.size(), 1u);
      EXPECT_NE(out[0].find("new-window"), std::string::npos) << out[0];
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
      EXPECT_TRUE(fresh.log.empty());
      EXPECT_TRUE(out.empty());
    }
  }
}

}  // namespace
}  // namespace quillbox
