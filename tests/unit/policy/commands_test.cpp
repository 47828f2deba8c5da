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
#include "policy/policy.hpp"
#include "core/strings.hpp"
#include "fixture.hpp"
#include "shell/page_calls.hpp"

namespace quillbox {
namespace {

using fake_shell::FakeApplication;
using nlohmann::json;
using shell::Extension;
using shell::Grant;
using testing_support::captured_after;
using testing_support::lines_of;
using testing_support::TempDir;

// ---- The table itself -----------------------------------------------------------------

struct TableEntry {
  std::string name;
  Grant grant;
  std::optional<Extension> extension;
};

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

const TableEntry& entry_of(const std::string& name) {
  const auto entry = std::ranges::find(expected_table, name, &TableEntry::name);
  if (entry == expected_table.end()) throw std::logic_error("no table entry for " + name);
  return *entry;
}

TEST(PageCommands, EachCommandNamedOnceWithItsGrantAndExtension) {
  const auto commands = page_commands(shell::Services{});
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
  auto set = app::permission_set();
  const auto own = own_origins(Settings{.target_url = "https://example.com/app/"}, 0, "/nowhere");
  set.origins.insert(set.origins.end(), own.begin(), own.end());
  return set;
}

// Pages of the application's own content, and pages that are not.
const std::vector<std::string> granted_origins = {"quillbox://localhost/index.html",
                                                  "https://example.com/app/page.html"};
const std::vector<std::string> refused_origins = {"http://localhost:8080/index.html",
                                                  "file:///home/user/site/index.html"};

std::string describe(const shell::Result<json>& result) {
  return result ? "value " + result->dump() : "error " + result.error();
}

shell::Result<json> error(std::string text) {
  return std::unexpected(std::move(text));
}

using Step = std::function<void(FakeApplication&)>;

Step answer(bool ok) {
  return [ok](FakeApplication& app) { app.answer_dialog(0, ok); };
}
Step choose(std::optional<std::vector<std::string>> paths) {
  return [paths](FakeApplication& app) { app.answer_files(0, paths); };
}
Step failing(std::string operation, std::string why) {
  return [operation, why](FakeApplication& app) { app.fail(operation, why); };
}
// A record of "main" in the window-state store.
Step with_saved_main() {
  return [](FakeApplication& app) {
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
  return [](FakeApplication& app) { app.add_window("new-window"); };
}

struct CommandCase {
  std::string name;
  std::string command;
  json args;
  std::vector<std::string> log;  // the fake's log: every shell call, in order
  shell::Result<json> result;    // what the page's promise settles with
  Step answer = nullptr;         // answers the dialog; nullptr: the call settles at once
  Step prepare = nullptr;
  std::vector<std::string> lines = {};  // printed on standard output
  bool from_window = true;              // false: the page is not a window's page
};

void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << c.name;
}

struct Outcome {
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
  app.add_window("main");
  if (c.prepare) c.prepare(app);
  const shell::PageCalls calls(page_commands(app.services()), attached, own_content());
  const std::string message = json{{"cmd", c.command}, {"args", c.args}}.dump();
  const auto out = captured_after([&] {
    // The user is acting on the page; shell.open's own rule for it is tested below.
    calls.route(
        app, c.from_window ? app.window("main") : nullptr, shell::CallSource(frame_url, "", true),
        message,
        [&outcome](shell::Result<json> result) { outcome.settled.push_back(describe(result)); });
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
    EXPECT_EQ(outcome.log, c.log);
    EXPECT_EQ(outcome.settled, std::vector<std::string>{describe(c.result)});
    EXPECT_EQ(outcome.lines, c.lines);
  }
}

TEST_P(CommandTable, OtherPagesReachOnlyCommandsForEveryPage) {
  const auto& c = GetParam();
  const bool any_page = entry_of(c.command).grant == Grant::any_page;
  for (const auto& origin : refused_origins) {
    SCOPED_TRACE(origin);
    const auto outcome = call(c, all_extensions, origin, any_page);
    if (any_page) {
      EXPECT_EQ(outcome.log, c.log);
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
  std::vector<Extension> others = all_extensions;
  if (extension) std::erase(others, *extension);
  for (const auto& origin : {granted_origins[0], refused_origins[0]}) {
    SCOPED_TRACE(origin);
    const bool allowed =
        entry_of(c.command).grant == Grant::any_page || origin == granted_origins[0];
    const bool runs = !extension && allowed;
    const auto outcome = call(c, extension ? others : std::vector<Extension>{}, origin, runs);
    if (runs) {
      EXPECT_EQ(outcome.log, c.log);
      EXPECT_EQ(outcome.settled, std::vector<std::string>{describe(c.result)});
    } else if (!extension) {
      EXPECT_TRUE(outcome.log.empty());
      EXPECT_EQ(outcome.settled,
                std::vector<std::string>{
                    describe(error("command `" + c.command + "` is not allowed from this page"))});
    } else {
      EXPECT_TRUE(outcome.log.empty());
      EXPECT_EQ(outcome.settled,
                std::vector<std::string>{describe(error("unknown command `" + c.command + "`"))});
    }
  }
}

const std::string all_state = "size|position|maximized|visible|decorations|fullscreen";

INSTANTIATE_TEST_SUITE_P(
    GoodArguments, CommandTable,
    ::testing::Values(
        CommandCase{"StartDraggingWhileThePressIsHeld",
                    "window.start_dragging",
                    json::object(),
                    {"main.begin_move"},
                    json(true)},
        CommandCase{"StartDraggingAfterTheRelease",
                    "window.start_dragging",
                    json::object(),
                    {"main.begin_move"},
                    json(false),
                    nullptr,
                    [](FakeApplication& app) { app.fake_window("main")->button_held = false; }},
        CommandCase{"StartDraggingWithoutAWindow",
                    "window.start_dragging",
                    json::object(),
                    {},
                    error("the calling page has no window"),
                    nullptr,
                    nullptr,
                    {},
                    false},
        CommandCase{"ToggleMaximizeMaximizes",
                    "window.toggle_maximize",
                    json::object(),
                    {"main.is_maximized", "main.set_maximized true"},
                    json(nullptr)},
        CommandCase{"ToggleMaximizeRestores",
                    "window.toggle_maximize",
                    json::object(),
                    {"main.is_maximized", "main.set_maximized false"},
                    json(nullptr),
                    nullptr,
                    [](FakeApplication& app) { app.fake_window("main")->maximized = true; }},
        CommandCase{"SetTitle",
                    "set_title",
                    {{"title", "Hello"}},
                    {"main.set_title Hello"},
                    json(nullptr),
                    nullptr,
                    nullptr,
                    {"set_title called from window main"}},
        CommandCase{"MessageIsInfoByDefault",
                    "dialog.message",
                    {{"message", "Saved"}},
                    {"show_message info||Saved|OK|-|main"},
                    json(nullptr),
                    answer(true)},
        CommandCase{"MessageWarningWithTitle",
                    "dialog.message",
                    {{"message", "Disk low"}, {"title", "Storage"}, {"kind", "warning"}},
                    {"show_message warning|Storage|Disk low|OK|-|main"},
                    json(nullptr),
                    answer(false)},
        CommandCase{"MessageError",
                    "dialog.message",
                    {{"message", "Failed"}, {"kind", "error"}},
                    {"show_message error||Failed|OK|-|main"},
                    json(nullptr),
                    answer(true)},
        CommandCase{"MessageUnknownKindIsInfo",
                    "dialog.message",
                    {{"message", "m"}, {"kind", "fancy"}, {"title", nullptr}},
                    {"show_message info||m|OK|-|main"},
                    json(nullptr),
                    answer(true)},
        CommandCase{"MessageFromAPageOfNoWindowIsUnowned",
                    "dialog.message",
                    {{"message", "m"}},
                    {"show_message info||m|OK|-|-"},
                    json(nullptr),
                    answer(true),
                    nullptr,
                    {},
                    false},
        CommandCase{"AskYes",
                    "dialog.ask",
                    {{"message", "Delete?"}},
                    {"show_message question||Delete?|Yes|No|main"},
                    json(true),
                    answer(true)},
        CommandCase{"AskNo",
                    "dialog.ask",
                    {{"message", "Delete?"}, {"title", "Files"}},
                    {"show_message question|Files|Delete?|Yes|No|main"},
                    json(false),
                    answer(false)},
        CommandCase{"ConfirmOk",
                    "dialog.confirm",
                    {{"message", "Sure?"}},
                    {"show_message question||Sure?|OK|Cancel|main"},
                    json(true),
                    answer(true)},
        CommandCase{"ConfirmCancelledWarning",
                    "dialog.confirm",
                    {{"message", "Sure?"}, {"kind", "warning"}},
                    {"show_message warning||Sure?|OK|Cancel|main"},
                    json(false),
                    answer(false)},
        CommandCase{"OpenOneFile",
                    "dialog.open",
                    json::object(),
                    {"choose_files open_file||single|-|main"},
                    json("/home/u/a.txt"),
                    choose(std::vector<std::string>{"/home/u/a.txt"})},
        CommandCase{"OpenCancelled",
                    "dialog.open",
                    json::object(),
                    {"choose_files open_file||single|-|main"},
                    json(nullptr),
                    choose(std::nullopt)},
        CommandCase{"OpenNothingChosen",
                    "dialog.open",
                    json::object(),
                    {"choose_files open_file||single|-|main"},
                    json(nullptr),
                    choose(std::vector<std::string>{})},
        CommandCase{"OpenSeveralFiles",
                    "dialog.open",
                    {{"multiple", true}, {"title", "Pick"}},
                    {"choose_files open_file|Pick|multiple|-|main"},
                    json({"/a", "/b"}),
                    choose(std::vector<std::string>{"/a", "/b"})},
        CommandCase{"OpenSeveralNothingChosen",
                    "dialog.open",
                    {{"multiple", true}},
                    {"choose_files open_file||multiple|-|main"},
                    json::array(),
                    choose(std::vector<std::string>{})},
        CommandCase{"OpenSeveralCancelled",
                    "dialog.open",
                    {{"multiple", true}},
                    {"choose_files open_file||multiple|-|main"},
                    json(nullptr),
                    choose(std::nullopt)},
        CommandCase{"OpenFolder",
                    "dialog.open",
                    {{"directory", true}, {"defaultPath", "/home/u"}, {"multiple", nullptr}},
                    {"choose_files open_folder||single|/home/u|main"},
                    json("/home/u/docs"),
                    choose(std::vector<std::string>{"/home/u/docs"})},
        CommandCase{"SaveIsNeverMultiple",
                    "dialog.save",
                    {{"defaultPath", "report.txt"}, {"multiple", true}},
                    {"choose_files save||single|report.txt|main"},
                    json("/home/u/report.txt"),
                    choose(std::vector<std::string>{"/home/u/report.txt"})},
        CommandCase{"SaveCancelled",
                    "dialog.save",
                    {{"title", "Export"}},
                    {"choose_files save|Export|single|-|main"},
                    json(nullptr),
                    choose(std::nullopt)},
        CommandCase{"OpenHttps",
                    "shell.open",
                    {{"url", "https://a.example/x?y=1"}},
                    {"open_address https://a.example/x?y=1"},
                    json(nullptr)},
        CommandCase{"OpenHttp",
                    "shell.open",
                    {{"url", "http://a.example/"}},
                    {"open_address http://a.example/"},
                    json(nullptr)},
        CommandCase{"OpenMail",
                    "shell.open",
                    {{"url", "mailto:someone@example.com"}},
                    {"open_address mailto:someone@example.com"},
                    json(nullptr)},
        CommandCase{"OpenMailAboutAttachments",
                    "shell.open",
                    {{"url", "mailto:a@b.example?subject=attach%20this&body=%zz"}},
                    {"open_address mailto:a@b.example?subject=attach%20this&body=%zz"},
                    json(nullptr)},
        CommandCase{"OpenPhone",
                    "shell.open",
                    {{"url", "tel:+123456"}},
                    {"open_address tel:+123456"},
                    json(nullptr)},
        CommandCase{"OpenSchemeInCapitals",
                    "shell.open",
                    {{"url", "HTTPS://A.EXAMPLE/"}},
                    {"open_address HTTPS://A.EXAMPLE/"},
                    json(nullptr)},
        CommandCase{"OpenFails",
                    "shell.open",
                    {{"url", "https://a.example/"}},
                    {"open_address https://a.example/"},
                    error("no browser"),
                    nullptr,
                    failing("open_address", "no browser")},
        CommandCase{"AutostartEnable",
                    "autostart.enable",
                    json::object(),
                    {"set_autostart true"},
                    json(nullptr)},
        CommandCase{"AutostartEnableFails",
                    "autostart.enable",
                    json::object(),
                    {"set_autostart true"},
                    error("read-only"),
                    nullptr,
                    failing("set_autostart", "read-only")},
        CommandCase{"AutostartDisable",
                    "autostart.disable",
                    json::object(),
                    {"set_autostart false"},
                    json(nullptr)},
        CommandCase{"AutostartIsEnabledNo",
                    "autostart.is_enabled",
                    json::object(),
                    {"autostart_enabled"},
                    json(false)},
        CommandCase{"AutostartIsEnabledYes",
                    "autostart.is_enabled",
                    json::object(),
                    {"autostart_enabled"},
                    json(true),
                    nullptr,
                    [](FakeApplication& app) { app.autostart = true; }},
        CommandCase{"AutostartIsEnabledFails",
                    "autostart.is_enabled",
                    json::object(),
                    {"autostart_enabled"},
                    error("unreadable"),
                    nullptr,
                    failing("autostart_enabled", "unreadable")},
        CommandCase{"StateFileName",
                    "window_state.filename",
                    json::object(),
                    {},
                    json(".window-state.json")},
        CommandCase{"RestoreEverythingByDefault",
                    "window_state.restore_state",
                    {{"label", "main"}},
                    {"saved_window main", "main.apply_placement decorated false",
                     "main.apply_placement size 640x480", "main.apply_placement position 10,20",
                     "main.apply_placement maximized true", "main.apply_placement visible true"},
                    json(nullptr),
                    nullptr,
                    with_saved_main()},
        CommandCase{"RestoreChosenFlags",
                    "window_state.restore_state",
                    {{"label", "main"}, {"flags", 3}},
                    {"saved_window main", "main.apply_placement size 640x480",
                     "main.apply_placement position 10,20"},
                    json(nullptr),
                    nullptr,
                    with_saved_main()},
        CommandCase{"RestoreChosenFlagsOfAnotherWindow",
                    "window_state.restore_state",
                    {{"label", "new-window"}, {"flags", 3}},
                    {"saved_window new-window"},
                    json(nullptr),
                    nullptr,
                    with_secondary_window()},
        CommandCase{"RestoreIgnoresUnknownFlags",
                    "window_state.restore_state",
                    {{"label", "main"}, {"flags", 0xffffffffu}},
                    {"saved_window main", "main.apply_placement decorated false",
                     "main.apply_placement size 640x480", "main.apply_placement position 10,20",
                     "main.apply_placement maximized true", "main.apply_placement visible true"},
                    json(nullptr),
                    nullptr,
                    with_saved_main()},
        CommandCase{"RestoreNullFlagsMeansEverything",
                    "window_state.restore_state",
                    {{"label", "main"}, {"flags", nullptr}},
                    {"saved_window main", "main.apply_placement decorated false",
                     "main.apply_placement size 640x480", "main.apply_placement position 10,20",
                     "main.apply_placement maximized true", "main.apply_placement visible true"},
                    json(nullptr),
                    nullptr,
                    with_saved_main()},
        CommandCase{"SaveEveryWindow",
                    "window_state.save_window_state",
                    json::object(),
                    {"record_window_state main " + all_state,
                     "record_window_state new-window " + all_state, "save_window_state"},
                    json(nullptr),
                    nullptr,
                    with_secondary_window()},
        CommandCase{"SaveChosenFlags",
                    "window_state.save_window_state",
                    {{"flags", 3}},
                    {"record_window_state main size|position", "save_window_state"},
                    json(nullptr)},
        CommandCase{"SaveWriteFails",
                    "window_state.save_window_state",
                    json::object(),
                    {"record_window_state main " + all_state, "save_window_state"},
                    error("disk full"),
                    nullptr,
                    failing("save_window_state", "disk full")}),
    [](const auto& info) { return info.param.name; });

CommandCase rejected(std::string name, std::string command, json args, std::string error_text) {
  return CommandCase{
      std::move(name), std::move(command), std::move(args), {}, error(std::move(error_text))};
}

INSTANTIATE_TEST_SUITE_P(
    BadArguments, CommandTable,
    ::testing::Values(
        rejected("SetTitleWithoutTitle", "set_title", json::object(),
                 "set_title: invalid args: `title` must be a string"),
        rejected("SetTitleNotText", "set_title", {{"title", 7}},
                 "set_title: invalid args: `title` must be a string"),
        CommandCase{"SetTitleFromAPageOfNoWindow",
                    "set_title",
                    {{"title", "x"}},
                    {},
                    error("set_title: the calling webview is not a window's webview"),
                    nullptr,
                    nullptr,
                    {},
                    false},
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
  for (const std::string name :
       {"window.close", "event.emit", "global_shortcut.register", "plugin:dialog|ask", "set_title ",
        "Dialog.message", "dialog", "eval"}) {
    for (const auto& origin : {granted_origins[0], refused_origins[0]}) {
      SCOPED_TRACE(name + " from " + origin);
      const auto outcome = call(CommandCase{"", name, json::object(), {}, json(nullptr)},
                                all_extensions, origin, false);
      EXPECT_TRUE(outcome.log.empty());
      EXPECT_EQ(outcome.settled,
                std::vector<std::string>{describe(error("unknown command `" + name + "`"))});
    }
  }
}

TEST(PageCalls, MalformedMessagesSettleWithoutAShellCall) {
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
    const shell::PageCalls calls(page_commands(app.services()), all_extensions, own_content());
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
  const shell::PageCalls calls(page_commands(app.services()), all_extensions, own_content());
  std::vector<std::string> settled;
  calls.route(app, app.window("main"), "http://localhost:8080/",
              R"({"cmd":"shell.open","args":{"url":"https://a.example/"},)"
              R"("url":"https://example.com/","origin":"quillbox://localhost"})",
              [&settled](shell::Result<json> result) { settled.push_back(describe(result)); });
  EXPECT_EQ(settled, std::vector<std::string>{
                         describe(error("command `shell.open` is not allowed from this page"))});
  EXPECT_TRUE(app.log.empty());
}

// A page may not open addresses by itself: only while the user acts on it.
TEST(PageCalls, OpeningAnAddressNeedsTheUsersAction) {
  for (const bool gesture : {false, true}) {
    SCOPED_TRACE(gesture);
    FakeApplication app;
    const shell::PageCalls calls(page_commands(app.services()), all_extensions, own_content());
    std::vector<std::string> settled;
    calls.route(app, nullptr, shell::CallSource(granted_origins[1], "", gesture),
                R"({"cmd":"shell.open","args":{"url":"https://example.org/"}})",
                [&settled](shell::Result<json> result) { settled.push_back(describe(result)); });
    EXPECT_EQ(app.opened, gesture ? std::vector<std::string>{"https://example.org/"}
                                  : std::vector<std::string>{});
    EXPECT_EQ(settled.front(),
              gesture ? "value null"
                      : describe(error("command `shell.open` is not allowed without the user's "
                                       "action (a click or a key)")));
  }
}

// A page may move or maximise its window only while the user presses in it.
TEST(PageCalls, MovingTheWindowNeedsTheUsersAction) {
  for (const std::string command : {"window.start_dragging", "window.toggle_maximize"}) {
    SCOPED_TRACE(command);
    FakeApplication app;
    app.add_window("main");
    const shell::PageCalls calls(page_commands(app.services()), all_extensions, own_content());
    std::vector<std::string> settled;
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
  exe_dir.write("resources/www/index.html");
  exe_dir.write("MarrowRoot/index.html");
  const std::u8string site = std::filesystem::canonical(exe_dir.path()).generic_u8string();
  const std::string prefix = "file://" + std::string(exe_dir.path().has_root_name() ? "/" : "") +
                             std::string(site.begin(), site.end());
  struct Case {
    Settings settings;
    std::uint16_t port;
    std::vector<std::string> origins;
  };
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
  const auto start = start_page(settings, 8080, exe_dir.path());
  ASSERT_TRUE(start.has_value()) << start.error();
  const shell::PermissionSet own{own_origins(settings, 8080, exe_dir.path())};
  EXPECT_TRUE(shell::origin_granted(own, start->address)) << start->address;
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
  const shell::PageCalls calls(page_commands(app.services()), all_extensions, own_content());
  std::vector<std::string> settled;
  calls.route(app, app.window("main"), granted_origins[1],
              R"({"cmd":"dialog.confirm","args":{"message":"Quit?"}})",
              [&settled](shell::Result<json> result) { settled.push_back(describe(result)); });
  EXPECT_TRUE(settled.empty());
  std::thread worker([&] { app.answer_dialog(0, true); });
  worker.join();
  EXPECT_EQ(settled, std::vector<std::string>{"value true"});
}

// ---- set_title on its own -------------------------------------------------------------

std::string repeated(std::string_view piece, std::size_t times) {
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

TEST(SetTitle, SetsTheCallingWindowsTitle) {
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
  const shell::PageCalls calls(page_commands(app.services()), all_extensions, own_content());
  app.add_window("main");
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
  ASSERT_EQ(app.dialogs.size(), 2u);
  for (const auto& d : app.dialogs) {
    EXPECT_EQ(d.dialog.title, repeated("é", page_title_limit));
    EXPECT_EQ(d.dialog.message, repeated("é", page_message_limit));
  }
  ASSERT_EQ(app.file_dialogs.size(), 2u);
  for (const auto& f : app.file_dialogs) {
    EXPECT_EQ(f.dialog.title, repeated("é", page_title_limit));
    EXPECT_EQ(f.dialog.default_path, repeated("é", page_path_limit));
  }
}

}  // namespace
}  // namespace quillbox
