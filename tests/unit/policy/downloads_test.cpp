#include <gtest/gtest.h>

#include <set>

#include "core/policy.hpp"
#include "fixture.hpp"

namespace quillbox {
namespace {

using testing_support::captured_after;
using testing_support::TempDir;

// The name a download gets: inside the folder, cleaned, and never one that is taken.
TEST(Downloads, DestinationIsInsideTheFolderAndReplacesNothing) {
  struct Case {
    std::string suggested;
    std::set<std::string> taken;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"report.csv", {}, "report.csv"},
      {"report.csv", {"report.csv"}, "report (1).csv"},
      {"report.csv", {"report.csv", "report (1).csv", "report (2).csv"}, "report (3).csv"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {"README", {"README"}, "README (1)"},
      {"../../.bashrc", {}, "bashrc"},
      {"..\\..\\evil.exe", {}, "evil.exe"},
      {"/etc/passwd", {}, "passwd"},
      {"..", {}, "download"},
      {"", {}, "download"},
      {"a\nb\tc.txt", {}, "abc.txt"},
      {"trailing. ", {}, "trailing"},
      {"页面.pdf", {"页面.pdf"}, "页面 (1).pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    const std::filesystem::path folder = "/home/u/Downloads";
    const auto file = download_destination(folder, c.suggested, [&](const auto& path) {
      return path.parent_path() == folder && c.taken.contains(path_to_utf8(path.filename()));
    });
    EXPECT_EQ(file.parent_path(), folder);
    EXPECT_EQ(path_to_utf8(file.filename()), c.expected);
  }
}

TEST(Downloads, AVeryLongNameKeepsItsEnd) {
  const auto file =
      download_destination("/d", std::string(500, 'x') + ".zip", [](const auto&) { return false; });
  EXPECT_EQ(file.filename().string().size(), 200u);
  EXPECT_TRUE(file.filename().string().ends_with(".zip"));
}

TEST(Downloads, TheFolderIsMadeAndAnExistingFileIsPassedOver) {
  TempDir home;
  fake_shell::FakeApplication app;
  app.downloads = home.path() / "Downloads";
  EXPECT_EQ(on_download(app, "a.txt"), app.downloads / "a.txt");
  EXPECT_TRUE(std::filesystem::is_directory(app.downloads));
  home.write("Downloads/a.txt", "mine");
  EXPECT_EQ(on_download(app, "a.txt"), app.downloads / "a (1).txt");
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
