// The skeleton every backend shares: what it decides for a page's window request, the order of
// its window events and of its run, and which key events reach the policies.
#include "shell/backend_core.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/fake/fake_shell.hpp"

namespace quillbox::shell {
namespace {

using fake_shell::FakeApplication;
using fake_shell::FakeWindow;

// A core over the fake application, whose windows are fake windows, with the events the
// Builder heard, in order.
struct Skeleton {
  explicit Skeleton(Builder builder = {}) : core(app, with_log(std::move(builder)), {}) {}

  Builder with_log(Builder builder) {
    builder.on_window_event = [this](Application&, Window& window, WindowEvent event) {
      const bool shown = static_cast<FakeWindow&>(window).visible;
      heard.push_back(window.label() + (event == WindowEvent::created ? " created" : " other") +
                      (shown ? " shown" : " hidden"));
      if (event == WindowEvent::destroyed) heard.back() = window.label() + " destroyed";
      return Policy::allow;
    };
    return builder;
  }

  Window& add(std::string label, bool visible = true) {
    WindowSettings settings;
    settings.label = std::move(label);
    settings.visible = visible;
    return core.add_window(std::move(settings), [this](WindowSettings hidden) {
      return std::make_unique<FakeWindow>(app, std::move(hidden));
    });
  }

