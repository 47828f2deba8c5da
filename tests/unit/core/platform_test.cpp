#include "core/platform.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>

#include "config_cases.hpp"
#include "core/config.hpp"
#include "support.hpp"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

TEST(ExecutableDir, IsTheTestBinaryFolderWhateverTheWorkingDirectory) {
  const fs::path expected = fs::canonical(QUILLBOX_TEST_BINARY_DIR);
  const fs::path before = fs::current_path();
  ASSERT_EQ(::chdir("/"), 0);
  const auto dir = executable_dir();
  fs::current_path(before);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, expected);
}

TEST(Fatal, WritesOneLineToStandardErrorAndExitsNonZero) {
  EXPECT_EXIT(fatal("config.json: base64: bad\nsecond part"), testing::ExitedWithCode(1),
              "^config.json: base64: bad second part\n$");
}

// The runtime's way: load_config beside the executable, fatal on error.
class LoadBesideExecutable : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_dir());
    fs::copy_file(QUILLBOX_CONFIG_PROBE, app_dir() / "probe");
    fs::permissions(app_dir() / "probe", fs::perms::owner_all);
  }
  fs::path app_dir() const { return dir.path() / "app"; }
  test::ProcessResult run() const {
    return test::run_process({(app_dir() / "probe").string()}, "", dir.path());
  }
  test::TempDir dir;
};

TEST_F(LoadBesideExecutable, FindsResourcesConfigJsonFromAnotherWorkingDirectory) {
  test::write_file(app_dir() / "resources/config.json", seal_config(test::sample_json()));
  test::write_file(dir.path() / "resources/config.json", "decoy in the working directory");
  const auto result = run();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, test::sample_config().name + "\n");
}

TEST_F(LoadBesideExecutable, MissingFileIsFatalWithOneLineOnStandardError) {
  test::write_file(dir.path() / "resources/config.json", seal_config(test::sample_json()));
  const auto result = run();
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(test::line_count(result.err), 1u);
  EXPECT_TRUE(result.err.starts_with("config.json: read: cannot open ")) << result.err;
}

TEST_F(LoadBesideExecutable, InvalidRecordIsFatalWithTheLoaderMessage) {
  const auto file = app_dir() / "resources/config.json";
  test::write_file(file, seal_config("{\"name\": 1}"));
  const auto result = run();
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.err, load_config_file(file).error().describe() + "\n");
}

}  // namespace
}  // namespace quillbox
