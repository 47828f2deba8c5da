// The page command table, called the way a page calls it: a message routed by the page-call
// router with the manifest's permission set, run on the fake shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/manifest/manifest.hpp"
#include "core/strings.hpp"
#include "fixture.hpp"
#include "policy/policy.hpp"
#include "shell/page_calls.hpp"

namespace quillbox {
namespace {

using fake_shell::FakeApplication;
using nlohmann::json;
using shell::Extension;
using shell::Grant;
using testing_support::captured_after;
using testing_support::effects_of;
using testing_support::lines_of;
using testing_support::TempDir;

// ---- The table itself -----------------------------------------------------------------

struct TableEntry {
  std::string name;
  Grant grant;
  // Empty for a command that exists whatever is attached. Otherwise the command is there only with
  // its extension, and NeedsItsExtension checks that it is unknown without it.
  std::optional<Extension> extension;
};

// The order counts, since the first test compares this list with page_commands row by row. Other
// tests look up here, through entry_of, who may call a command and what it depends on, so a wrong
// grant in a row changes what they expect as well. set_title is the one command open to every
// page. A command used in a CommandTable case needs its row here.
const std::vector<TableEntry> expected_table = {
    {"set_title", Grant::any_page, std::nullopt},
    {"dialog.message", Grant::app_content, Extension::dialogs},
    {"dialog.ask", Grant::app_content, Extension::dialogs},
    {"dialog.confirm", Grant::app_content, Extension::dialogs},
    {"dialog.open", Grant::app_content, Extension::dialogs},
    {"dialog.save", Grant::app_content, Extension::dialogs},
    {"shell.open", Grant::app_content, Extension::opener},
    {"autostart.enable", Grant::app_content, Extension::autostart},
    {"autostart.disable", Grant::app_content, Extension::autostart},
    {"autostart.is_enabled", Grant::app_content, Extension::autostart},
    {"window_state.filename", Grant::app_content, Extension::window_state},
    {"window_state.restore_state", Grant::app_content, Extension::window_state},
    {"window_state.save_window_state", Grant::app_content, Extension::window_state},
    {"window.start_dragging", Grant::app_content, std::nullopt},
    {"window.toggle_maximize", Grant::app_content, std::nullopt},
};

// Returns a reference into the list, which lives as long as the program. A command without a row
// throws and fails the test that asked, so a misspelt name in a case is not taken for a command
// with no extension.
const TableEntry& entry_of(const std::string& name) {
  const auto entry = std::ranges::find(expected_table, name, &TableEntry::name);
  if (entry == expected_table.end()) throw std::logic_error("no table entry for " + name);
  return *entry;
}

TEST(PageCommands, EachCommandNamedOnceWithItsGrantAndExtension) {
  const auto commands = page_commands(shell::Services{}, false);
  // Has to stop the test on a difference, because the loop reads both lists with one index.
  ASSERT_EQ(commands.size(), expected_table.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(expected_table[i].name);
    EXPECT_EQ(commands[i].name, expected_table[i].name);
    EXPECT_EQ(commands[i].grant, expected_table[i].grant);
    EXPECT_EQ(commands[i].extension, expected_table[i].extension);
    EXPECT_TRUE(commands[i].run);
  }
}

// ---- Calling a command as a page does -------------------------------------------------

const std::vector<Extension> all_extensions = {Extension::window_state, Extension::single_instance,
                                               Extension::opener, Extension::autostart,
                                               Extension::dialogs};
// What a run whose start page is https://example.com/app/ grants: its own scheme and the start
// page's site.
shell::PermissionSet own_content() {
  // Starts from the manifest's set, then adds the origins that the start page brings. The port is
  // 0 and the folder a made-up one, since a remote start page without a server needs neither. The
  // start page lies under /app/, but the grant covers its whole site. Without this step the second
  // of the granted addresses below would be refused.
  auto set = app::permission_set();
  const auto own = own_origins(Settings{.target_url = "https://example.com/app/"}, 0, "/nowhere");
  set.origins.insert(set.origins.end(), own.begin(), own.end());
  return set;
}

// Pages of the application's own content, and pages that are not.
const std::vector<std::string> granted_origins = {"quillbox://localhost/index.html",
                                                  "https://example.com/app/page.html"};
// A file page can be own content in a run that starts from a local folder. Here the start page is
// remote and no server runs, so neither of these addresses is covered by own_content.
const std::vector<std::string> refused_origins = {"http://localhost:8080/index.html",
                                                  "file:///home/user/site/index.html"};

// Puts value and error into one text, so a list of strings can record how often a call settled and
// with what. The prefix keeps them apart: a null value gives "value null", a failure "error no
// browser".
std::string describe(const shell::Result<json>& result) {
  return result ? "value " + result->dump() : "error " + result.error();
}

shell::Result<json> error(std::string text) {
  return std::unexpected(std::move(text));
}

using Step = std::function<void(FakeApplication&)>;

Step answer(bool ok) {
  // Dialog 0 is the first one asked for; each call gets a new fake application, so no earlier
  // dialog can take the number. The boolean is the button: true for the first, false for the
  // second. dialog.message settles with null either way, while dialog.ask and dialog.confirm hand
  // the boolean on to the page.
  return [ok](FakeApplication& app) { app.answer_dialog(0, ok); };
}
// There are two ways to come back with nothing: nullopt is a cancelled chooser, an empty list one
// that ended without a choice. For a single file both settle with null. With multiple set, the
// cancelled one gives null and the other an empty array, so the two must not be merged.
Step choose(std::optional<std::vector<std::string>> paths) {
  return [paths](FakeApplication& app) { app.answer_files(0, paths); };
}
// Makes the named operation of the fake fail with the given text. An operation with an effect is
// logged all the same, as in OpenFails, so such a case lists the call and expects the text as its
// error. For a query such as autostart_enabled the expected log stays empty.
Step failing(std::string operation, std::string why) {
  return [operation, why](FakeApplication& app) { app.fail(operation, why); };
}
// A record of "main" in the window-state store.
Step with_saved_main() {
  return [](FakeApplication& app) {
    // With all flags, the restore of this record is logged in a fixed order: decorated false
    // first, then size 640x480, position 10,20, maximized true, and visible true last. With flags
    // 3 only the size and position lines remain.
    app.saved_windows["main"] = {.width = 640,
                                 .height = 480,
                                 .x = 10,
                                 .y = 20,
                                 .maximized = true,
                                 .visible = true,
                                 .decorated = false};
  };
}
Step with_secondary_window() {
  // This window has no saved record, so restoring it asks the store and then changes nothing: its
  // expected log is the single saved_window line. The same step gives a save its second window to
  // record.
  return [](FakeApplication& app) { app.add_window("new-window"); };
}

// Each case goes through three tests: from pages that may call the command, from pages that may
// not, and with its extension left out. The log, result and lines given here describe a call that
// gets as far as the command; the refusals are worked out by the tests. Fields left out keep the
// defaults below.
struct CommandCase {
  std::string name;
  std::string command;
  json args;
  std::vector<std::string> log;  // the fake's log without its queries: what the call did, in order
  shell::Result<json> result;    // what the page's promise settles with
  Step answer = nullptr;         // answers the dialog; nullptr: the call settles at once
  // Runs on the new fake after main has been added and before the call is routed, so it can change
  // main, the saved records or what fails next.
  Step prepare = nullptr;
  std::vector<std::string> lines = {};  // printed on standard output
  bool from_window = true;              // false: the page is not a window's page
};

// googletest uses this for the parameter in its messages, so a failed case is shown by name and
// not as a dump of its members.
void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << c.name;
}

struct Outcome {
  // Unfiltered, unlike the log of a case. Calls that run are compared through effects_of; for
  // refused ones this list must be empty as it stands, which rules out queries too.
  std::vector<std::string> log;
  std::vector<std::string> settled;  // described, in order
  std::vector<std::string> lines;
};

// Routes the case's call from a page at `frame_url`; with `runs`, the command is expected to
// run, so a dialog is answered (and must not have settled before its answer).
Outcome call(const CommandCase& c, const std::vector<Extension>& attached,
             const std::string& frame_url, bool runs) {
  Outcome outcome;
  FakeApplication app;
  // Added even for a page of no window: only the pointer given to route is null then. The
  // application is new for each call, so windows, dialogs and log lines of one case cannot leak
  // into the next.
  app.add_window("main");
  if (c.prepare) c.prepare(app);
  const shell::PageCalls calls(page_commands(app.services(), false), attached, own_content());
  // Turned into text as a page's message would be, so the router's parsing is part of what is
  // tested.
  const std::string message = json{{"cmd", c.command}, {"args", c.args}}.dump();
  const auto out = captured_after([&] {
    // The user is acting on the page, having just pressed; shell.open's own rule for it is
    // tested below.
    shell::UserActivations presses;
    // The source keeps only a pointer to presses, so presses has to live until the routing is
    // over. The press is dated now because shell.open wants a fresh one, and the true given to
    // CallSource says that the call came with a user's gesture; shell.open needs both.
    presses.pressed(shell::UserActivations::Clock::now());
    shell::CallSource source(frame_url, "", true);
    source.activations = &presses;
    // Adds to a list instead of overwriting one value, so a call that settles twice leaves two
    // entries and fails the comparison.
    calls.route(
        app, c.from_window ? app.window("main") : nullptr, source, message,
        [&outcome](shell::Result<json> result) { outcome.settled.push_back(describe(result)); });
    // Answered inside the capture, so lines printed on the answer are caught too. A refused call
    // opens no dialog, and there would be nothing to answer, hence the test of runs. The check
    // before the answer makes sure that the call waits for the user.
    if (runs && c.answer) {
      EXPECT_TRUE(outcome.settled.empty()) << "settled before the dialog was answered";
      c.answer(app);
    }
  });
  outcome.log = app.log;
  outcome.lines = lines_of(out);
  return outcome;
}

class CommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTable, RunsFromTheAppsOwnPages) {
  const auto& c = GetParam();
  for (const auto& origin : granted_origins) {
    SCOPED_TRACE(origin);
    const auto outcome = call(c, all_extensions, origin, true);
    // The queries are taken out first, so a command is free in how often it looks something up,
    // while the effects must match in number and order.
    EXPECT_EQ(effects_of(outcome.log), c.log);
    EXPECT_EQ(outcome.settled, std::vector<std::string>{describe(c.result)});
    EXPECT_EQ(outcome.lines, c.lines);
  }
}

