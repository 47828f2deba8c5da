// Windows a page opens: the size the page asks for, within bounds, and the zoom they start at.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "policy/policy.hpp"
#include "fixture.hpp"

namespace quillbox {
namespace {

using shell::RequestedGeometry;
using shell::Size;
using testing_support::captured_after;
using testing_support::neutral_settings;

// The table gives the rule side by side: a zero, negative, non-finite or absurdly large side
// counts as not asked. With no side left there is no size at all; with one left, the other comes
// from the fallback. The result is then raised to at least 100 and cut to the screen, the fallback
// side included: a height of 300 on an 800x600 screen gives 1024x300, then 800x300. A 0x0 screen
// means unknown and cuts nothing, so 4000x3000 stays.
TEST(RequestedWindowSize, WithinBoundsAndTheScreen) {
  const Size fallback{1024, 768};
  const Size screen{1280, 800};
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    RequestedGeometry geometry;
    std::optional<Size> size;
  };
  const std::vector<Case> cases = {
      {"as asked", {{400, 300}, screen}, Size{400, 300}},
      {"nothing asked", {{0, 0}, screen}, std::nullopt},
      {"width only", {{400, 0}, screen}, Size{400, 768}},
      {"height only", {{0, 300}, screen}, Size{1024, 300}},
      {"tiny grows to the minimum", {{10, 1}, screen}, Size{100, 100}},
      {"larger than the screen", {{4000, 3000}, screen}, Size{1280, 800}},
      {"screen unknown", {{4000, 3000}, {0, 0}}, Size{4000, 3000}},
      {"absurd sides are not asked", {{1e9, nan}, screen}, std::nullopt},
      {"absurd width, real height", {{inf, 300}, screen}, Size{1024, 300}},
      {"negative", {{-400, -300}, screen}, std::nullopt},
      {"fallback clamped to a small screen", {{0, 300}, {800, 600}}, Size{800, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = requested_window_size(c.geometry, fallback);
    // Fatal, because the lines below read the expected size whenever a size came back, and reading
    // an empty optional is undefined.
    ASSERT_EQ(size.has_value(), c.size.has_value());
    if (size) {
      EXPECT_DOUBLE_EQ(size->width, c.size->width);
      EXPECT_DOUBLE_EQ(size->height, c.size->height);
    }
  }
}

// Both answers that open a window carry the sizing rule; the popup gets the application's
// user agent and the current zoom.
TEST(RequestedWindowSize, EveryOpenedWindowFollowsThePage) {
  Settings settings = neutral_settings();
  settings.user_agent = "Agent/1";
  // An empty title makes the answers carry title_from_page, which the loop over both answers
  // calls.
  settings.exe_title = "";
  fake_shell::FakeApplication app;
  shell::WindowAnswer first;
  captured_after([&] {
    first = on_window_request(settings, app, *app.services().data, {.user_gesture = true});
  });
  ASSERT_EQ(first.kind, shell::WindowAnswer::Kind::window);
  ASSERT_TRUE(first.size_for);
  EXPECT_EQ(first.size_for({{400, 300}, {1280, 800}}), (Size{400, 300}));

  // A window labelled new-window turns the same request into a popup. Its zoom differs from the
  // usual 1.0 so that the popup's zoom can be seen to be taken over.
  app.add_window("new-window").zoom_level = 1.5;
  shell::WindowAnswer second;
  captured_after([&] {
    second = on_window_request(settings, app, *app.services().data, {.user_gesture = true});
  });
  ASSERT_EQ(second.kind, shell::WindowAnswer::Kind::popup);
  ASSERT_TRUE(second.size_for);
  // The page gives no width here, so 1024 is the fallback side, as in the table above.
  EXPECT_EQ(second.size_for({{0, 300}, {1280, 800}}), (Size{1024, 300}));
  EXPECT_EQ(second.settings.user_agent, "Agent/1");
  EXPECT_DOUBLE_EQ(second.settings.zoom, 1.5);

  // No exeTitle: the page's title, cut as every title a page gives.
  const std::string huge(5000, 'a');
  for (const auto* answer : {&first, &second}) {
    ASSERT_TRUE(answer->settings.title_from_page);
    EXPECT_EQ(answer->settings.title_from_page("Page"), "Page");
    EXPECT_EQ(answer->settings.title_from_page(huge), huge.substr(0, page_title_limit));
  }

  settings.exe_title = "Fixed";
  // With the label free again the request is back in the state of the first one, and the title
  // setting is the difference.
  app.remove_window("new-window");
  shell::WindowAnswer titled;
  captured_after([&] {
    titled = on_window_request(settings, app, *app.services().data, {.user_gesture = true});
  });
  EXPECT_EQ(titled.settings.title, "Fixed");
  // A fixed title leaves the callback empty, so a page has no way to replace it.
  EXPECT_FALSE(titled.settings.title_from_page);

  shell::WindowAnswer refused;
  captured_after([&] {
    refused = on_window_request(settings, app, *app.services().data, {.user_gesture = false});
  });
  EXPECT_EQ(refused.kind, shell::WindowAnswer::Kind::refuse);
}

}  // namespace
}  // namespace quillbox
