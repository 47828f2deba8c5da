/*
 * Checks how the server's port is chosen and how it is remembered in a file. The table tests hand
 * choose_automatic_port a stored text, a lock claim and a fake binder, then compare the ports it
 * asked for, in order, with the port, the remember flag and the two message texts of the result.
 * The PortFileStore tests work on real files in a temporary folder instead: they write the port,
 * read it back, look at permissions and take the lock file twice within one process.
 */
#include "app/server_port.hpp"
#include "services/files.hpp"

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <vector>

namespace quillbox::app {
namespace {

namespace fs = std::filesystem;
using boost::system::error_code;

// A listener that any port but the busy ones can be bound to; port 0 gives `system_port`.
struct FakeBinder {
  // In the initializer, busy inside std::move is the parameter, which hides the field of the same
  // name.
  explicit FakeBinder(std::set<std::uint16_t> busy) : busy(std::move(busy)) {}

  std::set<std::uint16_t> busy{};
  std::uint16_t system_port = 50123;
  bool system_fails = false;
  // Holds refused requests as well as granted ones, in order, so a test can tell a port that was
  // skipped from one that was tried and failed.
  std::vector<std::uint16_t> tried{};

  // The returned callable captures this, so the binder has to stay in place for as long as the
  // callable is used. The tests keep the binder as a local next to the call.
  BindPort bind() {
    return [this](std::uint16_t port) -> std::expected<std::uint16_t, error_code> {
      tried.push_back(port);
      // Affects requests for port 0 only; a fixed port is still judged by the busy set.
      if (port == 0 && system_fails) return std::unexpected(boost::asio::error::no_buffer_space);
      // The set is asked about the requested port, not the granted one. With 50123 in busy, a
      // request for 0 still yields 50123.
      if (busy.contains(port)) return std::unexpected(boost::asio::error::address_in_use);
      return port == 0 ? system_port : port;
    };
  }
};

// One row of the table: stored, claim and busy go in, the other fields are expected back. The rows
// name only what differs from the defaults. They use designated initializers, which must follow
// the declaration order, so fields cannot be reordered without reordering the rows.
struct ChoiceCase {
  std::string name{};
  StoredPort stored{};
  PortClaim claim = PortClaim::ours;
  std::set<std::uint16_t> busy{};
  // The exact sequence of requests: {4321, 0} means that the remembered port was refused and the
  // system was then asked for one.
  std::vector<std::uint16_t> tried{};
  std::uint16_t port = 0;
  bool remember = false;
  bool warns = false;      // about the file
  bool temporary = false;  // a line saying the port serves this run only
};

// GoogleTest finds this by argument-dependent lookup and prints the name in a failure instead of
// the raw bytes of the row.
void PrintTo(const ChoiceCase& c, std::ostream* out) {
  *out << c.name;
}

class ChooseAutomaticPort : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseAutomaticPort, PrefersTheRememberedPortWhileItIsFree) {
  const ChoiceCase& c = GetParam();
  FakeBinder binder(c.busy);
  const auto chosen = choose_automatic_port(c.stored, c.claim, binder.bind());
  ASSERT_TRUE(chosen) << chosen.error().message();
  // Comparing the whole sequence also catches a needless request: {4321} fails if port 0 is asked
  // for after 4321 was granted.
  EXPECT_EQ(binder.tried, c.tried);
  EXPECT_EQ(chosen->port, c.port);
  EXPECT_EQ(chosen->remember, c.remember);
  // Only the presence of a text is compared, so its wording can change freely; the text itself is
  // printed on failure.
  EXPECT_EQ(!chosen->warning.empty(), c.warns) << chosen->warning;
  EXPECT_EQ(!chosen->temporary.empty(), c.temporary) << chosen->temporary;
}

// Gives the state of a file that exists and was read. text("") is therefore an empty file, which
// differs from std::nullopt, no file, and from std::unexpected, a failed read.
StoredPort text(std::string_view content) {
  return std::optional<std::string>(content);
}

constexpr auto another_copy = PortClaim::another_copy;
constexpr auto unknown = PortClaim::unknown;

// A text is accepted as digits with at most one final newline, from 1 to 65535; a sign, a blank or
// a second line spoils it. Each spoilt text takes the same route: only port 0 is tried, 50123 is
// to be remembered, and there is a warning. NulInside passes length 5, since a plain literal would
// end at the NUL and leave 43, a valid port. Its literal is split so that \0 does not join the
// digits 21 into one octal escape.
INSTANTIATE_TEST_SUITE_P(
    Table, ChooseAutomaticPort,
    testing::Values(
        ChoiceCase{.name = "NoFile", .stored = std::nullopt, .tried = {0}, .port = 50123,
                   .remember = true},
        ChoiceCase{.name = "RememberedAndFree", .stored = text("4321\n"), .tried = {4321},
                   .port = 4321},
        ChoiceCase{.name = "RememberedWithoutNewline", .stored = text("4321"), .tried = {4321},
                   .port = 4321},
        ChoiceCase{.name = "HighestPort", .stored = text("65535\n"), .tried = {65535},
                   .port = 65535},
        // With the lock ours, a program of another kind holds the port: move on for good.
        ChoiceCase{.name = "RememberedButBusy", .stored = text("4321\n"), .busy = {4321},
                   .tried = {4321, 0}, .port = 50123, .remember = true},
        ChoiceCase{.name = "OtherPortBusy", .stored = text("4321\n"), .busy = {50123},
                   .tried = {4321}, .port = 4321},
        // Another copy holds the lock: its port is never taken, even while it looks free (the
        // copy may not have bound it yet), and never replaced.
        ChoiceCase{.name = "AnotherCopyServesIt", .stored = text("4321\n"),
                   .claim = another_copy, .busy = {4321}, .tried = {0}, .port = 50123,
                   .temporary = true},
        ChoiceCase{.name = "AnotherCopyStillStarting", .stored = text("4321\n"),
                   .claim = another_copy, .tried = {0}, .port = 50123, .temporary = true},
        ChoiceCase{.name = "AnotherCopyWritingTheFirstFile", .stored = std::nullopt,
                   .claim = another_copy, .tried = {0}, .port = 50123, .temporary = true},
        // Without a lock to ask, a free remembered port is taken and a busy one kept.
        ChoiceCase{.name = "UnknownAndFree", .stored = text("4321\n"), .claim = unknown,
                   .tried = {4321}, .port = 4321},
        ChoiceCase{.name = "UnknownAndBusy", .stored = text("4321\n"), .claim = unknown,
                   .busy = {4321}, .tried = {4321, 0}, .port = 50123, .temporary = true},
        ChoiceCase{.name = "UnknownWithoutFile", .stored = std::nullopt, .claim = unknown,
                   .tried = {0}, .port = 50123, .remember = true},
        ChoiceCase{.name = "Empty", .stored = text(""), .tried = {0}, .port = 50123,
                   .remember = true, .warns = true},
        ChoiceCase{.name = "Letters", .stored = text("port\n"), .tried = {0}, .port = 50123,
                   .remember = true, .warns = true},
        ChoiceCase{.name = "Zero", .stored = text("0\n"), .tried = {0}, .port = 50123,
                   .remember = true, .warns = true},
        ChoiceCase{.name = "TooLarge", .stored = text("65536\n"), .tried = {0}, .port = 50123,
                   .remember = true, .warns = true},
        ChoiceCase{.name = "Huge", .stored = text("99999999999999999999\n"), .tried = {0},
                   .port = 50123, .remember = true, .warns = true},
        ChoiceCase{.name = "Signed", .stored = text("+4321\n"), .tried = {0}, .port = 50123,
                   .remember = true, .warns = true},
        ChoiceCase{.name = "Blank", .stored = text(" 4321\n"), .tried = {0}, .port = 50123,
                   .remember = true, .warns = true},
        ChoiceCase{.name = "TwoLines", .stored = text("4321\n4322\n"), .tried = {0},
                   .port = 50123, .remember = true, .warns = true},
        ChoiceCase{.name = "NulInside", .stored = text(std::string_view("43\0" "21", 5)),
                   .tried = {0}, .port = 50123, .remember = true, .warns = true},
        ChoiceCase{.name = "Unreadable",
                   .stored = std::unexpected(std::string("cannot open f: Permission denied")),
                   .tried = {0}, .port = 50123, .remember = true, .warns = true}),
    [](const auto& info) { return info.param.name; });

// With 4321 busy and port 0 failing, both routes are used up. The error reported is that of the
// last attempt, no_buffer_space, and not the address_in_use of the first.
TEST(ChooseAutomaticPortFailure, FailsOnlyWhenNoPortCanBeBound) {
  FakeBinder binder({4321});
  binder.system_fails = true;
  const auto chosen = choose_automatic_port(text("4321\n"), PortClaim::ours, binder.bind());
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), boost::asio::error::no_buffer_space);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(binder.tried, (std::vector<std::uint16_t>{4321, 0}));
}