// The cases with bad arguments pass through here as well, and the permission comes before the
// arguments: dialog.message without a message is answered with "not allowed from this page" and
// not with "missing argument". set_title is open to every page and so behaves as in the test
// above, wrong arguments included.
TEST_P(CommandTable, OtherPagesReachOnlyCommandsForEveryPage) {
  const auto& c = GetParam();
  const bool any_page = entry_of(c.command).grant == Grant::any_page;
  for (const auto& origin : refused_origins) {
    SCOPED_TRACE(origin);
    const auto outcome = call(c, all_extensions, origin, any_page);
    if (any_page) {
      EXPECT_EQ(effects_of(outcome.log), c.log);
      EXPECT_EQ(outcome.settled, std::vector<std::string>{describe(c.result)});
      EXPECT_EQ(outcome.lines, c.lines);
    } else {
      EXPECT_TRUE(outcome.log.empty());
      EXPECT_EQ(outcome.settled,
                std::vector<std::string>{
                    describe(error("command `" + c.command + "` is not allowed from this page"))});
      EXPECT_TRUE(outcome.lines.empty());
    }
  }
}

// A command of an extension that is not attached does not exist, from whatever page; a
// command of no extension is there without any.
TEST_P(CommandTable, NeedsItsExtension) {
  const auto& c = GetParam();
  const auto extension = entry_of(c.command).extension;
  // For a command of an extension, just that one is left out and the rest stay attached, which
  // shows that the command depends on this one. A command of no extension is called with nothing
  // attached at all.
  std::vector<Extension> others = all_extensions;
  if (extension) std::erase(others, *extension);
  for (const auto& origin : {granted_origins[0], refused_origins[0]}) {
    SCOPED_TRACE(origin);
    // For commands of no extension the page still counts: set_title runs from both addresses,
    // window.start_dragging only from the first. For the others runs stays false on either page.
    const bool allowed =
        entry_of(c.command).grant == Grant::any_page || origin == granted_origins[0];
    const bool runs = !extension && allowed;
    const auto outcome = call(c, extension ? others : std::vector<Extension>{}, origin, runs);
    if (runs) {
      EXPECT_EQ(effects_of(outcome.log), c.log);
      EXPECT_EQ(outcome.settled, std::vector<std::string>{describe(c.result)});
    } else if (!extension) {
      EXPECT_TRUE(outcome.log.empty());
      EXPECT_EQ(outcome.settled,
                std::vector<std::string>{
                    describe(error("command `" + c.command + "` is not allowed from this page"))});
    } else {
      // The answer is the same on both pages. Existence is checked before permission, so even a
      // page that may not call the command gets "unknown command" here.
      EXPECT_TRUE(outcome.log.empty());
      EXPECT_EQ(outcome.settled,
                std::vector<std::string>{describe(error("unknown command `" + c.command + "`"))});
    }
  }
}

