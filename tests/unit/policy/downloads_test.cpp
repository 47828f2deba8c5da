#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "policy/policy.hpp"
#include "fixture.hpp"

namespace quillbox {
namespace {

using testing_support::captured_after;
using testing_support::TempDir;

// The name a download is to get: inside the folder, cleaned. Taken names are numbered when
// the finished file is placed (the services' place_file).
TEST(Downloads, DestinationIsInsideTheFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.csv", "report.csv"}, {"../../.bashrc", "bashrc"}, {"..\\..\\evil.exe", "evil.exe"},
      {"/etc/passwd", "passwd"},    {"..", "download"},          {"", "download"},
      {"a\nb\tc.txt", "abc.txt"},   {"trailing. ", "trailing"},  {"页面.pdf", "页面.pdf"},
  };
  for (const auto& [suggested, expected] : cases) {
    SCOPED_TRACE(suggested);
    const std::filesystem::path folder = "/home/u/Downloads";
    const auto file = download_destination(folder, suggested);
    EXPECT_EQ(file.parent_path(), folder);
    EXPECT_EQ(path_to_utf8(file.filename()), expected);
  }
}

TEST(Downloads, AVeryLongNameKeepsItsEnd) {
  const auto file = download_destination("/d", std::string(500, 'x') + ".zip");
  EXPECT_EQ(file.filename().string().size(), 200u);
  EXPECT_TRUE(file.filename().string().ends_with(".zip"));
}

TEST(Downloads, TheFolderIsMade) {
  TempDir home;
  fake_shell::FakeApplication app;
  app.downloads = home.path() / "Downloads";
  EXPECT_EQ(on_download(app, "a.txt"), app.downloads / "a.txt");
  EXPECT_TRUE(std::filesystem::is_directory(app.downloads));
}

// A desktop notification tells it; only where no notification service answers does a
// message of the main window say the same.
TEST(Downloads, TheUserIsToldWhereTheFileWentOrWhyNot) {
  struct Case {
    bool chinese;
    std::optional<std::string> error;
    std::string line;
    std::string notification;
    std::string fallback;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, "downloaded /d/a.txt", "notify Download finished|/d/a.txt|plain",
       "show_message info|TIP|Downloaded: /d/a.txt|OK|-|main"},
      {true, std::nullopt, "downloaded /d/a.txt", "notify 下载完成|/d/a.txt|plain",
       "show_message info|提示|已下载: /d/a.txt|确认|-|main"},
      {false, "disk full", "download of /d/a.txt failed: disk full",
       "notify Download failed|/d/a.txt\ndisk full|plain",
       "show_message error|TIP|Download failed: /d/a.txt\ndisk full|OK|-|main"},
  };
  for (const auto& c : cases) {
    for (const auto event :
         {shell::NotificationEvent::shown, shell::NotificationEvent::unavailable}) {
      fake_shell::FakeApplication app;
      app.add_window("main");
      const auto out = captured_after(
          [&] { DownloadNotices(c.chinese).finished(app, "/d/a.txt", c.error); });
      EXPECT_EQ(out, c.line + "\n");
      ASSERT_EQ(app.notifications.size(), 1u);
      app.notifications[0].on_event(event);
      std::vector<std::string> expected{c.notification};
      if (event == shell::NotificationEvent::unavailable) expected.push_back(c.fallback);
      EXPECT_EQ(app.log, expected);
    }
  }
}

// A page once saved a hundred files and opened a hundred and one message windows: while a notice
// is out the rest are counted, and one notice sums them up when it has gone.
TEST(Downloads, NoticesComeOneAtATimeAndSumUpTheRest) {
  for (const auto way : {shell::NotificationEvent::shown, shell::NotificationEvent::unavailable}) {
    SCOPED_TRACE(way == shell::NotificationEvent::shown ? "notifications" : "messages");
    const bool messages = way == shell::NotificationEvent::unavailable;
    fake_shell::FakeApplication app;
    app.add_window("main");
    const DownloadNotices notices(false);
    // The notice goes: the notification is closed, or its stand-in message answered.
    const auto gone = [&] {
      if (messages) app.answer_dialog(app.dialogs.size() - 1, true);
      else app.notifications.back().on_event(shell::NotificationEvent::closed);
    };
    // Without a notification service each new notification reports itself unavailable.
    std::size_t told = 0;
    const auto finish = [&](int from, int to, bool fail) {
      for (int i = from; i < to; ++i)
        notices.finished(app, "/d/f" + std::to_string(i),
                         fail ? std::optional<std::string>("disk full") : std::nullopt);
      for (; messages && told < app.notifications.size(); ++told)
        app.notifications[told].on_event(shell::NotificationEvent::unavailable);
    };
    const auto out = captured_after([&] {
      finish(0, 99, false);
      finish(99, 100, true);
    });
    // A line each; one notice.
    EXPECT_EQ(std::ranges::count(out, '\n'), 100);
    ASSERT_EQ(app.notifications.size(), 1u);
    EXPECT_EQ(app.dialogs.size(), messages ? 1u : 0u);
    EXPECT_EQ(app.notifications[0].notification.body, "/d/f0");
    gone();
    ASSERT_EQ(app.notifications.size(), 2u);
    EXPECT_EQ(app.notifications[1].notification.title, "Downloads ended, some failed");
    EXPECT_EQ(app.notifications[1].notification.body,
              "99 more downloads (1 failed); the last: /d/f99");
    if (messages) {
      app.notifications[told++].on_event(shell::NotificationEvent::unavailable);
      ASSERT_EQ(app.dialogs.size(), 2u);
      EXPECT_EQ(app.dialogs[1].dialog.message,
                "Downloads ended, some failed: 99 more downloads (1 failed); the last: /d/f99");
    }
    // Nothing held: the summary's going shows nothing more, and the next download has a notice
    // of its own.
    gone();
    EXPECT_EQ(app.notifications.size(), 2u);
    captured_after([&] { finish(100, 101, false); });
    ASSERT_EQ(app.notifications.size(), 3u);
    EXPECT_EQ(app.notifications[2].notification.body, "/d/f100");
  }
}

}  // namespace
}  // namespace quillbox
