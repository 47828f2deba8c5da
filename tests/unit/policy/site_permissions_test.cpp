/*
 * Checks how a page's request for a permission is settled and how a page's notifications reach it.
 * A request goes through SitePermissions, which answers from a fixed rule, from the JSON store
 * kept in the application's data files, or by opening a dialog. The tests play the user with
 * answer_dialog and then compare the answers the page received with the text left in the store.
 * Notification events are fired by hand through the callback that the fake application recorded.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "policy/policy.hpp"

namespace quillbox {
namespace {

using shell::Permission;
// Name under which the fake application keeps the store among its data files.
constexpr const char* store = "site-permissions.json";
// The key of an answer in the store: scheme and host, without the path and query that a request's
// address carries.
constexpr const char* site = "https://maps.example";

// One page asking: the application, its main window and the answers received, in order. The window
// is a reference into app, so app has to be declared before it. The answer callbacks hold a
// pointer to this object, which therefore must stay in place until the dialogs are answered.
struct Asking {
  fake_shell::FakeApplication app;
  fake_shell::FakeWindow& window = app.add_window("main");
  std::vector<bool> answers;

  // The default address has a path and a query, so an answer stored under the bare site shows that
  // they were cut off.
  void request(const SitePermissions& permissions, Permission permission, bool own = false,
               std::string url = std::string(site) + "/route?a=1") {
    permissions.request(app, window, {permission, std::move(url), own},
                        [this](bool allow) { answers.push_back(allow); });
  }
};

TEST(SitePermissions, EachRequestIsAnsweredByTheRuleTheStoreOrTheUser) {
  // The optional user has three states: true and false are answers to a dialog, and nullopt also
  // demands that no dialog opens.
  struct Case {
    std::string name;
    Permission permission;
    bool own = false;  // the top page is the application's own
    bool private_mode = false;
    std::string stored{};        // the store's text, "" for none
    std::optional<bool> user{};  // the user's answer to the question; nullopt: none is asked
    bool allowed;
    std::string stored_after{};  // "" when nothing is written
  };
  // Being the application's own page settles notifications but not geolocation, where a stored
  // denial still holds. Private mode passes over the store both ways: camera-microphone is stored
  // as true, yet the user is asked, denies, and the text stays as it was. Device names follow the
  // stored camera answer and open no dialog.
  const std::vector<Case> cases = {
      {.name = "own pages notify unasked",
       .permission = Permission::notifications,
       .own = true,
       .allowed = true},
      {.name = "another site is asked, and allowed",
       .permission = Permission::notifications,
       .user = true,
       .allowed = true,
       .stored_after = R"({"https://maps.example":{"notifications":true}})"},
      {.name = "a denial is remembered",
       .permission = Permission::camera,
       .user = false,
       .allowed = false,
       .stored_after = R"({"https://maps.example":{"camera":false}})"},
      {.name = "a remembered denial is not asked again",
       .permission = Permission::geolocation,
       .own = true,
       .stored = R"({"https://maps.example":{"geolocation":false}})",
       .allowed = false},
      {.name = "a remembered grant is kept beside other sites' answers",
       .permission = Permission::microphone,
       .stored = R"({"https://other.example":{"camera":true}})",
       .user = true,
       .allowed = true,
       .stored_after =
           R"({"https://maps.example":{"microphone":true},"https://other.example":{"camera":true}})"},
      {.name = "private mode asks and writes nothing",
       .permission = Permission::camera_and_microphone,
       .private_mode = true,
       .stored = R"({"https://maps.example":{"camera-microphone":true}})",
       .user = false,
       .allowed = false},
      {.name = "a damaged store asks again",
       .permission = Permission::clipboard_read,
       .stored = "{not json",
       .user = true,
       .allowed = true,
       .stored_after = R"({"https://maps.example":{"clipboard-read":true}})"},
      {.name = "pointer lock is given", .permission = Permission::pointer_lock, .allowed = true},
      {.name = "device names go to a site allowed a camera",
       .permission = Permission::device_info,
       .stored = R"({"https://maps.example":{"camera":true}})",
       .allowed = true},
      {.name = "device names go to no other",
       .permission = Permission::device_info,
       .stored = R"({"https://maps.example":{"camera":false}})",
       .allowed = false},
      {.name = "an unknown permission is refused",
       .permission = Permission::other,
       .own = true,
       .allowed = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Asking asking;
    // Filled before SitePermissions is created, so the test does not depend on when the store is
    // read.
    if (!c.stored.empty()) asking.app.data_files[store] = c.stored;
    const SitePermissions permissions(false, c.private_mode, asking.app.services().data);
    asking.request(permissions, c.permission, c.own);
    // Tests whether an answer is given, not whether it is yes: a denial also needs its one dialog.
    ASSERT_EQ(asking.app.dialogs.size(), c.user ? 1u : 0u);
    if (c.user) asking.app.answer_dialog(0, *c.user);
    // Compares the whole list, so a page that is answered twice, or not at all, fails too.
    EXPECT_EQ(asking.answers, std::vector<bool>{c.allowed});
    if (c.stored_after.empty()) {
      EXPECT_EQ(asking.app.data_files.count(store) ? asking.app.data_files[store] : "", c.stored)
          << "the store was rewritten";
    } else {
      // Compared as parsed JSON, so that spacing and the order of keys do not matter.
      EXPECT_EQ(nlohmann::json::parse(asking.app.data_files[store]),
                nlohmann::json::parse(c.stored_after));
    }
  }
}

TEST(SitePermissions, TheQuestionNamesTheSiteAndWhatItWants) {
  struct Case {
    bool chinese;
    bool own;
    std::string dialog;
  };
  // An own page is named as this application and not by its address. The Chinese flag changes the
  // title, the question and both buttons.
  const std::vector<Case> cases = {
      {false, false,
       "show_message question|TIP|https://maps.example wants to know your "
       "location.|Allow|Deny|main"},
      {false, true,
       "show_message question|TIP|This application wants to know your location.|Allow|Deny|main"},
      {true, false,
       "show_message question|提示|https://maps.example 请求获取您的位置。|允许|拒绝|main"},
  };
  for (const auto& c : cases) {
    Asking asking;
    asking.request(SitePermissions(c.chinese, false, asking.app.services().data),
                   Permission::geolocation, c.own);
    EXPECT_EQ(asking.app.log.back(), c.dialog);
  }
}

TEST(SitePermissions, RequestsWhileTheQuestionIsOpenShareItsAnswer) {
  Asking asking;
  const SitePermissions permissions(false, false, asking.app.services().data);
  asking.request(permissions, Permission::geolocation);
  // Another path of the same site joins the open question, because questions are shared by site
  // and permission.
  asking.request(permissions, Permission::geolocation, false, std::string(site) + "/other");
  // A different permission of the same site gets a dialog of its own.
  asking.request(permissions, Permission::camera);
  ASSERT_EQ(asking.app.dialogs.size(), 2u);  // one for the location, one for the camera
  asking.app.answer_dialog(0, true);
  // One click answers both location requests; the camera request is still waiting.
  EXPECT_EQ(asking.answers, (std::vector<bool>{true, true}));
  asking.app.answer_dialog(1, false);
  EXPECT_EQ(asking.answers, (std::vector<bool>{true, true, false}));
  // Answered: a later request is not asked again.
  asking.request(permissions, Permission::geolocation);
  // The count stays at two, and the answer comes from what was remembered.
  EXPECT_EQ(asking.app.dialogs.size(), 2u);
  EXPECT_EQ(asking.answers.back(), true);
}

TEST(SitePermissions, AnAnswerThatCannotBeStoredStillReachesThePage) {
  Asking asking;
  asking.app.fail("write_data_file", "disk full");
  // The SitePermissions object is a temporary that is gone after this statement, so the answer
  // given below has to arrive without it.
  asking.request(SitePermissions(false, false, asking.app.services().data),
                 Permission::geolocation);
  asking.app.answer_dialog(0, true);
  EXPECT_EQ(asking.answers, std::vector<bool>{true});
}

TEST(PageNotifications, AClickBringsThePagesWindowForwardAndReachesThePage) {
  fake_shell::FakeApplication app;
  auto& window = app.add_window("main");
  // Minimized first, so that the click has something to undo.
  window.minimized = true;
  std::vector<std::string> page;
  const auto id = show_page_notification(
      app, window,
      {"Reminder", "Stand up", [&] { page.push_back("click"); }, [&] { page.push_back("close"); }});
  ASSERT_TRUE(id);
  ASSERT_EQ(app.notifications.size(), 1u);
  EXPECT_EQ(app.notifications[0].notification, (shell::Notification{"Reminder", "Stand up", true}));
  app.log.clear();
  // Being shown calls neither of the page's callbacks; the list at the end holds just the click
  // and the close.
  app.notifications[0].on_event(shell::NotificationEvent::shown);
  app.notifications[0].on_event(shell::NotificationEvent::clicked);
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(window.minimized);
  EXPECT_TRUE(window.focused);
  app.notifications[0].on_event(shell::NotificationEvent::closed);
  EXPECT_EQ(page, (std::vector<std::string>{"click", "close"}));
}

TEST(PageNotifications, WithoutANotificationServiceThePageHearsItClosed) {
  fake_shell::FakeApplication app;
  auto& window = app.add_window("main");
  bool closed = false;
  // The click callback is left empty, as the page set none.
  show_page_notification(app, window, {"Reminder", "", {}, [&] { closed = true; }});
  app.remove_window("main");  // a click or a close may come after the window is gone
  // An unavailable service is passed to the page as a close, so a page waiting for the end of its
  // notification is not left hanging.
  app.notifications[0].on_event(shell::NotificationEvent::unavailable);
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace quillbox
