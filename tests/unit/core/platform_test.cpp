/*
 * Checks how the program finds its own folder, ends on a fatal error and loads its configuration.
 * The parameterised tests copy a probe program into a folder of their own, put a config.json in
 * place, run the probe as a separate process and judge it by exit code and output.
 */
#include "core/platform.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "config_cases.hpp"
#include "core/config.hpp"
#include "core/strings.hpp"
#include "support.hpp"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

TEST(ExecutableDir, IsTheTestBinaryFolderWhateverTheWorkingDirectory) {
  const fs::path expected = fs::canonical(QUILLBOX_TEST_BINARY_DIR);
  const fs::path before = fs::current_path();
  // Moving to the root makes an answer taken from the working directory differ from the expected
  // one. The old directory is restored before ASSERT_TRUE, which would otherwise return with the
  // whole test process still at the root.
  fs::current_path(before.root_path());
  const auto dir = executable_dir();
  fs::current_path(before);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_TRUE(fs::equivalent(*dir, expected)) << path_to_utf8(*dir);
}

TEST(Fatal, WritesOneLineToStandardErrorAndExitsNonZero) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The line
  // break inside the message must come out as a space.
  EXPECT_EXIT(fatal("config.json: base64: bad\nsecond part"), testing::ExitedWithCode(1),
              "^config.json: base64: bad second part\n$");
}

// The runtime's way: load_config beside the executable, fatal on error. The executable's
// folder is named in plain ASCII and in other scripts, which the ANSI forms of Windows lose.
class LoadBesideExecutable : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    fs::create_directories(app_dir());
    fs::copy_file(QUILLBOX_CONFIG_PROBE, probe());
    fs::permissions(probe(), fs::perms::owner_all);
  }
  fs::path app_dir() const { return dir.path() / path_from_utf8(GetParam()); }
  fs::path probe() const { return app_dir() / path_from_utf8(concat("probe", executable_suffix)); }
  test::ProcessResult run() const {
    // The working directory is the temporary root, above app_dir(), so a lookup relative to it
    // finds a different resources folder.
    return test::run_process({path_to_utf8(probe())}, "", dir.path());
  }
  test::TempDir dir;
};

TEST_P(LoadBesideExecutable, FindsResourcesConfigJsonFromAnotherWorkingDirectory) {
  Config config = test::sample_config();
  config.name = "站点 ünï";
  test::write_file(app_dir() / "resources/config.json", seal_config(config_to_json(config)));
  test::write_file(dir.path() / "resources/config.json", "decoy in the working directory");
  const auto result = run();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, config.name + "\n");
}

TEST_P(LoadBesideExecutable, MissingFileIsFatalWithOneLineOnStandardError) {
  // A valid record lies only in the working directory, so falling back to it would make the run
  // succeed and fail this test.
  test::write_file(dir.path() / "resources/config.json", seal_config(test::sample_json()));
  const auto result = run();
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(test::line_count(result.err), 1u);
  EXPECT_TRUE(result.err.starts_with("config.json: read: cannot open ")) << result.err;
  // The parameter may contain "/", which make_preferred turns into the separator that Windows
  // messages use.
  EXPECT_NE(result.err.find(path_to_utf8(fs::path(app_dir()).make_preferred())), std::string::npos)
      << result.err;
}

TEST_P(LoadBesideExecutable, InvalidRecordIsFatalWithTheLoaderMessage) {
  const auto file = app_dir() / "resources/config.json";
  test::write_file(file, seal_config("{\"name\": 1}"));
  const auto result = run();
  EXPECT_NE(result.exit_code, 0);
  // The expected text comes from loading the same file in this process, so the loader's wording
  // can change without breaking the test.
  EXPECT_EQ(result.err, load_config_file(file).error().describe() + "\n");
}

// Test names allow only ASCII letters, digits and underscores, so the suffix comes from the
// position in Values and not from the folder name. Reordering the values would swap the labels.
INSTANTIATE_TEST_SUITE_P(Folders, LoadBesideExecutable, testing::Values("app", "站点/ünï"),
                         [](const auto& info) { return info.index == 0 ? "Ascii" : "NonAscii"; });

TEST(Utf8Paths, RoundTripWithoutTheNarrowCodePage) {
  for (const std::string text : {"plain", "站点/ünï/页.html", "Ελληνικά", "emoji 😀"}) {
    const fs::path path = path_from_utf8(text);
    EXPECT_EQ(path_to_utf8(path), text);
    // Compares with the standard library's own UTF-8 form, since two conversions with matching
    // mistakes would still pass the round trip.
    EXPECT_TRUE(path.u8string() == std::u8string(text.begin(), text.end())) << text;
  }
}
}  // namespace
}  // namespace quillbox