// The six flags in the order in which the fake writes them. In the cases the number 3 gives
// size|position. Leaving flags out means all six, and a restore treats null and 0xffffffff the
// same way.
const std::string all_state = "size|position|maximized|visible|decorations|fullscreen";

// A show_message line reads kind, title, message, first button, second button and owner window;
// choose_files reads mode, title, single or multiple, default path and owner. A dash stands for no
// second button, path or owner. An unknown kind falls back to info, and a null title counts as
// left out. Starting to drag settles with false when the button is already up, though begin_move
// has been tried. shell.open accepts a scheme in capitals and hands the address on unchanged.
INSTANTIATE_TEST_SUITE_P(
    GoodArguments, CommandTable,
    ::testing::Values(
        CommandCase{.name = "StartDraggingWhileThePressIsHeld",
                    .command = "window.start_dragging",
                    .args = json::object(),
                    .log = {"main.begin_move"},
                    .result = json(true)},
        CommandCase{
            .name = "StartDraggingAfterTheRelease",
            .command = "window.start_dragging",
            .args = json::object(),
            .log = {"main.begin_move"},
            .result = json(false),
            .prepare = [](FakeApplication& app) { app.fake_window("main")->button_held = false; }},
        CommandCase{.name = "StartDraggingWithoutAWindow",
                    .command = "window.start_dragging",
                    .args = json::object(),
                    .log = {},
                    .result = error("the calling page has no window"),
                    .from_window = false},
        CommandCase{.name = "ToggleMaximizeMaximizes",
                    .command = "window.toggle_maximize",
                    .args = json::object(),
                    .log = {"main.apply_placement maximized true"},
                    .result = json(nullptr)},
        CommandCase{
            .name = "ToggleMaximizeRestores",
            .command = "window.toggle_maximize",
            .args = json::object(),
            .log = {"main.apply_placement maximized false"},
            .result = json(nullptr),
            .prepare = [](FakeApplication& app) { app.fake_window("main")->maximized = true; }},
        CommandCase{.name = "SetTitle",
                    .command = "set_title",
                    .args = {{"title", "Hello"}},
                    .log = {"main.set_title Hello"},
                    .result = json(nullptr),
                    .lines = {"set_title called from window main"}},
        CommandCase{.name = "MessageIsInfoByDefault",
                    .command = "dialog.message",
                    .args = {{"message", "Saved"}},
                    .log = {"show_message info||Saved|OK|-|main"},
                    .result = json(nullptr),
                    .answer = answer(true)},
        CommandCase{.name = "MessageWarningWithTitle",
                    .command = "dialog.message",
                    .args = {{"message", "Disk low"}, {"title", "Storage"}, {"kind", "warning"}},
                    .log = {"show_message warning|Storage|Disk low|OK|-|main"},
                    .result = json(nullptr),
                    .answer = answer(false)},
        CommandCase{.name = "MessageError",
                    .command = "dialog.message",
                    .args = {{"message", "Failed"}, {"kind", "error"}},
                    .log = {"show_message error||Failed|OK|-|main"},
                    .result = json(nullptr),
                    .answer = answer(true)},
        CommandCase{.name = "MessageUnknownKindIsInfo",
                    .command = "dialog.message",
                    .args = {{"message", "m"}, {"kind", "fancy"}, {"title", nullptr}},
                    .log = {"show_message info||m|OK|-|main"},
                    .result = json(nullptr),
                    .answer = answer(true)},
        CommandCase{.name = "MessageFromAPageOfNoWindowIsUnowned",
                    .command = "dialog.message",
                    .args = {{"message", "m"}},
                    .log = {"show_message info||m|OK|-|-"},
                    .result = json(nullptr),
                    .answer = answer(true),
                    .from_window = false},
        CommandCase{.name = "AskYes",
                    .command = "dialog.ask",
                    .args = {{"message", "Delete?"}},
                    .log = {"show_message question||Delete?|Yes|No|main"},
                    .result = json(true),
                    .answer = answer(true)},
        CommandCase{.name = "AskNo",
                    .command = "dialog.ask",
                    .args = {{"message", "Delete?"}, {"title", "Files"}},
                    .log = {"show_message question|Files|Delete?|Yes|No|main"},
                    .result = json(false),
                    .answer = answer(false)},
        CommandCase{.name = "ConfirmOk",
                    .command = "dialog.confirm",
                    .args = {{"message", "Sure?"}},
                    .log = {"show_message question||Sure?|OK|Cancel|main"},
                    .result = json(true),
                    .answer = answer(true)},
        CommandCase{.name = "ConfirmCancelledWarning",
                    .command = "dialog.confirm",
                    .args = {{"message", "Sure?"}, {"kind", "warning"}},
                    .log = {"show_message warning||Sure?|OK|Cancel|main"},
                    .result = json(false),
                    .answer = answer(false)},
        CommandCase{.name = "OpenOneFile",
                    .command = "dialog.open",
                    .args = json::object(),
                    .log = {"choose_files open_file||single|-|main"},
                    .result = json("/home/u/a.txt"),
                    .answer = choose(std::vector<std::string>{"/home/u/a.txt"})},
        CommandCase{.name = "OpenCancelled",
                    .command = "dialog.open",
                    .args = json::object(),
                    .log = {"choose_files open_file||single|-|main"},
                    .result = json(nullptr),
                    .answer = choose(std::nullopt)},
        CommandCase{.name = "OpenNothingChosen",
                    .command = "dialog.open",
                    .args = json::object(),
                    .log = {"choose_files open_file||single|-|main"},
                    .result = json(nullptr),
                    .answer = choose(std::vector<std::string>{})},
        CommandCase{.name = "OpenSeveralFiles",
                    .command = "dialog.open",
                    .args = {{"multiple", true}, {"title", "Pick"}},
                    .log = {"choose_files open_file|Pick|multiple|-|main"},
                    .result = json({"/a", "/b"}),
                    .answer = choose(std::vector<std::string>{"/a", "/b"})},
        CommandCase{.name = "OpenSeveralNothingChosen",
                    .command = "dialog.open",
                    .args = {{"multiple", true}},
                    .log = {"choose_files open_file||multiple|-|main"},
                    .result = json::array(),
                    .answer = choose(std::vector<std::string>{})},
        CommandCase{.name = "OpenSeveralCancelled",
                    .command = "dialog.open",
                    .args = {{"multiple", true}},
                    .log = {"choose_files open_file||multiple|-|main"},
                    .result = json(nullptr),
                    .answer = choose(std::nullopt)},
        CommandCase{
            .name = "OpenFolder",
            .command = "dialog.open",
            .args = {{"directory", true}, {"defaultPath", "/home/u"}, {"multiple", nullptr}},
            .log = {"choose_files open_folder||single|/home/u|main"},
            .result = json("/home/u/docs"),
            .answer = choose(std::vector<std::string>{"/home/u/docs"})},
        CommandCase{.name = "SaveIsNeverMultiple",
                    .command = "dialog.save",
                    .args = {{"defaultPath", "report.txt"}, {"multiple", true}},
                    .log = {"choose_files save||single|report.txt|main"},
                    .result = json("/home/u/report.txt"),
                    .answer = choose(std::vector<std::string>{"/home/u/report.txt"})},
        CommandCase{.name = "SaveCancelled",
                    .command = "dialog.save",
                    .args = {{"title", "Export"}},
                    .log = {"choose_files save|Export|single|-|main"},
                    .result = json(nullptr),
                    .answer = choose(std::nullopt)},
        CommandCase{.name = "OpenHttps",
                    .command = "shell.open",
                    .args = {{"url", "https://a.example/x?y=1"}},
                    .log = {"open_address https://a.example/x?y=1"},
                    .result = json(nullptr)},
        CommandCase{.name = "OpenHttp",
                    .command = "shell.open",
                    .args = {{"url", "http://a.example/"}},
                    .log = {"open_address http://a.example/"},
                    .result = json(nullptr)},
        CommandCase{.name = "OpenMail",
                    .command = "shell.open",
                    .args = {{"url", "mailto:someone@example.com"}},
                    .log = {"open_address mailto:someone@example.com"},
                    .result = json(nullptr)},
        CommandCase{.name = "OpenMailAboutAttachments",
                    .command = "shell.open",
                    .args = {{"url", "mailto:a@b.example?subject=attach%20this&body=%zz"}},
                    .log = {"open_address mailto:a@b.example?subject=attach%20this&body=%zz"},
                    .result = json(nullptr)},
        CommandCase{.name = "OpenPhone",
                    .command = "shell.open",
                    .args = {{"url", "tel:+123456"}},
                    .log = {"open_address tel:+123456"},
                    .result = json(nullptr)},
        CommandCase{.name = "OpenSchemeInCapitals",
                    .command = "shell.open",
                    .args = {{"url", "HTTPS://A.EXAMPLE/"}},
                    .log = {"open_address HTTPS://A.EXAMPLE/"},
                    .result = json(nullptr)},
        CommandCase{.name = "OpenFails",
                    .command = "shell.open",
                    .args = {{"url", "https://a.example/"}},
                    .log = {"open_address https://a.example/"},
                    .result = error("no browser"),
                    .prepare = failing("open_address", "no browser")},
        CommandCase{.name = "AutostartEnable",
                    .command = "autostart.enable",
                    .args = json::object(),
                    .log = {"set_autostart true"},
                    .result = json(nullptr)},
        CommandCase{.name = "AutostartEnableFails",
                    .command = "autostart.enable",
                    .args = json::object(),
                    .log = {"set_autostart true"},
                    .result = error("read-only"),
                    .prepare = failing("set_autostart", "read-only")},
        CommandCase{.name = "AutostartDisable",
                    .command = "autostart.disable",
                    .args = json::object(),
                    .log = {"set_autostart false"},
                    .result = json(nullptr)},
        CommandCase{.name = "AutostartIsEnabledNo",
                    .command = "autostart.is_enabled",
                    .args = json::object(),
                    .log = {},
                    .result = json(false)},
        CommandCase{.name = "AutostartIsEnabledYes",
                    .command = "autostart.is_enabled",
                    .args = json::object(),
                    .log = {},
                    .result = json(true),
                    .prepare = [](FakeApplication& app) { app.autostart = true; }},
        CommandCase{.name = "AutostartIsEnabledFails",
                    .command = "autostart.is_enabled",
                    .args = json::object(),
                    .log = {},
                    .result = error("unreadable"),
                    .prepare = failing("autostart_enabled", "unreadable")},
        CommandCase{.name = "StateFileName",
                    .command = "window_state.filename",
                    .args = json::object(),
                    .log = {},
                    .result = json(".window-state.json")},
        CommandCase{.name = "RestoreEverythingByDefault",
                    .command = "window_state.restore_state",
                    .args = {{"label", "main"}},
                    .log = {"saved_window main", "main.apply_placement decorated false",
                            "main.apply_placement size 640x480",
                            "main.apply_placement position 10,20",
                            "main.apply_placement maximized true",
                            "main.apply_placement visible true"},
                    .result = json(nullptr),
                    .prepare = with_saved_main()},
        CommandCase{.name = "RestoreChosenFlags",
                    .command = "window_state.restore_state",
                    .args = {{"label", "main"}, {"flags", 3}},
                    .log = {"saved_window main", "main.apply_placement size 640x480",
                            "main.apply_placement position 10,20"},
                    .result = json(nullptr),
                    .prepare = with_saved_main()},
        CommandCase{.name = "RestoreChosenFlagsOfAnotherWindow",
                    .command = "window_state.restore_state",
                    .args = {{"label", "new-window"}, {"flags", 3}},
                    .log = {"saved_window new-window"},
                    .result = json(nullptr),
                    .prepare = with_secondary_window()},
        CommandCase{.name = "RestoreIgnoresUnknownFlags",
                    .command = "window_state.restore_state",
                    .args = {{"label", "main"}, {"flags", 0xffffffffu}},
                    .log = {"saved_window main", "main.apply_placement decorated false",
                            "main.apply_placement size 640x480",
                            "main.apply_placement position 10,20",
                            "main.apply_placement maximized true",
                            "main.apply_placement visible true"},
                    .result = json(nullptr),
                    .prepare = with_saved_main()},
        CommandCase{.name = "RestoreNullFlagsMeansEverything",
                    .command = "window_state.restore_state",
                    .args = {{"label", "main"}, {"flags", nullptr}},
                    .log = {"saved_window main", "main.apply_placement decorated false",
                            "main.apply_placement size 640x480",
                            "main.apply_placement position 10,20",
                            "main.apply_placement maximized true",
                            "main.apply_placement visible true"},
                    .result = json(nullptr),
                    .prepare = with_saved_main()},
        CommandCase{.name = "SaveEveryWindow",
                    .command = "window_state.save_window_state",
                    .args = json::object(),
                    .log = {"record_window_state main " + all_state,
                            "record_window_state new-window " + all_state, "save_window_state"},
                    .result = json(nullptr),
                    .prepare = with_secondary_window()},
        CommandCase{.name = "SaveChosenFlags",
                    .command = "window_state.save_window_state",
                    .args = {{"flags", 3}},
                    .log = {"record_window_state main size|position", "save_window_state"},
                    .result = json(nullptr)},
        CommandCase{.name = "SaveWriteFails",
                    .command = "window_state.save_window_state",
                    .args = json::object(),
                    .log = {"record_window_state main " + all_state, "save_window_state"},
                    .result = error("disk full"),
                    .prepare = failing("save_window_state", "disk full")}),
    [](const auto& info) { return info.param.name; });