  FakeApplication app;
  BackendCore core;
  std::vector<std::string> heard;
};

// ---- a page's window request ----

struct RequestCase {
  const char* name;
  WindowAnswer::Kind answer;
  std::string label;  // of the answer's window
  RequestedWindow::Kind kind;
  std::string named;  // the window's label; empty for a refusal
  bool keeps_answer_settings;
};

TEST(WindowRequest, OpensTheAnswersWindowOrANamedPopup) {
  const std::vector<RequestCase> cases = {
      {"refused", WindowAnswer::Kind::refuse, "", RequestedWindow::Kind::refuse, "", false},
      {"window", WindowAnswer::Kind::window, "docs", RequestedWindow::Kind::window, "docs", true},
      // A label already taken, or none, never gives a second window of one name: a popup.
      {"taken label", WindowAnswer::Kind::window, "main", RequestedWindow::Kind::popup, "popup-1",
       false},
      {"no label", WindowAnswer::Kind::window, "", RequestedWindow::Kind::popup, "popup-1", false},
      {"popup", WindowAnswer::Kind::popup, "", RequestedWindow::Kind::popup, "popup-1", true},
      // The backend names popups: a label the policy gives one is not kept.
      {"popup with a label", WindowAnswer::Kind::popup, "docs", RequestedWindow::Kind::popup,
       "popup-1", true},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    Builder builder;
    builder.on_window_request = [&](Application&, const WindowRequest&) {
      WindowAnswer answer;
      answer.kind = c.answer;
      answer.settings.label = c.label;
      answer.settings.user_agent = "agent";
      answer.settings.zoom = 1.5;
      answer.settings.title_from_page = [](std::string_view title) {
        return "[" + std::string(title) + "]";
      };
      answer.size_for = [](const RequestedGeometry&) { return Size{300, 200}; };
      return answer;
    };
    Skeleton skeleton(std::move(builder));
    skeleton.add("main");
    const RequestedWindow requested = skeleton.core.window_request(true);
    EXPECT_EQ(requested.kind, c.kind);
    if (c.kind == RequestedWindow::Kind::refuse) continue;
    EXPECT_EQ(requested.settings.label, c.named);
    EXPECT_EQ(requested.settings.user_agent == "agent", c.keeps_answer_settings);
    EXPECT_EQ(requested.settings.zoom, c.keeps_answer_settings ? 1.5 : 1.0);
    // Every window opened for a page follows its page's title by the policy's rule.
    ASSERT_TRUE(requested.settings.title_from_page);
    EXPECT_EQ(requested.settings.title_from_page("Page"), "[Page]");
    ASSERT_TRUE(requested.size_for);
    EXPECT_EQ(requested.size_for({}), (Size{300, 200}));
    // A popup stays hidden until its page is ready to be shown.
    if (c.kind == RequestedWindow::Kind::popup) {
      EXPECT_FALSE(requested.settings.visible);
    }
  }
}

TEST(WindowRequest, PopupsAreNumberedInTurnAndTheGestureReachesThePolicy) {
  std::vector<bool> gestures;
  std::vector<WindowAnswer::Kind> answers = {WindowAnswer::Kind::popup, WindowAnswer::Kind::refuse,
                                             WindowAnswer::Kind::popup};
  Builder builder;
  builder.on_window_request = [&](Application&, const WindowRequest& request) {
    gestures.push_back(request.user_gesture);
    WindowAnswer answer;
    answer.kind = answers[gestures.size() - 1];
    return answer;
  };
  Skeleton skeleton(std::move(builder));
  skeleton.core.user_pressed();
  EXPECT_EQ(skeleton.core.window_request(true).settings.label, "popup-1");
  skeleton.core.user_pressed();
  EXPECT_EQ(skeleton.core.window_request(false).kind, RequestedWindow::Kind::refuse);
  EXPECT_EQ(skeleton.core.window_request(true).settings.label, "popup-2");
  EXPECT_EQ(gestures, (std::vector<bool>{true, false, true}));
}

// One press allows one privileged action, whatever the page or engine says of the user: one
// click once opened ten popups and thirty addresses, and calls 3 s later still went through.
TEST(UserActivation, OnePressOpensOneWindowOrOneAddress) {
  using Clock = UserActivations::Clock;
  std::vector<bool> gestures;  // as the window-request policy heard them
  Builder builder;
  builder.on_window_request = [&](Application&, const WindowRequest& request) {
    gestures.push_back(request.user_gesture);
    WindowAnswer answer;
    answer.kind = request.user_gesture ? WindowAnswer::Kind::popup : WindowAnswer::Kind::refuse;
    return answer;
  };
  // As the navigation policy answers: mail addresses go to the opener on a click.
  builder.on_navigation = [](Application&, Window&, const Navigation& navigation) {
    if (!navigation.url.starts_with("mailto:")) return NavigationAnswer::show;
    return navigation.user_gesture ? NavigationAnswer::open_outside : NavigationAnswer::refuse;
  };
  builder.commands = {{"open", Grant::any_page, std::nullopt,
                       [](Application&, Window*, const nlohmann::json&, Settle settle) {
                         settle(nlohmann::json("opened"));
                       },
                       true, true}};
  Skeleton skeleton(std::move(builder));
  Window& main = skeleton.add("main");
  const auto window = [&] {
    return skeleton.core.window_request(true).kind == RequestedWindow::Kind::popup ? "window"
                                                                                  : "-";
  };
  const auto mail = [&] {
    return skeleton.core.navigation(main, Navigation{"mailto:a@b.c", false, true}) ==
                   NavigationAnswer::open_outside
               ? "mail"
               : "-";
  };
  const auto call = [&] {
    std::string settled;
    skeleton.core.page_call(&main, CallSource("https://a.example/", "", true),
                            R"({"cmd":"open"})", [&](const Result<nlohmann::json>& result) {
                              settled = result ? "open" : "-";
                            });
    return settled;
  };
  const auto link = [&] {
    return skeleton.core.navigation(main, Navigation{"https://a.example/next", false, true}) ==
                   NavigationAnswer::show
               ? "link"
               : "-";
  };
  const auto now = Clock::now();
  struct Case {
    const char* name;
    std::optional<Clock::time_point> pressed;
    std::function<std::string()> first, second;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"no press", std::nullopt, window, call, "- -"},
      {"two windows", now, window, window, "window -"},
      {"two calls", now, call, call, "open -"},
      {"two mail links", now, mail, mail, "mail -"},
      {"a window, then a call", now, window, call, "window -"},
      {"a call, then a mail link", now, call, mail, "open -"},
      // A link the window shows opens nothing: the press is still there for the next.
      {"a link, then a window", now, link, window, "link window"},
      {"a press 3 s ago", now - std::chrono::seconds(3), window, call, "- -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pressed) skeleton.core.user_pressed(*c.pressed);
    const std::string first = c.first();
    EXPECT_EQ(first + " " + c.second(), c.outcome);
    // What is left is spent or old before the next case.
    skeleton.core.user_pressed(now - std::chrono::seconds(10));
  }
  // Each press allows the next.
  for (int i = 0; i < 3; ++i) {
    skeleton.core.user_pressed();
    EXPECT_EQ(window(), std::string("window"));
  }
}

TEST(WindowRequest, WithoutAHandlerEveryRequestIsRefused) {
  Skeleton skeleton;
  EXPECT_EQ(skeleton.core.window_request(true).kind, RequestedWindow::Kind::refuse);
}

// ---- the window registry ----

TEST(WindowRegistry, AWindowIsReportedBeforeItIsShownAndFreedBeforeItIsReportedGone) {
  Skeleton skeleton;
  skeleton.add("main");
  skeleton.add("hidden", false);
  EXPECT_EQ(skeleton.heard,
            (std::vector<std::string>{"main created hidden", "hidden created hidden"}));
  EXPECT_TRUE(static_cast<FakeWindow*>(skeleton.core.window("main"))->visible);
  EXPECT_FALSE(static_cast<FakeWindow*>(skeleton.core.window("hidden"))->visible);

  Window& main = *skeleton.core.window("main");
  std::unique_ptr<Window> freed;
  skeleton.core.remove_window(main, [&](std::unique_ptr<Window> gone) {
    // The window has left the registry before the policy hears of it.
    EXPECT_EQ(skeleton.core.window("main"), nullptr);
    freed = std::move(gone);
  });
  EXPECT_EQ(freed.get(), &main);
  EXPECT_EQ(skeleton.heard.back(), "main destroyed");
  EXPECT_FALSE(skeleton.core.holds(main));
  EXPECT_EQ(skeleton.core.windows().size(), 1u);

  // A window gone already is not reported twice.
  skeleton.core.remove_window(*freed, [](std::unique_ptr<Window>) { ADD_FAILURE(); });
  EXPECT_EQ(skeleton.heard.size(), 3u);
}

TEST(WindowRegistry, ANewWindowNeedsALabelOfItsOwn) {
  Skeleton skeleton;
  skeleton.add("main");
  WindowSettings settings;
  EXPECT_EQ(skeleton.core.check_new_window(settings).error(), "a window needs a label");
  settings.label = "main";
  EXPECT_EQ(skeleton.core.check_new_window(settings).error(),
            "a window labelled `main` already exists");
  settings.label = "second";
  EXPECT_TRUE(skeleton.core.check_new_window(settings));
}

// ---- the run ----

TEST(Run, SetUpThenTheLoopWhileAWindowIsThereThenTheEnd) {
  struct Case {
    const char* name;
    bool setup_fails;
    bool opens_window;
    bool exits_in_setup;
    std::optional<std::string> loop_error;
    bool loops;
    std::expected<int, RunError::Stage> result;
    bool on_exit;
  };
  const std::vector<Case> cases = {
      {"a window", false, true, false, std::nullopt, true, 7, true},
      // With no window the run would never end: no loop.
      {"no window", false, false, false, std::nullopt, false, 0, true},
      {"exit in set-up", false, true, true, std::nullopt, false, 3, true},
      {"set-up fails", true, true, false, std::nullopt, false,
       std::unexpected(RunError::Stage::setup), false},
      {"the platform fails", false, true, false, "no engine", true,
       std::unexpected(RunError::Stage::build), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool exited = false;
    Builder builder;
    FakeApplication* app_seen = nullptr;
    Skeleton* self = nullptr;
    builder.on_setup = [&](Application& app) -> Result<> {
      app_seen = static_cast<FakeApplication*>(&app);
      if (c.opens_window) self->add("main");
      if (c.exits_in_setup) {
        EXPECT_FALSE(self->core.exit(3));
      }
      if (c.setup_fails) return std::unexpected("no set-up");
      return {};
    };
    builder.on_exit = [&](Application&) { exited = true; };
    Skeleton skeleton(std::move(builder));
    self = &skeleton;
    bool looped = false;
    const auto result = skeleton.core.run(
        [&] {
          looped = true;
          // Inside the loop an exit is for the backend to carry out.
          EXPECT_TRUE(skeleton.core.exit(7));
        },
        [&] { return c.loop_error; });
    EXPECT_EQ(app_seen, &skeleton.app);
    EXPECT_EQ(looped, c.loops);
    EXPECT_EQ(exited, c.on_exit);
    if (c.result) {
      EXPECT_EQ(result, *c.result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().stage, c.result.error());
    }
  }
}

// ---- held keys ----

TEST(HeldKeys, OnePressAndOneReleaseReachThePolicies) {
  using enum ShortcutState;
  struct Event {
    std::uint64_t code;
    ShortcutState state;
    bool passes;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  const std::vector<Case> cases = {
      {"a press and its release", {{10, pressed, true}, {10, released, true}}},
      {"a held key repeats its press",
       {{10, pressed, true}, {10, pressed, false}, {10, pressed, false}, {10, released, true}}},
      {"a release without its press (pressed in another window)", {{10, released, false}}},
      {"a second release", {{10, pressed, true}, {10, released, true}, {10, released, false}}},
      {"two keys held together",
       {{10, pressed, true},
        {20, pressed, true},
        {10, released, true},
        {20, pressed, false},
        {20, released, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldKeys keys;
    for (const Event& event : c.events)
      EXPECT_EQ(keys.passes(event.code, event.state), event.passes);
  }
}

TEST(HeldKeys, KeysHeldWhenTheKeyboardLeavesAreReleasedElsewhere) {
  HeldKeys keys;
  EXPECT_TRUE(keys.passes(10, ShortcutState::pressed));
  keys.clear();
  EXPECT_FALSE(keys.passes(10, ShortcutState::released));
  EXPECT_TRUE(keys.passes(10, ShortcutState::pressed));
}

// A frame of another site inside the page once saved a hundred files without a click.
TEST(UserActivation, AFrameOfAnotherSiteDownloadsOnlyOnTheUsersClick) {
  using Clock = UserActivations::Clock;
  const std::string top = "http://127.0.0.1:4321/index.html";
  struct Case {
    const char* name;
    std::string answer;
    std::optional<Clock::duration> pressed_ago;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"the top page's own site", "http://127.0.0.1:4321/report.zip", std::nullopt, true},
      {"the own site, another case", "HTTP://127.0.0.1:4321/a.zip", std::nullopt, true},
      {"another site", "https://ads.example/payload.zip", std::nullopt, false},
      {"another port", "http://127.0.0.1:4322/a.zip", std::nullopt, false},
      {"another site, on a click", "https://ads.example/a.zip", Clock::duration::zero(), true},
      {"another site, 3 s after a click", "https://ads.example/a.zip", std::chrono::seconds(3),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Skeleton skeleton;
    if (c.pressed_ago) skeleton.core.user_pressed(Clock::now() - *c.pressed_ago);
    EXPECT_EQ(skeleton.core.frame_download_allowed(c.answer, top), c.allowed);
    // A download spends no activation: asking again gets the same answer.
    EXPECT_EQ(skeleton.core.frame_download_allowed(c.answer, top), c.allowed);
  }
}

// ---- failed loads ----

TEST(FailedLoad, AnHttpErrorStatusFailsTheLoad) {
  for (const int status : {0, 100, 200, 204, 301, 304, 399})
    EXPECT_FALSE(failed_load_status(status)) << status;
  for (const int status : {400, 401, 404, 451, 500, 503, 599})
    EXPECT_TRUE(failed_load_status(status)) << status;
}

TEST(FailedLoad, AnAttachmentIsTheDispositionsTypeInAnyCase) {
  for (const char* saved : {"attachment", "Attachment; filename=\"a.html\"", " ATTACHMENT ;x=1",
                            "attachment\t"})
    EXPECT_TRUE(attachment_disposition(saved)) << saved;
  for (const char* shown : {"", "inline", "inline; filename=attachment", "attachments",
                            "x-attachment", ";attachment", "  "})
    EXPECT_FALSE(attachment_disposition(shown)) << shown;
}

// A start page the engine would save as a download left the window blank and said nothing.
TEST(FailedLoad, AnAnswerThatIsSavedFailsOnlyAWindowWithNothingToShow) {
  const UnshowableAnswer archive{"http://127.0.0.1:4321/data.bin", "application/octet-stream",
                                 false};
  const UnshowableAnswer attachment{"http://127.0.0.1:4321/index.html", "text/html", true};
  struct Case {
    const char* name;
    std::string shown;  // the page the window shows; empty: none, or the error page
    bool opened_by_page;
    bool fails;
  };
  for (const auto& [name, shown, opened_by_page, fails] : std::vector<Case>{
           {"the start page of a new window", "", false, true},
           {"the start page, opened from the empty page", "about:blank", false, true},
           {"a link from a page the window shows", "http://127.0.0.1:4321/", false, false},
           {"a window a page opened for it", "", true, false},
       }) {
    for (const auto& answer : {archive, attachment}) {
      const auto failure = unshowable_answer_failure(answer, shown, opened_by_page);
      ASSERT_EQ(failure.has_value(), fails) << name << " " << answer.url;
      if (!failure) continue;
      EXPECT_EQ(failure->url, answer.url);
      EXPECT_EQ(failure->http_status, 0);
      EXPECT_NE(failure->reason.find("(" + answer.mime_type + ")"), std::string::npos)
          << failure->reason;
    }
  }
  EXPECT_NE(unshowable_answer_failure(attachment, "", false)->reason.find("attachment"),
            std::string::npos);
  // The type is the server's text: no control characters, no endless line.
  const auto hostile = unshowable_answer_failure(
      {"http://x/", "text/x\n\x1b[31m" + std::string(5000, 'y'), false}, "", false);
  ASSERT_TRUE(hostile);
  EXPECT_EQ(hostile->reason.find_first_of("\n\x1b"), std::string::npos);
  EXPECT_LT(hostile->reason.size(), 200u);
  EXPECT_NE(unshowable_answer_failure({"http://x/", "", false}, "", false)->reason.find(
                "(no type)"),
            std::string::npos);
}

}  // namespace
}  // namespace quillbox::shell