TEST(PortFileText, ReadsBackWhatIsWritten) {
  // 1 and 65535 are the ends of the accepted range.
  for (std::uint16_t port : {1, 80, 8080, 65535}) {
    EXPECT_EQ(parse_port_file(port_file_text(port)), port) << port;
  }
  // The round trip alone would pass with any format both functions agree on; this pins the digits
  // and the single newline.
  EXPECT_EQ(port_file_text(8080), "8080\n");
}

// Gives each test a folder with a random number in its name, so that runs side by side do not
// share files. TearDown also runs after a failed ASSERT, so the folder goes in that case too.
class PortFileStore : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    dir_ = fs::temp_directory_path() / ("quillbox-port-file-" + std::to_string(seed()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PortFileStore, LivesInTheApplicationsDataFolder) {
  const char* before = std::getenv("XDG_DATA_HOME");
  // Copied at once, because the pointer from getenv may not hold the old value after setenv.
  const std::string saved = before ? before : "";
  ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  // The environment is put back before the expectation is checked. A variable that was absent is
  // unset again, which is not the same as setting it to an empty text.
  const fs::path file = port_file("marrowgatekit.Notes");
  if (before) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(file, dir_ / "marrowgatekit.Notes" / "server-port");
}

TEST_F(PortFileStore, WritesAPrivateFileAndReadsItBack) {
  // Neither data nor the folder in it exists yet, so the first write has to create both.
  const fs::path file = dir_ / "data" / "marrowgatekit.app" / "server-port";
  // A missing file is a successful read without a value, not an error.
  EXPECT_EQ(read_port_file(file), StoredPort(std::nullopt));
  ASSERT_TRUE(write_port_file(file, 4321));
  EXPECT_EQ(read_port_file(file), text("4321\n"));
  // The second text is shorter than the first, so a tail of the old digits left in the file would
  // show.
  ASSERT_TRUE(write_port_file(file, 80));
  EXPECT_EQ(read_port_file(file), text("80\n"));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
  // Nothing else is left beside it, such as a temporary file of the replacement.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// The difference matters to the caller: in the table above an unreadable file leads to a warning,
// while a missing one is passed over silently.
TEST_F(PortFileStore, ReadFailureIsAnErrorNotAMissingFile) {
  const fs::path folder_in_the_way = dir_ / "server-port";
  fs::create_directories(folder_in_the_way);
  const StoredPort stored = read_port_file(folder_in_the_way);
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().find("server-port"), std::string::npos) << stored.error();
  // The temporary stream is closed at the end of this statement, so the digits are in the file
  // before it is read.
  std::ofstream(dir_ / "large") << std::string(1000, '1');
  EXPECT_FALSE(read_port_file(dir_ / "large"));
}

TEST_F(PortFileStore, OneCopyAtATimeHoldsThePortLock) {
  const fs::path lock_file = port_lock_file(dir_ / "marrowgatekit.app" / "server-port");
  EXPECT_EQ(lock_file, dir_ / "marrowgatekit.app" / "server-port.lock");
  {
    // Nothing in this test creates the marrowgatekit.app folder, so the code under test has to.
    // The result has two layers: the outer one tells of an error, the inner one whether the lock
    // was obtained.
    auto first = services::try_lock_file(lock_file);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first) << "nobody held it";
    // Another open file of the same lock, as a second copy would take it.
    auto second = services::try_lock_file(lock_file);
    ASSERT_TRUE(second) << second.error();
    // Both attempts come from one process. A lock that belonged to the process, not to the open
    // file, would be granted here.
    EXPECT_FALSE(*second) << "the first copy holds it";
  }
  // The holder was destroyed at the closing brace above, and that alone has to release the lock.
  auto after = services::try_lock_file(lock_file);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(*after) << "let go with its holder";
}

// The target exists and can be opened, so the refusal has to come from the link itself. It must be
// an error, not the answer that someone holds the lock, and the size of 4 shows that the target
// was not emptied on the way.
TEST_F(PortFileStore, PortLockNeverFollowsALink) {
  std::ofstream(dir_ / "target") << "keep";
  fs::create_symlink(dir_ / "target", dir_ / "server-port.lock");
  EXPECT_FALSE(services::try_lock_file(dir_ / "server-port.lock"));
  EXPECT_EQ(fs::file_size(dir_ / "target"), 4u);
}

}  // namespace
}  // namespace quillbox::app
