// A second start of the application hands over to the running one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "policy/policy.hpp"

namespace quillbox {
namespace {

using testing_support::captured_after;
using testing_support::lines_of;
using testing_support::prepare_main;

TEST(SecondInstance, FocusesTheMainWindowOnly) {
  fake_shell::FakeApplication app;
  // Hidden and minimized on purpose: a hand-over that also showed or restored the window would
  // change these flags or add a log entry.
  prepare_main(app, {.visible = false, .minimized = true});
  const auto out = captured_after([&] { on_second_instance(app, {"a", "b"}, "/somewhere"); });
  EXPECT_EQ(app.log, std::vector<std::string>{"main.set_focus"});
  EXPECT_FALSE(app.fake_window("main")->visible);
  EXPECT_TRUE(app.fake_window("main")->minimized);
  EXPECT_EQ(out, "");
}

TEST(SecondInstance, NoMainWindowIsOneLine) {
  fake_shell::FakeApplication app;
  // Another window is open, which shows that the focus does not fall back to it when main is
  // absent.
  app.add_window("new-window");
  const auto out = lines_of(captured_after([&] { on_second_instance(app, {}, ""); }));
  EXPECT_TRUE(app.log.empty());
  // Fatal, since the next line reads the first element.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("no main window"), std::string::npos);
}

}  // namespace
}  // namespace quillbox