CommandCase rejected(std::string name, std::string command, json args, std::string error_text) {
  // Expects an empty log: bad arguments are found before the shell is asked for anything with an
  // effect. The case has no dialog to answer and comes from a window, so a rejection for a page of
  // no window is written out in full in the list below.
  return CommandCase{.name = std::move(name),
                     .command = std::move(command),
                     .args = std::move(args),
                     .log = {},
                     .result = error(std::move(error_text))};
}

// flags must be a whole number that fits 32 unsigned bits, so -1, 1.5, 4294967296 and true are
// turned away with one text. A required argument that is null is refused like one of the wrong
// type. Mail addresses are judged by their decoded field names: att%61ch reads attach, since %61
// is the letter a, and is refused, while a subject that merely contains the word is opened in the
// good cases. MAILTO in capitals gets the same treatment.
INSTANTIATE_TEST_SUITE_P(
    BadArguments, CommandTable,
    ::testing::Values(
        rejected("SetTitleWithoutTitle", "set_title", json::object(),
                 "set_title: invalid args: `title` must be a string"),
        rejected("SetTitleNotText", "set_title", {{"title", 7}},
                 "set_title: invalid args: `title` must be a string"),
        CommandCase{.name = "SetTitleFromAPageOfNoWindow",
                    .command = "set_title",
                    .args = {{"title", "x"}},
                    .log = {},
                    .result = error("set_title: the calling webview is not a window's webview"),
                    .from_window = false},
        rejected("MessageMissing", "dialog.message", json::object(), "missing argument `message`"),
        rejected("MessageNotText", "dialog.message", {{"message", 1}},
                 "argument `message` must be a string"),
        rejected("MessageTitleNotText", "dialog.message", {{"message", "m"}, {"title", 2}},
                 "argument `title` must be a string"),
        rejected("MessageKindNotText", "dialog.message", {{"message", "m"}, {"kind", false}},
                 "argument `kind` must be a string"),
        rejected("AskMessageNull", "dialog.ask", {{"message", nullptr}},
                 "argument `message` must be a string"),
        rejected("ConfirmMessageArray", "dialog.confirm", {{"message", {"x"}}},
                 "argument `message` must be a string"),
        rejected("ConfirmMissing", "dialog.confirm", {{"text", "Sure?"}},
                 "missing argument `message`"),
        rejected("OpenDirectoryNotBoolean", "dialog.open", {{"directory", "yes"}},
                 "argument `directory` must be a boolean"),
        rejected("OpenMultipleNotBoolean", "dialog.open", {{"multiple", 1}},
                 "argument `multiple` must be a boolean"),
        rejected("OpenTitleNotText", "dialog.open", {{"title", 7}},
                 "argument `title` must be a string"),
        rejected("OpenDefaultPathNotText", "dialog.open", {{"defaultPath", json::object()}},
                 "argument `defaultPath` must be a string"),
        rejected("SaveDefaultPathNotText", "dialog.save", {{"defaultPath", 3}},
                 "argument `defaultPath` must be a string"),
        rejected("OpenAddressMissing", "shell.open", json::object(), "missing argument `url`"),
        rejected("OpenAddressNotText", "shell.open", {{"url", 5}},
                 "argument `url` must be a string"),
        rejected("OpenFtp", "shell.open", {{"url", "ftp://a.example/"}},
                 "addresses of scheme `ftp` are not opened"),
        rejected("OpenFile", "shell.open", {{"url", "file:///etc/passwd"}},
                 "addresses of scheme `file` are not opened"),
        rejected("OpenScript", "shell.open", {{"url", "javascript:alert(1)"}},
                 "addresses of scheme `javascript` are not opened"),
        rejected("OpenRelative", "shell.open", {{"url", "//a.example/"}},
                 "not an address: //a.example/"),
        rejected("OpenEmpty", "shell.open", {{"url", ""}}, "not an address: "),
        // A mail program told to attach a file sends the user's file away.
        rejected("MailAttach", "shell.open", {{"url", "mailto:a@b.example?attach=/etc/passwd"}},
                 "mail addresses that attach files are not opened"),
        rejected("MailAttachLater", "shell.open",
                 {{"url", "MAILTO:a@b.example?subject=hi&Attachment=%2Fhome%2Fu%2F.ssh%2Fid"}},
                 "mail addresses that attach files are not opened"),
        rejected("MailAttachEncoded", "shell.open", {{"url", "mailto:a@b.example?att%61ch=~/x"}},
                 "mail addresses that attach files are not opened"),
        rejected("RestoreWithoutLabel", "window_state.restore_state", json::object(),
                 "missing argument `label`"),
        rejected("RestoreLabelNotText", "window_state.restore_state", {{"label", 1}},
                 "argument `label` must be a string"),
        rejected("RestoreFlagsAsText", "window_state.restore_state",
                 {{"label", "main"}, {"flags", "3"}}, "argument `flags` must be a whole number"),
        rejected("RestoreNegativeFlags", "window_state.restore_state",
                 {{"label", "main"}, {"flags", -1}}, "argument `flags` must be a whole number"),
        rejected("RestoreFractionalFlags", "window_state.restore_state",
                 {{"label", "main"}, {"flags", 1.5}}, "argument `flags` must be a whole number"),
        rejected("RestoreFlagsTooLarge", "window_state.restore_state",
                 {{"label", "main"}, {"flags", 4294967296u}},
                 "argument `flags` must be a whole number"),
        rejected("RestoreUnknownWindow", "window_state.restore_state", {{"label", "settings"}},
                 "no window labelled `settings`"),
        rejected("SaveFlagsNotANumber", "window_state.save_window_state", {{"flags", true}},
                 "argument `flags` must be a whole number")),
    [](const auto& info) { return info.param.name; });

