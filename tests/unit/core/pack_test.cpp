// quillbox-pack, run as a process.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

#include "config_cases.hpp"
#include "core/config.hpp"
#include "core/platform.hpp"
#include "core/settings.hpp"
#include "core/strings.hpp"
#include "support.hpp"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

const std::string runtime_name = concat("quillbox", executable_suffix);
#ifdef _WIN32
// What the Windows runtime loads from its own folder; a package carries it.
constexpr bool needs_loader = true;
#else
constexpr bool needs_loader = false;
#endif
constexpr const char* loader_name = "WebView2Loader.dll";

test::ProcessResult pack(std::vector<std::string> args, const std::string& input = {}) {
  args.insert(args.begin(), QUILLBOX_PACK);
  return test::run_process(args, input);
}

// A failed run: non-zero status, nothing on standard output, one line on standard error.
void expect_one_line_failure(const test::ProcessResult& result, const std::string& message_part) {
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(test::line_count(result.err), 1u) << result.err;
  EXPECT_TRUE(result.err.starts_with("quillbox-pack: ")) << result.err;
  EXPECT_NE(result.err.find(message_part), std::string::npos) << result.err;
}

class PackSeal : public testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(PackSeal, UnsealOfWhatSealWroteGivesBackTheRecord) {
  const std::string json = "  " + test::sample_json() + "\n";
  write_file(dir.path() / "plain.json", json);
  const auto sealed = pack({"seal", path_to_utf8(dir.path() / "plain.json")});
  ASSERT_EQ(sealed.exit_code, 0) << sealed.err;
  EXPECT_EQ(sealed.out.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);

  write_file(dir.path() / "config.json", sealed.out);
  const auto loaded = load_config_file(dir.path() / "config.json");
  ASSERT_TRUE(loaded) << loaded.error().describe();
  EXPECT_EQ(*loaded, test::sample_config());

  const auto unsealed = pack({"unseal", path_to_utf8(dir.path() / "config.json")});
  ASSERT_EQ(unsealed.exit_code, 0) << unsealed.err;
  EXPECT_EQ(unsealed.out, json);
  EXPECT_EQ(unsealed.err, "");
}

TEST_F(PackSeal, StandardInputServesForADashAndNoFileIsAUsageError) {
  const std::string json = test::sample_json();
  const auto sealed = pack({"seal", "-"}, json);
  ASSERT_EQ(sealed.exit_code, 0) << sealed.err;
  EXPECT_EQ(sealed.out, seal_config(json));
  const auto unsealed = pack({"unseal", "-"}, sealed.out);
  ASSERT_EQ(unsealed.exit_code, 0) << unsealed.err;
  EXPECT_EQ(unsealed.out, json);
  // Without a FILE neither waits for standard input: the input given here is never read.
  for (const char* command : {"seal", "unseal"}) {
    expect_one_line_failure(pack({command}, sealed.out), concat(command, " needs one FILE"));
  }
}

TEST_F(PackSeal, SealRefusesWhatTheRuntimeWouldRefuseWithTheSameMessage) {
  for (const std::string& json :
       {std::string("{\"name\": \"a\"}"), test::sample_json() + " []", std::string("[]"),
        std::string("\xEF\xBB\xBF{}"), test::object_text([] {
          auto m = test::sample_members();
          m[2].second = "\"wide\"";
          return m;
        }())}) {
    const auto result = pack({"seal", "-"}, json);
    expect_one_line_failure(result, "line ");
    EXPECT_EQ(result.err, "quillbox-pack: " + parse_config(json).error().describe() + "\n");
  }
}

TEST_F(PackSeal, SealRefusesAPortTheRuntimeWouldRefuseAndWarnsOfUnknownKeys) {
  auto members = test::sample_members();
  std::ranges::find(members, "portNum", &test::Member::first)->second = "\" 8080\"";
  expect_one_line_failure(pack({"seal", "-"}, test::object_text(members)),
                          "Invalid port number in portNum: \" 8080\"");

  members = test::sample_members();
  members.emplace_back("fullscreen", "\"true\"");
  const std::string json = test::object_text(members);
  const auto warned = pack({"seal", "-"}, json);
  ASSERT_EQ(warned.exit_code, 0) << warned.err;
  EXPECT_EQ(warned.out, seal_config(json));
  EXPECT_EQ(warned.err,
            "quillbox-pack: warning: unknown key \"fullscreen\" is ignored; did you mean "
            "\"fullScreen\"?\n");
  expect_one_line_failure(pack({"seal", "--strict", "-"}, json), "(--strict)");
}

class PackUnsealBadFile : public testing::TestWithParam<test::StoredCase> {
 protected:
  test::TempDir dir;
};

