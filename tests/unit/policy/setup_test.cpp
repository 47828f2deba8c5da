// The set-up of a start: its steps in order, its failures, the window icon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "policy/internal.hpp"
#include "policy/page_scripts.hpp"
#include "policy/policy.hpp"

namespace quillbox {
namespace {

using testing_support::captured_after;
using testing_support::lines_of;
using testing_support::neutral_settings;
using testing_support::PolicyTest;
using testing_support::TempDir;
using testing_support::with_dir;

// ---- The order of the set-up steps ----------------------------------------------------

struct SetupCase {
  std::string name;
  Settings settings;
  // Runs before the set-up, to write files or make a call of the fake application fail. Null means
  // the case needs no preparation.
  std::function<void(fake_shell::FakeApplication&, const TempDir&)> prepare = nullptr;
  std::uint16_t port = 0;
  std::vector<std::string> expected_log;  // "{dir}" stands for the executable's directory
  // A case with an error still has its log compared, which shows how far the set-up got before it
  // stopped.
  std::string error{};                    // empty: set-up succeeds; else part of the error
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const SetupCase& c, std::ostream* out) {
  *out << c.name;
}

// Holds no state of its own: the test body makes a new application and directory for each case, so
// the cases cannot affect one another.
class SetupSequence : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupSequence, RunsItsStepsInOrder) {
  const SetupCase& c = GetParam();
  TempDir exe_dir;
  fake_shell::FakeApplication app;
  if (c.prepare) c.prepare(app, exe_dir);

  // Declared outside because the lambda that captures the output has to hand the result back to
  // the checks below.
  shell::Result<> result;
  captured_after([&] {
    // The last argument is the lookup of the executable's directory. Passing it in lets the test
    // put a temporary directory in its place, so files beside the real test program have no
    // influence.
    result = detail::run_setup(app, SetupContext{c.settings, c.port, app.services()}, [&] {
      return std::expected<std::filesystem::path, std::string>(exe_dir.path());
    });
  });

  EXPECT_EQ(app.log, with_dir(c.expected_log, exe_dir.path()));
  if (c.error.empty()) {
    // The message after the macro is evaluated when the check fails, which is when error() may be
    // called; on a result that holds a value the call would be undefined.
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    // Fatal, because the next line reads error(), which must not be done on a successful result.
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
  }
}

// The last log entry of a successful start at the remote address. The neutral settings lead to the
// same address, so the test of the public hook uses it too.
const std::string go_remote = R"(main.eval window.location.replace("https://example.com/");)";

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupSequence,
    ::testing::Values(
        SetupCase{.name = "RemotePageEverythingOff",
                  .settings = Settings{.target_url = "https://example.com/"},
                  .expected_log = {"set_default_icon default", "create_window main", "main.show",
                                   go_remote}},
        SetupCase{
            .name = "EveryOptionalStep",
            .settings = Settings{.target_url = "index.html",
                                 .exe_alert = "Welcome",
                                 .full_screen = true,
                                 .disable_dev_tool = true,
                                 .show_context_menu = false,
                                 .auto_start = true,
                                 .hide_when_close = true,
                                 .create_server = true,
                                 .save_position = true},
            .port = 8080,
            .expected_log =
                {"set_autostart true", "set_default_icon default", "create_window main",
                 "create_tray", "show_message info|TIP|Welcome|OK|-|main", "saved_window main",
                 "main.apply_placement fullscreen true", "main.show",
                 R"(main.eval window.location.replace("http://127.0.0.1:8080/index.html");)"}},
        SetupCase{.name = "ChineseStartupMessageAndTrayForMinimise",
                  .settings = Settings{.target_url = "https://example.com/",
                                       .exe_alert = "欢迎",
                                       .chinese = true,
                                       .hide_when_minimize = true},
                  .expected_log = {"set_default_icon default", "create_window main",
                                   "create_tray", "show_message info|提示|欢迎|确认|-|main",
                                   "main.show", go_remote}},
        SetupCase{.name = "LocalFileWithIcon",
                  .settings = Settings{.target_url = "index.html"},
                  .prepare =
                      [](fake_shell::FakeApplication&, const TempDir& dir) {
                        // The page has to exist: without it the set-up ends in an error, as in
                        // MissingLocalStartPage.
                        dir.write("resources/www/index.html");
                        // An icon file beside the page is enough to bring load_png into the log;
                        // its content does not matter to the fake decoder.
                        dir.write("resources/icon.png");
                      },
                  .expected_log = {"load_png {dir}{/}resources{/}icon.png",
                                   "set_default_icon 1x1", "create_window main", "main.show",
                                   "main.navigate file://{url_dir}/resources/www/index.html"}},
        SetupCase{.name = "AutostartFailureIsIgnored",
                  .settings = Settings{.target_url = "https://example.com/", .auto_start = true},
                  .prepare = [](fake_shell::FakeApplication& app,
                                const TempDir&) { app.fail("set_autostart", "refused"); },
                  .expected_log = {"set_autostart true", "set_default_icon default",
                                   "create_window main", "main.show", go_remote}},
        SetupCase{
            .name = "WindowCreationFails",
            .settings = Settings{.target_url = "https://example.com/", .hide_when_close = true},
            .prepare = [](fake_shell::FakeApplication& app,
                          const TempDir&) { app.fail("create_window", "no webview"); },
            .expected_log = {"set_default_icon default", "create_window main"},
            .error = "cannot create the main window: no webview"},
        SetupCase{
            .name = "TrayCreationFails",
            .settings = Settings{.target_url = "https://example.com/", .hide_when_close = true},
            .prepare = [](fake_shell::FakeApplication& app,
                          const TempDir&) { app.fail("create_tray", "no tray"); },
            .expected_log = {"set_default_icon default", "create_window main", "create_tray"},
            .error = "cannot create the tray icon: no tray"},
        // The set-up restores only the size and the place, before the window is first shown.
        SetupCase{.name = "SavedSizeAndPlaceComeBeforeTheFirstShow",
                  .settings = Settings{.target_url = "https://example.com/", .save_position = true},
                  .prepare =
                      [](fake_shell::FakeApplication& app, const TempDir&) {
                        // The record also says maximized, hidden, undecorated and full screen.
                        // None of these may show in the log, where just 1000x700 and 50,60 are
                        // applied, both ahead of main.show.
                        app.saved_windows["main"] = {.width = 1000,
                                                     .height = 700,
                                                     .x = 50,
                                                     .y = 60,
                                                     .maximized = true,
                                                     .visible = false,
                                                     .decorated = false,
                                                     .fullscreen = true};
                      },
                  .expected_log = {"set_default_icon default", "create_window main",
                                   "saved_window main", "main.apply_placement size 1000x700",
                                   "main.apply_placement position 50,60", "main.show",
                                   go_remote}},
        SetupCase{.name = "MissingLocalStartPage",
                  .settings = Settings{.target_url = "missing.html"},
                  .expected_log = {"set_default_icon default", "create_window main",
                                   "main.show"},
                  .error = "missing.html"}),
    [](const auto& info) { return info.param.name; });

// The lookup's own message, gone, is kept behind a prefix, and the set-up stops before a window is
// created.
TEST(SetupFailure, NoExecutableDirectoryEndsTheStartWithItsMessage) {
  fake_shell::FakeApplication app;
  shell::Result<> result;
  captured_after([&] {
    result = detail::run_setup(app, SetupContext{neutral_settings(), 0, app.services()}, [] {
      return std::expected<std::filesystem::path, std::string>(std::unexpected("gone"));
    });
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "failed to get current exe path: gone");
  EXPECT_TRUE(app.created.empty());
}

// The public hook takes no directory lookup, so what lies beside the test program could change the
// icon entries. For that reason the last entry alone is compared.
TEST(SetupFailure, PublicHookUsesTheRealExecutableDirectory) {
  fake_shell::FakeApplication app;
  shell::Result<> result;
  captured_after([&] { result = on_setup(app, SetupContext{neutral_settings(), 0, app.services()}); });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(app.log.back(), go_remote);
}

// ---- Window icon ----------------------------------------------------------------------

TEST(WindowIcon, FileBesideTheExecutableElseDefault) {
  // The field decodes matters just when the file is present, and printed_lines counts what the
  // step writes out.
  struct Case {
    std::string name;
    bool file_present;
    bool decodes;
    std::vector<std::string> log;
    std::size_t printed_lines;
  };
  // A missing file is normal and stays silent, without a call to load_png. A file that cannot be
  // decoded falls back to the default icon as well, but prints one line.
  const std::vector<Case> cases = {
      {"NoFile", false, true, {"set_default_icon default"}, 0},
      {"Decodable",
       true,
       true,
       {"load_png {dir}{/}resources{/}icon.png", "set_default_icon 1x1"},
       0},
      {"Undecodable",
       true,
       false,
       {"load_png {dir}{/}resources{/}icon.png", "set_default_icon default"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file_present) dir.write("resources/icon.png", "not really a png");
    fake_shell::FakeApplication app;
    // The fake returns this value from load_png whatever the file holds, so the outcome is set
    // here and not by the text written above.
    if (!c.decodes) app.png = std::unexpected("not a PNG");
    const auto out = lines_of(
        captured_after([&] { detail::set_application_icon(app, dir.path(), app.default_icon()); }));
    // The {dir} and {/} marks are filled in here, since the temporary directory is not known when
    // the table is written.
    EXPECT_EQ(app.log, with_dir(c.log, dir.path()));
    EXPECT_EQ(out.size(), c.printed_lines);
  }
}

}  // namespace
}  // namespace quillbox