// ---- Calls the router turns away ------------------------------------------------------

TEST(PageCalls, UnknownCommandsAreNamedBack) {
  // Names are matched exactly: a trailing space, a capital letter or the bare prefix of a command
  // all make an unknown name. Every extension is attached, so the answer cannot come from a
  // missing one, and the refused page gets it as well.
  for (const std::string name :
       {"window.close", "event.emit", "global_shortcut.register", "plugin:dialog|ask", "set_title ",
        "Dialog.message", "dialog", "eval"}) {
    for (const auto& origin : {granted_origins[0], refused_origins[0]}) {
      SCOPED_TRACE(name + " from " + origin);
      const auto outcome = call(CommandCase{.name = "",
                                            .command = name,
                                            .args = json::object(),
                                            .log = {},
                                            .result = json(nullptr)},
                                all_extensions, origin, false);
      EXPECT_TRUE(outcome.log.empty());
      EXPECT_EQ(outcome.settled,
                std::vector<std::string>{describe(error("unknown command `" + name + "`"))});
    }
  }
}

TEST(PageCalls, MalformedMessagesSettleWithoutAShellCall) {
  // Text that is no JSON and JSON that is no object get the same answer, and an empty name counts
  // as a missing one. The last case names an existing command from a page of the application's own
  // content, which leaves the text in args as the ground for the refusal.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "malformed message"},
      {"not json", "malformed message"},
      {R"(["shell.open"])", "malformed message"},
      {R"({"cmd":""})", "malformed message: no command name"},
      {R"({"args":{"url":"https://a/"}})", "malformed message: no command name"},
      {R"({"cmd":"shell.open","args":"https://a/"})",
       "malformed message: arguments must be an object"},
  };
  for (const auto& [message, expected] : cases) {
    SCOPED_TRACE(message);
    FakeApplication app;
    app.add_window("main");
    const shell::PageCalls calls(page_commands(app.services(), false), all_extensions, own_content());
    std::vector<std::string> settled;
    calls.route(app, app.window("main"), granted_origins[0], message,
                [&settled](shell::Result<json> result) { settled.push_back(describe(result)); });
    EXPECT_EQ(settled, std::vector<std::string>{describe(error(expected))});
    EXPECT_TRUE(app.log.empty());
  }
}

