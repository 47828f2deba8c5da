#include <gtest/gtest.h>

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
          [&] { on_download_finished(Settings{.chinese = c.chinese}, app, "/d/a.txt", c.error); });
      EXPECT_EQ(out, c.line + "\n");
      ASSERT_EQ(app.notifications.size(), 1u);
      app.notifications[0].on_event(event);
      std::vector<std::string> expected{c.notification};
      if (event == shell::NotificationEvent::unavailable) expected.push_back(c.fallback);
      EXPECT_EQ(app.log, expected);
    }
  }
}

}  // namespace
}  // namespace quillbox
