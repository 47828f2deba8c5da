#include "services/linux/files.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "services/files.hpp"
#include "temp_dir.hpp"

namespace quillbox::linux_services {
namespace {

using testing::file_names;
using testing::TempDir;

// A FIFO, a folder or a device where a file is expected is refused at once: start-up reads
// these files, and a FIFO would hold it in open() forever.
TEST(ReadFile, TakesRegularFilesOnly) {
  TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto regular = dir.path() / "regular";
  std::ofstream(regular) << "text";
  for (const std::filesystem::path& path : {fifo, dir.path(), std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    const auto read = read_file(path, 1024);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().text.find("not a regular file"), std::string::npos) << read.error().text;
  }
  EXPECT_EQ(read_file(regular, 1024), "text");
}

// A write killed before its rename leaves a temporary file; the next write of that file
// removes it once it is old enough to be nobody's write under way.
TEST(WriteFileAtomically, RemovesTemporariesOfKilledWrites) {
  TempDir dir;
  const auto file = dir.path() / "state.json";
  const auto stale = dir.path() / ".state.json.a1B2c3";
  const auto fresh = dir.path() / ".state.json.x9Y8z7";
  const auto other = dir.path() / ".other.json.a1B2c3";
  for (const auto& path : {stale, fresh, other}) std::ofstream(path) << "partial";
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(stale, old);
  std::filesystem::last_write_time(other, old);

  ASSERT_TRUE(write_file_atomically(file, "{}", 0600));
  EXPECT_EQ(file_names(dir.path()),
            (std::set<std::string>{"state.json", ".state.json.x9Y8z7", ".other.json.a1B2c3"}));
}

// The running lock: every copy of an application holds it shared, and quillbox-pack tells from
// outside whether any does, without creating the file.
TEST(LockIsHeld, WhileAnyCopyHoldsItShared) {
  TempDir dir;
  const auto file = dir.path() / "marrowgatekit.X.running";
  EXPECT_EQ(lock_is_held(file), false);
  EXPECT_FALSE(std::filesystem::exists(file)) << "testing must not create the file";
  {
    auto first = services::try_lock_file(file, services::LockKind::shared);
    auto second = services::try_lock_file(file, services::LockKind::shared);
    ASSERT_TRUE(first && *first && second && *second) << "two copies run side by side";
    EXPECT_EQ(lock_is_held(file), true);
    first->reset();
    EXPECT_EQ(lock_is_held(file), true) << "the second copy still runs";
    EXPECT_EQ(lock_is_held(file), true) << "testing did not take the lock away";
  }
  EXPECT_EQ(lock_is_held(file), false);
  auto again = services::try_lock_file(file, services::LockKind::shared);
  EXPECT_TRUE(again && *again) << "a test leaves the lock free for the next start";
}

}  // namespace
}  // namespace quillbox::linux_services