// Only the backend knows the calling frame; a page cannot vouch for itself.
TEST(PageCalls, AnAddressInTheMessageIsNotTheCallersOrigin) {
  FakeApplication app;
  app.add_window("main");
  const shell::PageCalls calls(page_commands(app.services(), false), all_extensions, own_content());
  std::vector<std::string> settled;
  // The address given as the source is one that own_content does not cover. The message, joined
  // from two literals into one JSON object, carries url and origin fields that would be covered.
  // The refusal names the page, which shows that the source decided and the fields were not
  // believed.
  calls.route(app, app.window("main"), "http://localhost:8080/",
              R"({"cmd":"shell.open","args":{"url":"https://a.example/"},)"
              R"("url":"https://example.com/","origin":"quillbox://localhost"})",
              [&settled](shell::Result<json> result) { settled.push_back(describe(result)); });
  EXPECT_EQ(settled, std::vector<std::string>{
                         describe(error("command `shell.open` is not allowed from this page"))});
  EXPECT_TRUE(app.log.empty());
}

// A page may not open addresses by itself: only while the user acts on it, and one press
// opens one address (one click once opened thirty, and calls 3 s later still went through).
TEST(PageCalls, OpeningAnAddressNeedsTheUsersActionAndSpendsIt) {
  using Clock = shell::UserActivations::Clock;
  // Two different refusals: this one when the call came without a gesture, the next when it had
  // one but no fresh press is left to spend.
  const auto not_acting = describe(
      error("command `shell.open` is not allowed without the user's action (a click or a key)"));
  const auto spent = describe(error("command `shell.open` is not allowed without a fresh click "
                                    "or key of the user's (each opens one)"));
  struct Case {
    const char* name;
    bool gesture;                         // the page's word that the user acts
    std::optional<Clock::duration> ago;   // the user's last press, this long ago
    int calls;
    std::vector<std::string> settled;
  };
  // The first case has a fresh press but no gesture, the last a gesture but no press; both are
  // refused, so both conditions are needed. In the third, the one press pays for the first call
  // and the other two find it spent. A press three seconds old counts no more than none at all.
  const std::vector<Case> cases = {
      {"no gesture", false, Clock::duration::zero(), 1, {not_acting}},
      {"a press", true, Clock::duration::zero(), 1, {"value null"}},
      {"one press, three calls", true, Clock::duration::zero(), 3,
       {"value null", spent, spent}},
      {"a press three seconds ago", true, std::chrono::seconds(3), 1, {spent}},
      {"the page's word and no press", true, std::nullopt, 1, {spent}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApplication app;
    const shell::PageCalls calls(page_commands(app.services(), false), all_extensions, own_content());
    shell::UserActivations presses;
    // The press is dated back, so the test needs no waiting. Without a value nothing is
    // registered.
    if (c.ago) presses.pressed(Clock::now() - *c.ago);
    shell::CallSource source(granted_origins[1], "", c.gesture);
    source.activations = &presses;
    std::vector<std::string> settled;
    // One source and one set of presses serve all calls of a case; a new pair for each call would
    // hide that a press is used up. The window is null, since opening an address needs none.
    for (int i = 0; i < c.calls; ++i)
      calls.route(app, nullptr, source,
                  R"({"cmd":"shell.open","args":{"url":"https://example.org/"}})",
                  [&settled](shell::Result<json> result) { settled.push_back(describe(result)); });
    EXPECT_EQ(settled, c.settled);
    // Counts what has reached the shell: one address if the first call went through, none
    // otherwise, however many calls were made.
    EXPECT_EQ(app.opened.size(), c.settled.front() == "value null" ? 1u : 0u);
  }
  // A new press opens the next one.
  FakeApplication app;
  const shell::PageCalls calls(page_commands(app.services(), false), all_extensions, own_content());
  shell::UserActivations presses;
  shell::CallSource source(granted_origins[1], "", true);
  source.activations = &presses;
  for (const char* url : {"https://example.org/a", "https://example.org/b"}) {
    // A press before each call; with a single one before the loop, the second address would be
    // refused.
    presses.pressed(Clock::now());
    calls.route(app, nullptr, source,
                json{{"cmd", "shell.open"}, {"args", {{"url", url}}}}.dump(),
                [](const shell::Result<json>&) {});
  }
  EXPECT_EQ(app.opened, (std::vector<std::string>{"https://example.org/a", "https://example.org/b"}));
}

// A page may move or maximise its window only while the user presses in it.
TEST(PageCalls, MovingTheWindowNeedsTheUsersAction) {
  for (const std::string command : {"window.start_dragging", "window.toggle_maximize"}) {
    SCOPED_TRACE(command);
    FakeApplication app;
    app.add_window("main");
    const shell::PageCalls calls(page_commands(app.services(), false), all_extensions, own_content());
    std::vector<std::string> settled;
    // The page is the application's own and all extensions are attached, so the missing gesture is
    // the only ground for the refusal. The raw log has to stay empty, which means that the window
    // was not even queried.
    calls.route(app, app.window("main"), shell::CallSource(granted_origins[0], "", false),
                json{{"cmd", command}}.dump(),
                [&settled](shell::Result<json> result) { settled.push_back(describe(result)); });
    EXPECT_TRUE(app.log.empty());
    EXPECT_EQ(settled, std::vector<std::string>{describe(error(
                           "command `" + command +
                           "` is not allowed without the user's action (a click or a key)"))});
  }
}

// The application's own content, as each kind of run has it.
TEST(OwnOrigins, FollowTheStartModeAndTheServersPort) {
  TempDir exe_dir;
  // The two places a local start page can come from: resources/www by default, MarrowRoot with
  // use_local_folder. Both exist in every case of the list, so the settings decide between them
  // and not what is on the disk.
  exe_dir.write("resources/www/index.html");
  exe_dir.write("MarrowRoot/index.html");
  // Links are resolved and forward slashes used, since the expected patterns are compared as text.
  // If the temporary folder were reached through a link, its unresolved path would not match what
  // own_origins returns.
  const std::u8string site = std::filesystem::canonical(exe_dir.path()).generic_u8string();
  // A path with a root name, such as C:/x, does not begin with a slash and gets one added; /tmp/x
  // brings its own. Either way three slashes follow the scheme.
  const std::string prefix = "file://" + std::string(exe_dir.path().has_root_name() ? "/" : "") +
                             std::string(site.begin(), site.end());
  struct Case {
    Settings settings;
    std::uint16_t port;
    std::vector<std::string> origins;
  };
  // A pattern keeps the scheme, the host in small letters and the port, and replaces the rest with
  // a wildcard: Example.com:8443 with the path /app/ and a query becomes example.com:8443 with any
  // path. When the server runs beside a remote start page, its pattern comes first, and the order
  // is compared. For local files only the site folder is granted, not the program's folder around
  // it.
  const std::vector<Case> cases = {
      {Settings{.target_url = "https://Example.com:8443/app/?x"},
       0,
       {"https://example.com:8443/**"}},
      {Settings{.target_url = "http://intranet/"}, 0, {"http://intranet/**"}},
      {Settings{.target_url = "index.html", .create_server = true},
       8080,
       {"http://127.0.0.1:8080/**"}},
      // A remote start page with the server running: the server's pages are ours too.
      {Settings{.target_url = "https://a.example/", .create_server = true},
       9000,
       {"http://127.0.0.1:9000/**", "https://a.example/**"}},
      {Settings{.target_url = "index.html"}, 0, {prefix + "/resources/www/**"}},
      {Settings{.target_url = "index.html", .use_local_folder = true},
       0,
       {prefix + "/MarrowRoot/**"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.target_url);
    EXPECT_EQ(own_origins(c.settings, c.port, exe_dir.path()), c.origins);
  }
  // No site folder: no file is ours.
  EXPECT_EQ(own_origins(Settings{.target_url = "index.html"}, 0, exe_dir.path() / "none"),
            std::vector<std::string>{});
}

// The local server listens on 127.0.0.1 alone: any other name for the same port may reach
// another program, whose pages must not get the application's commands.
TEST(OwnOrigins, TheLocalServerIsOwnContentAtTheAddressItListensOnOnly) {
  TempDir exe_dir;
  const Settings settings{.target_url = "index.html", .create_server = true};
  // Made from the same settings, port and folder as the permissions below, and it has to be
  // covered by them; otherwise the application's first page could not call the commands kept for
  // its own content.
  const auto start = start_page(settings, 8080, exe_dir.path());
  ASSERT_TRUE(start.has_value()) << start.error();
  const shell::PermissionSet own{own_origins(settings, 8080, exe_dir.path())};
  EXPECT_TRUE(shell::origin_granted(own, start->address)) << start->address;
  // Scheme, host and port all have to match. The port 80800 and the host name that goes on after
  // 8080 both begin with the text of the granted address, so comparing only the beginning would
  // let them through. The other loopback names are refused even with the right port, localhost in
  // capitals as well.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8080/", true},
      {"http://127.0.0.1:8080/sub/page.html?x#y", true},
      {"http://localhost:8080/index.html", false},
      {"http://LOCALHOST:8080/index.html", false},
      {"http://[::1]:8080/index.html", false},
      {"http://127.0.0.2:8080/index.html", false},
      {"http://127.0.0.1:8081/index.html", false},
      {"http://127.0.0.1:80800/index.html", false},
      {"https://127.0.0.1:8080/index.html", false},
      {"http://127.0.0.1:8080.evil.example/", false},
  };
  for (const auto& [url, granted] : cases)
    EXPECT_EQ(shell::origin_granted(own, url), granted) << url;
}

// A dialog's answer may come on another thread; the call settles once, with that answer.
TEST(PageCalls, ADialogAnsweredOnAnotherThreadSettlesOnce) {
  FakeApplication app;
  app.add_window("main");
  const shell::PageCalls calls(page_commands(app.services(), false), all_extensions, own_content());
  std::vector<std::string> settled;
  // Only the page's address serves as the source: no gesture or press comes with it, and the
  // dialog opens all the same.
  calls.route(app, app.window("main"), granted_origins[1],
              R"({"cmd":"dialog.confirm","args":{"message":"Quit?"}})",
              [&settled](shell::Result<json> result) { settled.push_back(describe(result)); });
  EXPECT_TRUE(settled.empty());
  std::thread worker([&] { app.answer_dialog(0, true); });
  // Has to come before settled is read: the worker adds to that list, which has no lock of its
  // own, and the join puts this write before the check.
  worker.join();
  EXPECT_EQ(settled, std::vector<std::string>{"value true"});
}

// A page's message boxes speak the application's language, as its own boxes do.
TEST(PageCalls, MessageBoxButtonsFollowTheApplicationsLanguage) {
  struct Case {
    std::string command;
    bool chinese;
    std::string shown;
  };
  // Only the button texts change with the language; the kind, the empty title and the message stay
  // as they are. The layout is that of the show_message lines in the command table, with a dash
  // where dialog.message has no second button.
  const std::vector<Case> cases = {
      {.command = "dialog.message", .chinese = false, .shown = "info||m|OK|-|main"},
      {.command = "dialog.ask", .chinese = false, .shown = "question||m|Yes|No|main"},
      {.command = "dialog.confirm", .chinese = false, .shown = "question||m|OK|Cancel|main"},
      {.command = "dialog.message", .chinese = true, .shown = "info||m|确认|-|main"},
      {.command = "dialog.ask", .chinese = true, .shown = "question||m|是|否|main"},
      {.command = "dialog.confirm", .chinese = true, .shown = "question||m|确认|取消|main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (c.chinese ? " in Chinese" : " in English"));
    FakeApplication app;
    app.add_window("main");
    const shell::PageCalls calls(page_commands(app.services(), c.chinese), all_extensions,
                                 own_content());
    calls.route(app, app.window("main"), granted_origins[1],
                json{{"cmd", c.command}, {"args", {{"message", "m"}}}}.dump(),
                [](shell::Result<json>) {});
    // The box is never answered here; its line is logged as soon as the shell is asked to show it.
    EXPECT_EQ(app.log, std::vector<std::string>{"show_message " + c.shown});
  }
}

// ---- set_title on its own -------------------------------------------------------------

std::string repeated(std::string_view piece, std::size_t times) {
  // Whole pieces are added, so a character of several bytes is never split. With one character as
  // the piece, times is the number of characters: 1024 times a two-byte letter makes 1024
  // characters in 2048 bytes.
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct SetTitleCase {
  std::string name;
  bool from_window;
  json args;
  std::optional<std::string> title;  // nullopt: rejected
  std::string error;                 // part of the rejection
};

// set_title is called directly and not through the router, which turns away arguments that are no
// object. Here the array of NotAnObject reaches the function, which has to refuse it by itself.
TEST(SetTitle, SetsTheCallingWindowsTitle) {
  // The limit counts characters, not bytes: 5000 two-byte letters are cut to 1024, that is 2048
  // bytes. The leading letter in the last case shifts the four-byte characters off the multiples
  // of four: with 1023 of them it makes 1024 characters in 4093 bytes, so a cut at a round number
  // of bytes would split one.
  const std::vector<SetTitleCase> cases = {
      {"Plain", true, {{"title", "Hello"}}, "Hello", ""},
      {"Empty", true, {{"title", ""}}, "", ""},
      {"Unicode", true, {{"title", "标题 ✓"}}, "标题 ✓", ""},
      {"ExtraArguments", true, {{"title", "T"}, {"other", 1}}, "T", ""},
      {"NotAWindow", false, {{"title", "Hello"}}, std::nullopt, "not a window"},
      {"Missing", true, json::object(), std::nullopt, "title"},
      {"NotText", true, {{"title", 42}}, std::nullopt, "title"},
      {"Null", true, {{"title", nullptr}}, std::nullopt, "title"},
      {"NotAnObject", true, json::array({"Hello"}), std::nullopt, "title"},
      // A page's title reaches the window cut to 1024 characters, never inside one.
      {"AtTheLimit", true, {{"title", std::string(1024, 'x')}}, std::string(1024, 'x'), ""},
      {"Huge", true, {{"title", std::string(16 << 20, 'x')}}, std::string(1024, 'x'), ""},
      {"HugeTwoByte", true, {{"title", repeated("é", 5000)}}, repeated("é", 1024), ""},
      {"HugeFourByte",
       true,
       {{"title", concat("a", repeated("😀", 2000))}},
       concat("a", repeated("😀", 1023)),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApplication app;
    auto& window = app.add_window("new-window");
    shell::Result<json> result;
    const auto out = lines_of(captured_after(
        [&] { result = set_title(app, c.from_window ? &window : nullptr, c.args); }));
    if (c.title) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, json(nullptr));
      EXPECT_EQ(window.title(), *c.title);
      // The log shows what the shell was given, so the cut has to be made before the call and not
      // by the window. The printed line names the window's label and leaves the page's text out.
      EXPECT_EQ(app.log, std::vector<std::string>{"new-window.set_title " + *c.title});
      EXPECT_EQ(out, std::vector<std::string>{"set_title called from window new-window"});
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
      EXPECT_TRUE(app.log.empty());
      EXPECT_TRUE(out.empty());
    }
  }
}

// Every text a page hands to a dialog is bounded before it reaches the shell.
TEST(PageTexts, DialogTextsAreCut) {
  // Over every text's limit, within what a page's call may carry.
  const std::string huge = repeated("é", 4 * page_message_limit);
  FakeApplication app;
  const shell::PageCalls calls(page_commands(app.services(), false), all_extensions, own_content());
  app.add_window("main");
  // Results are dropped and no dialog is answered: what counts is what the shell was asked to
  // show, which the fake keeps in dialogs and file_dialogs.
  auto route = [&](std::string_view command, const json& args) {
    calls.route(app, app.window("main"), granted_origins.front(),
                json{{"cmd", command}, {"args", args}}.dump(), [](shell::Result<json>) {});
  };
  (void)captured_after([&] {
    route("dialog.message", {{"title", huge}, {"message", huge}});
    route("dialog.confirm", {{"title", huge}, {"message", huge}});
    route("dialog.open", {{"title", huge}, {"defaultPath", huge}});
    route("dialog.save", {{"title", huge}, {"defaultPath", huge}});
  });
  // Ends the test if a call did not get through, for instance because its text was too long for
  // the router. A loop over an empty list would otherwise pass without checking anything.
  ASSERT_EQ(app.dialogs.size(), 2u);
  for (const auto& d : app.dialogs) {
    // The limit is a number of characters. The letter takes two bytes in UTF-8, so a limit in
    // bytes would leave only half as many.
    EXPECT_EQ(d.dialog.title, repeated("é", page_title_limit));
    EXPECT_EQ(d.dialog.message, repeated("é", page_message_limit));
  }
  ASSERT_EQ(app.file_dialogs.size(), 2u);
  for (const auto& f : app.file_dialogs) {
    EXPECT_EQ(f.dialog.title, repeated("é", page_title_limit));
    // The path has a limit of its own, apart from the title's.
    EXPECT_EQ(f.dialog.default_path, repeated("é", page_path_limit));
  }
}

}  // namespace
}  // namespace quillbox