TEST_P(PackUnsealBadFile, ExitsNonZeroWithTheLoaderLine) {
  const auto file = dir.path() / "config.json";
  write_file(file, GetParam().file);
  const auto loaded = load_config_file(file);
  const auto result = pack({"unseal", path_to_utf8(file)});
  if (loaded) {
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return;
  }
  expect_one_line_failure(result, GetParam().message_part);
  EXPECT_EQ(result.err, "quillbox-pack: " + loaded.error().describe() + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, PackUnsealBadFile, testing::ValuesIn(test::stored_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- build --------------------------------------------------------------------------------

// The warning of a package without an icon, which most builds here give: taken out of the
// lines of runs whose other lines a test reads (PackBuild.APackageWithoutAnIconIsWarned reads it).
constexpr std::string_view no_icon_warning =
    "quillbox-pack: warning: the package has no icon: menus, docks and its windows show a "
    "generic one; give --icon (PNG or SVG) or list one in the site's Web App Manifest\n";

test::ProcessResult without_icon_warning(test::ProcessResult result) {
  if (const auto at = result.err.find(no_icon_warning); at != std::string::npos) {
    result.err.erase(at, no_icon_warning.size());
  }
  return result;
}

class PackBuild : public testing::Test {
 protected:
  void SetUp() override {
    write_file(site() / "index.html", "<!doctype html><title>Home</title>");
    write_file(site() / "pages/about.html", "<!doctype html><title>About</title>");
    write_file(runtime(), "#!/bin/sh\necho stand-in runtime\n");
    if (needs_loader) write_file(dir.path() / loader_name, "stand-in loader");
    write_file(icon(), std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png");
  }
  fs::path site() const { return dir.path() / "site"; }
  fs::path runtime() const { return dir.path() / "stand-in-runtime"; }
  fs::path icon() const { return dir.path() / "icon.png"; }
  fs::path out() const { return dir.path() / "dist/app"; }
  fs::path config_with(const std::string& json) const {
    write_file(dir.path() / "config.json", json);
    return dir.path() / "config.json";
  }
  test::ProcessResult build(const std::string& json, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"build",
                                  "--site",
                                  path_to_utf8(site()),
                                  "--config",
                                  path_to_utf8(config_with(json)),
                                  "--out",
                                  path_to_utf8(out()),
                                  "--runtime",
                                  path_to_utf8(runtime())};
    args.insert(args.end(), extra.begin(), extra.end());
    return without_icon_warning(pack(args));
  }
  Config packaged() const {
    const auto loaded = load_config_file(out() / "resources/config.json");
    EXPECT_TRUE(loaded) << loaded.error().describe();
    return loaded.value_or(Config{});
  }
  // Nothing but the package itself beside it: the temporary folder is gone.
  void expect_no_leftovers() const {
    for (const auto& entry : fs::directory_iterator(out().parent_path())) {
      EXPECT_EQ(entry.path(), out()) << "left behind: " << entry.path();
    }
  }
  test::TempDir dir;
};

TEST_F(PackBuild, ProducesARunnableLayout) {
  const auto result = build(test::sample_json());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(out() / runtime_name), read_file(runtime()));
  EXPECT_NE(fs::status(out() / runtime_name).permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(packaged(), test::sample_config());
  EXPECT_EQ(read_file(out() / "resources/www/index.html"), read_file(site() / "index.html"));
  EXPECT_EQ(read_file(out() / "resources/www/pages/about.html"),
            read_file(site() / "pages/about.html"));
  EXPECT_FALSE(fs::exists(out() / "resources/icon.png"));
  EXPECT_FALSE(fs::exists(out() / "MarrowRoot"));
  expect_no_leftovers();
}

TEST_F(PackBuild, KeysLeftOutTakeTheDocumentedDefaults) {
  const auto result = build(R"({"name": "Demo", "exeTitle": "Demo", "unknown": {"x": 1}})");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const Config config = packaged();
  EXPECT_EQ(config.name, "Demo");
  EXPECT_EQ(config.exeTitle, "Demo");
  EXPECT_EQ(config.targetUrl, "index.html");
  EXPECT_EQ(config.width, 1024);
  EXPECT_EQ(config.height, 768);
  const Settings settings = settings_from(config);
  EXPECT_TRUE(settings.resizable);
  EXPECT_FALSE(settings.no_frame_window);
  EXPECT_TRUE(settings.show_context_menu);
  EXPECT_FALSE(settings.chinese);
  for (const std::string* flag :
       {&config.fullScreen, &config.disableDevTool, &config.disableCache, &config.quitTip,
        &config.noNewWindow, &config.maximizeWindow, &config.singleInstance, &config.quitClear,
        &config.autoStart, &config.newWindowInBrowser, &config.noContentScale,
        &config.hideWhenMinimize, &config.alwaysOnTop, &config.hideWhenClose, &config.privateMode,
        &config.createServer, &config.antiScreenshot, &config.savePosition,
        &config.useLocalFolder}) {
    EXPECT_NE(*flag, "true");
  }
  EXPECT_EQ(config.portNum, "");
  EXPECT_EQ(config.appId, "Demo");  // from the name, and the summary says so
  EXPECT_NE(result.out.find("identifier marrowgatekit.Demo (from name)"), std::string::npos)
      << result.out;
  EXPECT_EQ(config.userAgent, "");
}

TEST_F(PackBuild, UseLocalFolderPutsTheSiteInMarrowRootAndAnIconIsCopied) {
  const auto result =
      build(R"({"name": "Demo", "useLocalFolder": "true"})", {"--icon", path_to_utf8(icon())});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(out() / "MarrowRoot/index.html"), read_file(site() / "index.html"));
  EXPECT_FALSE(fs::exists(out() / "resources/www"));
  EXPECT_EQ(read_file(out() / "resources/icon.png"), read_file(icon()));
}

TEST_F(PackBuild, FoldersAndArgumentsOutsideAsciiKeepTheirNames) {
  const fs::path site = dir.path() / path_from_utf8("站点/ünï");
  const fs::path out = dir.path() / path_from_utf8("输出 ä");
  write_file(site / path_from_utf8("页.html"), "page");
  const auto result = without_icon_warning(
      pack({"build", "--site", path_to_utf8(site), "--config",
            path_to_utf8(config_with(R"({"name": "Demo", "targetUrl": "页.html"})")), "--out",
            path_to_utf8(out), "--no-runtime"}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");  // the targetUrl is found: no warning
  EXPECT_EQ(read_file(out / path_from_utf8("resources/www/页.html")), "page");
}

TEST_F(PackBuild, NoRuntimeLeavesOnlyTheRuntimeOut) {
  const auto result = pack({"build", "--site", path_to_utf8(site()), "--config",
                            path_to_utf8(config_with(R"({"name": "Demo"})")), "--out",
                            path_to_utf8(out()), "--no-runtime"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(fs::exists(out() / runtime_name));
  EXPECT_TRUE(fs::exists(out() / "resources/www/index.html"));
  EXPECT_EQ(packaged().targetUrl, "index.html");
}

TEST_F(PackBuild, RefusesANonEmptyOutputUnlessForced) {
  ASSERT_EQ(build(R"({"name": "Demo"})").exit_code, 0);
  write_file(out() / "stale.txt", "from before");

  const auto refused = build(R"({"name": "Demo", "exeTitle": "Second"})");
  expect_one_line_failure(refused, "is not empty; give --force");
  EXPECT_TRUE(fs::exists(out() / "stale.txt"));
  EXPECT_EQ(packaged().exeTitle, "");

  const auto forced = build(R"({"name": "Demo", "exeTitle": "Second"})", {"--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_FALSE(fs::exists(out() / "stale.txt"));
  EXPECT_EQ(packaged().exeTitle, "Second");
  expect_no_leftovers();
}

TEST_F(PackBuild, ForceDoesNotReplaceAFolderThatHoldsNoPackage) {
  write_file(out() / "notes.txt", "precious");
  const auto result = build(R"({"name": "Demo"})", {"--force"});
  expect_one_line_failure(result, "holds no earlier package");
  EXPECT_EQ(read_file(out() / "notes.txt"), "precious");
}

TEST_F(PackBuild, AnEmptyOutputFolderIsFilled) {
  fs::create_directories(out());
  const auto result = build(R"({"name": "Demo"})");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::exists(out() / "resources/config.json"));
}

TEST_F(PackBuild, TheRuntimeBesideTheToolIsTheDefault) {
  const fs::path tools = dir.path() / "tools";
  fs::create_directories(tools);
  fs::copy_file(QUILLBOX_PACK, tools / concat("quillbox-pack", executable_suffix));
  fs::permissions(tools / concat("quillbox-pack", executable_suffix), fs::perms::owner_all);
  std::vector<std::string> args{path_to_utf8(tools / concat("quillbox-pack", executable_suffix)),
                                "build",
                                "--site",
                                path_to_utf8(site()),
                                "--config",
                                path_to_utf8(config_with(R"({"name": "Demo"})")),
                                "--out",
                                path_to_utf8(out())};

  const auto missing = test::run_process(args);
  expect_one_line_failure(missing, "no runtime at " + path_to_utf8(tools / runtime_name));
  EXPECT_FALSE(fs::exists(out()));

  write_file(tools / runtime_name, "stand-in beside the tool");
  if (needs_loader) write_file(tools / loader_name, "stand-in loader beside the tool");
  const auto result = test::run_process(args);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(out() / runtime_name), "stand-in beside the tool");
}

TEST_F(PackBuild, SummaryLineNamesPathFilesSizeIdentifierAndStartMode) {
  const auto result = build(R"({"name": "Demo", "appId": "My App-2", "createServer": "true"})");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The runtime, the sealed configuration and the two pages; on Windows the WebView2 loader too.
#ifdef _WIN32
  constexpr std::string_view files = "5 files";
#else
  constexpr std::string_view files = "4 files";
#endif
  auto shown = out();
  shown.make_preferred();  // the path as the system writes it
  const std::string expected_start =
      concat("built ", path_to_utf8(shown), " (folder): ", files, ", ");
  EXPECT_TRUE(result.out.starts_with(expected_start)) << result.out;
  EXPECT_TRUE(
      result.out.ends_with(", identifier marrowgatekit.MyApp2, start page from the local server\n"))
      << result.out;
  EXPECT_EQ(test::line_count(result.out), 1u);
}

TEST_F(PackBuild, WarningsNameTheKeyAndLetTheBuildGoOn) {
  struct Case {
    std::string json;
    std::string warning;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"name": "Demo", "widht": 800})",
            "warning: unknown key \"widht\" is ignored; did you mean \"width\"?"},
           {R"({"name": "Demo", "targetUrl": "nope.html"})",
            "warning: targetUrl \"nope.html\" is not a file of the site"},
           {R"({"name": "Demo", "height": 1e6})", "warning: height 1000000 is outside"},
       }) {
    const auto result = build(c.json, {"--force"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(result.err.starts_with("quillbox-pack: warning: ")) << result.err;
    EXPECT_NE(result.err.find(c.warning), std::string::npos) << result.err;
    EXPECT_EQ(test::line_count(result.err), 1u) << result.err;
    EXPECT_TRUE(result.out.starts_with("built ")) << result.out;
  }
}

TEST_F(PackBuild, AnAppIdWithoutLettersGivesWayToTheName) {
  for (const char* app_id : {"", "--", " "}) {
    const auto result =
        build(concat(R"({"name": "Shop 2", "appId": ")", app_id, R"("})"), {"--force"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("identifier marrowgatekit.Shop2 (from name)"), std::string::npos)
        << result.out;
    EXPECT_EQ(packaged().appId, "Shop 2");
  }
}

TEST_F(PackBuild, HiddenFilesAreLeftOutAndListedAndALinkOutIsRefused) {
  write_file(site() / ".git/HEAD", "ref: refs/heads/main");
  write_file(site() / "pages/.env.local", "TOKEN=1");
  const auto result = build(R"({"name": "Demo"})");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err,
            "quillbox-pack: left out of the site: .git, pages/.env.local (--include-hidden keeps "
            "them)\n");
  EXPECT_FALSE(fs::exists(out() / "resources/www/.git"));
  EXPECT_FALSE(fs::exists(out() / "resources/www/pages/.env.local"));

  const auto kept = build(R"({"name": "Demo"})", {"--force", "--include-hidden"});
  ASSERT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_EQ(kept.err, "");
  EXPECT_EQ(read_file(out() / "resources/www/pages/.env.local"), "TOKEN=1");

  write_file(dir.path() / "private/key.txt", "secret");
  try {
    fs::create_directory_symlink("../../private", site() / "pages/private");
  } catch (const fs::filesystem_error& e) {
    GTEST_SKIP() << "no symbolic links here: " << e.what();
  }
  const auto refused = build(R"({"name": "Demo", "exeTitle": "Later"})", {"--force"});
  expect_one_line_failure(refused, concat("the link ", path_to_utf8(site() / "pages/private"),
                                          " leads out of the site"));
  EXPECT_EQ(packaged().exeTitle, "");  // the earlier package stays
  expect_no_leftovers();
}

// What each exclusion leaves out of a site that also holds repository and editor files, which
// are left out by default.
TEST_F(PackBuild, RepositoryFilesAndExclusionsAreLeftOutAndListed) {
  for (const char* name :
       {".gitignore", ".gitattributes", ".editorconfig", ".vscode/settings.json", ".idea/app.iml",
        "app.js.map", "js/lib.js", "js/lib.js.map", "drafts/new.html", "pages/drafts/old.html",
        "notes.txt", "pages/notes.txt"}) {
    write_file(site() / name, name);
  }
  const std::string hidden =
      "quillbox-pack: left out of the site: .editorconfig, .gitattributes, .gitignore, .idea, "
      ".vscode (--include-hidden keeps them)\n";
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> left_out;  // besides the repository files
    std::string listed;                 // the --exclude line, empty for none
  };
  for (const Case& c : std::vector<Case>{
           {{}, {}, ""},
           {{"*.map"},
            {"app.js.map", "js/lib.js.map"},
            "left out of the site by --exclude: app.js.map, js/lib.js.map"},
           // A name at any depth, a folder with all it holds.
           {{"drafts/"},
            {"drafts/new.html", "pages/drafts/old.html"},
            "left out of the site by --exclude: drafts, pages/drafts"},
           // With "/" inside, a path from the site's top: pages/drafts and pages/notes.txt stay.
           {{"/drafts"}, {"drafts/new.html"}, "left out of the site by --exclude: drafts"},
           {{"pages/*.txt", "**/old.html"},
            {"pages/notes.txt", "pages/drafts/old.html"},
            "left out of the site by --exclude: pages/drafts/old.html, pages/notes.txt"},
           {{"/notes.txt"}, {"notes.txt"}, "left out of the site by --exclude: notes.txt"},
           // A trailing "/" names folders only.
           {{"notes.txt/"}, {}, ""},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.patterns));
    std::vector<std::string> args{"--force"};
    for (const std::string& pattern : c.patterns) args.insert(args.end(), {"--exclude", pattern});
    const auto result = build(R"({"name": "Demo"})", args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const fs::path www = out() / "resources/www";
    for (const char* name : {".gitignore", ".gitattributes", ".editorconfig", ".vscode", ".idea"}) {
      EXPECT_FALSE(fs::exists(www / name)) << name;
    }
    for (const char* name : {"app.js.map", "js/lib.js", "js/lib.js.map", "drafts/new.html",
                             "pages/drafts/old.html", "notes.txt", "pages/notes.txt"}) {
      EXPECT_EQ(fs::exists(www / name), std::ranges::find(c.left_out, name) == c.left_out.end())
          << name;
    }
    EXPECT_EQ(result.err, hidden + (c.listed.empty() ? "" : concat("quillbox-pack: ", c.listed,
                                                                    "\n")));
  }
}

TEST_F(PackBuild, ARemoteApplicationNeedsNoSite) {
  const auto result = without_icon_warning(
      pack({"build", "--config",
            path_to_utf8(config_with(R"({"name": "Demo", "targetUrl": "https://example.org/"})")),
            "--out", path_to_utf8(out()), "--runtime", path_to_utf8(runtime())}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out.ends_with("start page from a remote address\n")) << result.out;
  EXPECT_EQ(packaged().targetUrl, "https://example.org/");
  EXPECT_TRUE(fs::is_empty(out() / "resources/www"));
}

TEST_F(PackBuild, ALocalFileSiteThatFetchesOtherSitesIsWarned) {
  write_file(site() / "js/data.js", "fetch('https://api.example.org/scores.json')");
  struct Case {
    std::string json;
    bool warned;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"name": "Demo"})", true},
           {R"({"name": "Demo", "createServer": "true"})", false},
           {R"({"name": "Demo", "targetUrl": "https://example.org/"})", false},
       }) {
    SCOPED_TRACE(c.json);
    const auto result = build(c.json, {"--force"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    if (!c.warned) {
      EXPECT_EQ(result.err, "");
      continue;
    }
    EXPECT_TRUE(result.err.starts_with("quillbox-pack: warning: js/data.js seems to fetch from "
                                       "other sites"))
        << result.err;
    EXPECT_NE(result.err.find(R"(give "createServer": "true")"), std::string::npos) << result.err;
    EXPECT_EQ(test::line_count(result.err), 1u);
  }
  // A script that fetches its own files only is no hint.
  write_file(site() / "js/data.js", "fetch('scores.json')");
  const auto quiet = build(R"({"name": "Demo"})", {"--force"});
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

// A site whose start page links its manifest: what the manifest gives fills what the
// configuration leaves out, and the summary says so.
TEST_F(PackBuild, TheSitesManifestFillsWhatTheConfigurationLeavesOut) {
  const std::string small_png = std::string("\x89PNG\r\n\x1a\n", 8) + "small";
  const std::string large_png = std::string("\x89PNG\r\n\x1a\n", 8) + "large";
  write_file(site() / "icons/48.png", small_png);
  write_file(site() / "icons/192.png", large_png);
  write_file(site() / "icons/mask.svg", "<svg/>");
  write_file(site() / "index.html",
             R"(<!doctype html><link href="app.webmanifest" rel=manifest><title>Home</title>)");
  const std::string manifest = R"({
    "name": "Notes", "short_name": "N", "start_url": "pages/about.html?from=pwa",
    "icons": [
      {"src": "icons/48.png", "sizes": "48x48", "type": "image/png"},
      {"src": "/icons/192.png", "sizes": "192x192", "type": "image/png"},
      {"src": "icons/mask.svg", "sizes": "any", "type": "image/svg+xml", "purpose": "maskable"},
      {"src": "https://cdn.example.org/512.png", "sizes": "512x512"}]})";
  write_file(site() / "app.webmanifest", manifest);
  struct Case {
    std::string json;
    std::vector<std::string> extra;
    std::string name;
    std::string target_url;
    std::string icon;  // the package's icon.png
    std::string note;  // the summary's line on the manifest, empty for none
  };
  for (const Case& c : std::vector<Case>{
           {"{}", {}, "Notes", "pages/about.html", large_png,
            R"(from the site's manifest app.webmanifest: name "Notes", targetUrl )"
            R"("pages/about.html", the icon icons/192.png; the rest from the configuration)"},
           // The local server keeps the start address's query.
           {R"({"name": "Mine", "createServer": "true"})", {}, "Mine",
            "pages/about.html?from=pwa", large_png,
            R"(from the site's manifest app.webmanifest: targetUrl "pages/about.html?from=pwa", )"
            R"(the icon icons/192.png; the rest from the configuration)"},
           {R"({"name": "Mine", "targetUrl": "index.html"})", {"--icon", path_to_utf8(icon())},
            "Mine", "index.html", read_file(icon()), ""},
       }) {
    SCOPED_TRACE(c.json);
    std::vector<std::string> extra = c.extra;
    extra.push_back("--force");
    const auto result = build(c.json, extra);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(packaged().name, c.name);
    EXPECT_EQ(packaged().targetUrl, c.target_url);
    EXPECT_EQ(read_file(out() / "resources/icon.png"), c.icon);
    EXPECT_EQ(result.err, c.note.empty() ? "" : concat("quillbox-pack: ", c.note, "\n"));
  }

  // Without a link, manifest.json at the top serves; one that is not JSON is passed over.
  write_file(site() / "index.html", "<!doctype html><title>Home</title>");
  write_file(site() / "manifest.json", R"({"short_name": "Short"})");
  auto result = build("{}", {"--force"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(packaged().name, "Short");
  write_file(site() / "manifest.json", "[not json");
  result = build(R"({"name": "Demo"})", {"--force"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err,
            "quillbox-pack: warning: the site's manifest manifest.json is not a JSON object; it "
            "is passed over\n");
}

#ifndef _WIN32
// The width and height a PNG's header gives.
std::pair<int, int> png_size(const fs::path& file) {
  const std::string data = read_file(file);
  const auto at = [&data](std::size_t i) {
    return (static_cast<unsigned char>(data[i]) << 24) |
           (static_cast<unsigned char>(data[i + 1]) << 16) |
           (static_cast<unsigned char>(data[i + 2]) << 8) | static_cast<unsigned char>(data[i + 3]);
  };
  if (data.size() < 24 || !data.starts_with("\x89PNG")) return {0, 0};
  return {at(16), at(20)};
}

TEST_F(PackBuild, APackageWithoutAnIconIsWarned) {
  const std::vector<std::string> args{"build", "--site", path_to_utf8(site()), "--config",
                                      path_to_utf8(config_with(R"({"name": "Demo"})")), "--out",
                                      path_to_utf8(out()), "--no-runtime"};
  const auto warned = pack(args);
  ASSERT_EQ(warned.exit_code, 0) << warned.err;
  EXPECT_EQ(warned.err, no_icon_warning);
  auto with_icon = args;
  with_icon.insert(with_icon.end(), {"--force", "--icon", path_to_utf8(icon())});
  const auto quiet = pack(with_icon);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  auto strict = args;
  strict.insert(strict.end(), {"--force", "--strict"});
  expect_one_line_failure(pack(strict), "the package has no icon");
}

// An SVG icon, given or from the manifest, is drawn as a PNG of 512 on its larger side.
TEST_F(PackBuild, AnSvgIconIsDrawnAsAPng) {
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)"
      R"(<rect width="20" height="10" fill="#c33"/></svg>)";
  write_file(dir.path() / "logo.svg", svg);
  auto result = build(R"({"name": "Demo"})", {"--icon", path_to_utf8(dir.path() / "logo.svg")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(png_size(out() / "resources/icon.png"), std::pair(512, 256));

  write_file(site() / "logo.svg", svg);
  write_file(site() / "manifest.webmanifest",
             R"({"icons": [{"src": "logo.svg", "type": "image/svg+xml", "sizes": "any"}]})");
  result = build(R"({"name": "Demo"})", {"--force"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(png_size(out() / "resources/icon.png"), std::pair(512, 256));

  write_file(dir.path() / "broken.svg", "<svg");
  expect_one_line_failure(build(R"({"name": "Demo"})",
                                {"--force", "--icon", path_to_utf8(dir.path() / "broken.svg")}),
                          "cannot draw the SVG image");
}

// `name` found in PATH, as the tools the tests read packages with are run.
std::string program(std::string_view name) {
  std::string_view rest = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  for (std::size_t colon = 0; colon != std::string_view::npos; rest.remove_prefix(colon + 1)) {
    colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (fs::is_regular_file(candidate)) return candidate.string();
    if (colon == std::string_view::npos) break;
  }
  return std::string(name);
}

// The sections of an ELF file, and what its debug link names, as readelf shows them.
std::string elf_sections(const fs::path& file) {
  return test::run_process({program("readelf"), "-S", "-W", path_to_utf8(file)}).out;
}
std::string debug_link(const fs::path& file) {
  return test::run_process({program("readelf"), "-p", ".gnu_debuglink", path_to_utf8(file)}).out;
}

// config_probe is built with the project's flags, debug information included: an unstripped
// runtime of a few hundred kilobytes.
TEST_F(PackBuild, AnUnstrippedRuntimeIsShippedStrippedAndItsSymbolsKeptBesideThePackage) {
  const fs::path unstripped = QUILLBOX_CONFIG_PROBE;
  ASSERT_NE(elf_sections(unstripped).find(" .symtab "), std::string::npos);
  ASSERT_NE(elf_sections(unstripped).find(" .debug_info "), std::string::npos);
  struct Case {
    std::string format;
    std::string out_name;
    std::string debug_name;
  };
  for (const Case& c : std::vector<Case>{{"dir", "app", "app.debug"},
                                         {"tar", "app2.tar.gz", "app2.debug"}}) {
    SCOPED_TRACE(c.format);
    const fs::path package = dir.path() / "dist" / c.out_name;
    const fs::path debug = dir.path() / "dist" / c.debug_name;
    std::vector<std::string> args{"build",          "--site",   path_to_utf8(site()),
                                  "--config",       path_to_utf8(config_with(R"({"name": "D"})")),
                                  "--out",          path_to_utf8(package),
                                  "--runtime",      path_to_utf8(unstripped),
                                  "--format",       c.format,
                                  "--icon",         path_to_utf8(icon())};
    const auto result = pack(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, concat("quillbox-pack: the runtime is shipped stripped; its debug "
                                 "symbols are kept apart, in ",
                                 path_to_utf8(debug), "\n"));
    fs::path shipped = package / runtime_name;
    if (c.format == "tar") {
      ASSERT_EQ(test::run_process({program("tar"), "-xzf", path_to_utf8(package), "-C",
                                   path_to_utf8(dir.path())})
                    .exit_code,
                0);
      shipped = dir.path() / "app2" / runtime_name;
    }
    const std::string sections = elf_sections(shipped);
    EXPECT_EQ(sections.find(" .symtab "), std::string::npos) << sections;
    EXPECT_EQ(sections.find(" .debug_info "), std::string::npos) << sections;
    EXPECT_NE(debug_link(shipped).find(concat("]  ", c.debug_name, "\n")), std::string::npos)
        << debug_link(shipped);
    EXPECT_NE(elf_sections(debug).find(" .debug_info "), std::string::npos);
    EXPECT_EQ(fs::status(debug).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_LT(fs::file_size(shipped), fs::file_size(unstripped));
    EXPECT_EQ(std::ranges::count_if(fs::directory_iterator(dir.path() / "dist"),
                                    [](const auto& entry) {
                                      return entry.path().filename().string().starts_with(".");
                                    }),
              0);

    // Its symbols are not replaced unless asked.
    const auto again = pack(args);
    expect_one_line_failure(again, c.format == "dir" ? "is not empty; give --force"
                                                      : "exists; give --force");
    fs::remove_all(package);
    const auto refused = pack(args);
    expect_one_line_failure(refused, concat(path_to_utf8(debug),
                                            " (the runtime's debug symbols) exists; give --force"));
    args.push_back("--force");
    EXPECT_EQ(pack(args).exit_code, 0);
  }

  // A stripped runtime is shipped as it is, and no symbols are written for it.
  const fs::path stripped = dir.path() / "stripped";
  fs::copy_file(out() / runtime_name, stripped);
  fs::remove_all(out());
  fs::remove(dir.path() / "dist/app.debug");
  const auto result = without_icon_warning(
      pack({"build", "--site", path_to_utf8(site()), "--config",
            path_to_utf8(config_with(R"({"name": "D"})")), "--out", path_to_utf8(out()),
            "--runtime", path_to_utf8(stripped)}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(out() / runtime_name), read_file(stripped));
  EXPECT_FALSE(fs::exists(dir.path() / "dist/app.debug"));
}

TEST_F(PackBuild, WithoutObjcopyTheUnstrippedRuntimeIsShippedWithAWarning) {
  const fs::path unstripped = QUILLBOX_CONFIG_PROBE;
  std::vector<std::string> args{program("env"),
                                "PATH=" + path_to_utf8(dir.path() / "no-tools"),
                                QUILLBOX_PACK,
                                "build",
                                "--site",
                                path_to_utf8(site()),
                                "--config",
                                path_to_utf8(config_with(R"({"name": "D"})")),
                                "--out",
                                path_to_utf8(out()),
                                "--runtime",
                                path_to_utf8(unstripped)};
  const auto result = without_icon_warning(test::run_process(args));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(result.err.starts_with(concat("quillbox-pack: warning: the runtime ",
                                            path_to_utf8(unstripped),
                                            " carries its debug symbols and no objcopy is found")))
      << result.err;
  EXPECT_EQ(read_file(out() / runtime_name), read_file(unstripped));
  EXPECT_FALSE(fs::exists(dir.path() / "dist/app.debug"));

  fs::remove_all(out());
  args.insert(args.end(), {"--strict", "--icon", path_to_utf8(icon())});
  expect_one_line_failure(test::run_process(args), "no objcopy is found");
  EXPECT_FALSE(fs::exists(out()));
}
#endif

TEST(PackHelp, EveryCommandHasHelpAndTheToolItsVersion) {
  for (const char* command : {"build", "seal", "unseal", "install", "uninstall"}) {
    for (const char* flag : {"--help", "-h"}) {
      const auto result = pack({command, flag});
      EXPECT_EQ(result.exit_code, 0) << command;
      EXPECT_TRUE(result.out.starts_with(concat("usage: quillbox-pack ", command, " ")))
          << result.out;
      EXPECT_EQ(result.err, "");
    }
  }
  const auto general = pack({"--help"});
  EXPECT_EQ(general.exit_code, 0);
  EXPECT_NE(general.out.find("quillbox-pack uninstall"), std::string::npos);
  const auto version = pack({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "quillbox-pack 1.0.0\n");
}

struct MistakeCase {
  std::string name;
  std::vector<std::string> args;  // "SITE", "CONFIG", "OUT", "RUNTIME" are replaced
  std::string config;
  std::string message_part;
};

void PrintTo(const MistakeCase& c, std::ostream* os) {
  *os << c.name;
}

class PackMistake : public PackBuild, public testing::WithParamInterface<MistakeCase> {};

TEST_P(PackMistake, GivesAClearErrorAndWritesNothing) {
  const fs::path config = config_with(GetParam().config);
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) {
    args.push_back(arg == "SITE"      ? path_to_utf8(site())
                   : arg == "CONFIG"  ? path_to_utf8(config)
                   : arg == "OUT"     ? path_to_utf8(out())
                   : arg == "OUT.deb" ? path_to_utf8(out()) + ".deb"
                   : arg == "RUNTIME" ? path_to_utf8(runtime())
                   : arg == "INSIDE"  ? path_to_utf8(site() / "dist")
                                      : arg);
  }
  const auto result = pack(args);
  expect_one_line_failure(result, GetParam().message_part);
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_FALSE(fs::exists(out().parent_path()) && !fs::is_empty(out().parent_path()));
  EXPECT_FALSE(fs::exists(site() / "dist"));
}

const std::vector<std::string> good{"build", "--site", "SITE",      "--config", "CONFIG",
                                    "--out", "OUT",    "--runtime", "RUNTIME"};

std::vector<std::string> replaced(std::vector<std::string> args, const std::string& from,
                                  const std::string& to) {
  std::ranges::replace(args, from, to);
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackMistake,
    testing::Values(
        MistakeCase{"unknown_command", {"pack"}, R"({"name": "Demo"})", "unknown command pack"},
        MistakeCase{"missing_site",
                    {"build", "--config", "CONFIG", "--out", "OUT"},
                    R"({"name": "Demo"})",
                    "--site is required"},
        MistakeCase{
            "missing_value", {"build", "--site"}, R"({"name": "Demo"})", "--site needs a value"},
        MistakeCase{"twice",
                    [] {
                      auto a = good;
                      a.insert(a.end(), {"--out", "OUT"});
                      return a;
                    }(),
                    R"({"name": "Demo"})", "--out is given twice"},
        MistakeCase{"bad_option",
                    [] {
                      auto a = good;
                      a.push_back("--colour");
                      return a;
                    }(),
                    R"({"name": "Demo"})", "unknown argument --colour"},
        MistakeCase{"site_not_a_folder", replaced(good, "SITE", "/nonexistent/site"),
                    R"({"name": "Demo"})", "the site folder /nonexistent/site does not exist"},
        MistakeCase{"runtime_missing", replaced(good, "RUNTIME", "/nonexistent/quillbox"),
                    R"({"name": "Demo"})", "no runtime at /nonexistent/quillbox"},
        MistakeCase{"runtime_and_no_runtime",
                    [] {
                      auto a = good;
                      a.push_back("--no-runtime");
                      return a;
                    }(),
                    R"({"name": "Demo"})", "--runtime and --no-runtime exclude each other"},
        MistakeCase{"config_missing", replaced(good, "CONFIG", "/nonexistent/config.json"),
                    R"({"name": "Demo"})",
                    "config.json: read: cannot open /nonexistent/config.json"},
        MistakeCase{"config_wrong_type", good, R"({"width": "1024"})",
                    "config.json: json: line 1, column 11: key \"width\" must be a number"},
        MistakeCase{"config_duplicate", good, "{\n\"vio\": \"\",\n\"vio\": \"\"}",
                    "line 3, column 1: duplicate key \"vio\""},
        MistakeCase{"icon_not_png",
                    [] {
                      auto a = good;
                      a.insert(a.end(), {"--icon", "CONFIG"});
                      return a;
                    }(),
                    R"({"name": "Demo"})", "is not a PNG or SVG file"},
        MistakeCase{"out_inside_site", replaced(good, "OUT", "INSIDE"), R"({"name": "Demo"})",
                    "must not contain each other"},
        MistakeCase{"unknown_format",
                    [] {
                      auto a = good;
                      a.insert(a.end(), {"--format", "rpm"});
                      return a;
                    }(),
                    R"({"name": "Demo"})", "--format rpm is not one of dir, "},
        MistakeCase{"unknown_target",
                    [] {
                      auto a = good;
                      a.insert(a.end(), {"--target", "macos"});
                      return a;
                    }(),
                    R"({"name": "Demo"})", "--target macos is not one of linux, windows"},
        MistakeCase{"deb_without_runtime",
                    {"build", "--site", "SITE", "--config", "CONFIG", "--out", "OUT.deb",
                     "--format", "deb", "--no-runtime"},
                    R"({"name": "Demo"})",
#ifdef _WIN32
                    "--format deb is not one of dir, zip, nsis"},
#else
                    "--format deb needs the runtime"},
#endif
        MistakeCase{"debian_fields_for_a_folder",
                    [] {
                      auto a = good;
                      a.insert(a.end(), {"--maintainer", "A <a@example.org>"});
                      return a;
                    }(),
                    R"({"name": "Demo"})", "are for --format deb"},
        MistakeCase{"licence_for_a_folder",
                    [] {
                      auto a = good;
                      a.insert(a.end(), {"--license", "MIT"});
                      return a;
                    }(),
                    R"({"name": "Demo"})", "are for --format deb"},
        MistakeCase{"no_site_for_a_local_start_page",
                    {"build", "--config", "CONFIG", "--out", "OUT", "--runtime", "RUNTIME"},
                    R"({"name": "Demo", "createServer": "true"})",
                    "--site is required: the start page \"index.html\" is a file of the site"},
        MistakeCase{"no_identifier", good, R"({"appId": "--"})", "give appId"},
        MistakeCase{"bad_port", good, R"({"name": "Demo", "portNum": "80 80"})",
                    "Invalid port number in portNum: \"80 80\""},
        MistakeCase{"zero_width", good, R"({"name": "Demo", "width": 0})",
                    "width 0 is not a window size"},
        MistakeCase{"unknown_key_strict",
                    [] {
                      auto a = good;
                      a.push_back("--strict");
                      return a;
                    }(),
                    R"({"name": "Demo", "widht": 800})", "did you mean \"width\"? (--strict)"},
        MistakeCase{"missing_page_strict",
                    [] {
                      auto a = good;
                      a.push_back("--strict");
                      return a;
                    }(),
                    R"({"name": "Demo", "targetUrl": "nope.html"})",
                    "targetUrl \"nope.html\" is not a file of the site"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillbox
