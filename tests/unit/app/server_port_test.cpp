#include "app/server_port.hpp"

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
  explicit FakeBinder(std::set<std::uint16_t> busy) : busy(std::move(busy)) {}

  std::set<std::uint16_t> busy;
  std::uint16_t system_port = 50123;
  bool system_fails = false;
  std::vector<std::uint16_t> tried;

  BindPort bind() {
    return [this](std::uint16_t port) -> std::expected<std::uint16_t, error_code> {
      tried.push_back(port);
      if (port == 0 && system_fails) return std::unexpected(boost::asio::error::no_buffer_space);
      if (busy.contains(port)) return std::unexpected(boost::asio::error::address_in_use);
      return port == 0 ? system_port : port;
    };
  }
};

struct ChoiceCase {
  std::string name;
  StoredPort stored;
  std::set<std::uint16_t> busy;
  std::vector<std::uint16_t> tried;
  std::uint16_t port;
  bool remember;
  bool warns;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
  *out << c.name;
}

class ChooseAutomaticPort : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseAutomaticPort, PrefersTheRememberedPortWhileItIsFree) {
  const ChoiceCase& c = GetParam();
  FakeBinder binder(c.busy);
  const auto chosen = choose_automatic_port(c.stored, binder.bind());
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(binder.tried, c.tried);
  EXPECT_EQ(chosen->port, c.port);
  EXPECT_EQ(chosen->remember, c.remember);
  EXPECT_EQ(!chosen->warning.empty(), c.warns) << chosen->warning;
}

StoredPort text(std::string_view content) {
  return std::optional<std::string>(content);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChooseAutomaticPort,
    testing::Values(
        ChoiceCase{"NoFile", std::nullopt, {}, {0}, 50123, true, false},
        ChoiceCase{"RememberedAndFree", text("4321\n"), {}, {4321}, 4321, false, false},
        ChoiceCase{"RememberedWithoutNewline", text("4321"), {}, {4321}, 4321, false, false},
        ChoiceCase{"HighestPort", text("65535\n"), {}, {65535}, 65535, false, false},
        ChoiceCase{"RememberedButBusy", text("4321\n"), {4321}, {4321, 0}, 50123, true, false},
        ChoiceCase{"OtherPortBusy", text("4321\n"), {50123}, {4321}, 4321, false, false},
        ChoiceCase{"Empty", text(""), {}, {0}, 50123, true, true},
        ChoiceCase{"Letters", text("port\n"), {}, {0}, 50123, true, true},
        ChoiceCase{"Zero", text("0\n"), {}, {0}, 50123, true, true},
        ChoiceCase{"TooLarge", text("65536\n"), {}, {0}, 50123, true, true},
        ChoiceCase{"Huge", text("99999999999999999999\n"), {}, {0}, 50123, true, true},
        ChoiceCase{"Signed", text("+4321\n"), {}, {0}, 50123, true, true},
        ChoiceCase{"Blank", text(" 4321\n"), {}, {0}, 50123, true, true},
        ChoiceCase{"TwoLines", text("4321\n4322\n"), {}, {0}, 50123, true, true},
        ChoiceCase{"NulInside",
                   text(std::string_view("43\0"
                                         "21",
                                         5)),
                   {},
                   {0},
                   50123,
                   true,
                   true},
        ChoiceCase{"Unreadable",
                   std::unexpected(std::string("cannot open f: Permission denied")),
                   {},
                   {0},
                   50123,
                   true,
                   true}),
    [](const auto& info) { return info.param.name; });

TEST(ChooseAutomaticPortFailure, FailsOnlyWhenNoPortCanBeBound) {
  FakeBinder binder({4321});
  binder.system_fails = true;
  const auto chosen = choose_automatic_port(text("4321\n"), binder.bind());
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), boost::asio::error::no_buffer_space);
  EXPECT_EQ(binder.tried, (std::vector<std::uint16_t>{4321, 0}));
}

TEST(PortFileText, ReadsBackWhatIsWritten) {
  for (std::uint16_t port : {1, 80, 8080, 65535}) {
    EXPECT_EQ(parse_port_file(port_file_text(port)), port) << port;
  }
  EXPECT_EQ(port_file_text(8080), "8080\n");
}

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
  const std::string saved = before ? before : "";
  ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  const fs::path file = port_file("marrowgatekit.Notes");
  if (before) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(file, dir_ / "marrowgatekit.Notes" / "server-port");
}

TEST_F(PortFileStore, WritesAPrivateFileAndReadsItBack) {
  const fs::path file = dir_ / "data" / "marrowgatekit.app" / "server-port";
  EXPECT_EQ(read_port_file(file), StoredPort(std::nullopt));
  ASSERT_TRUE(write_port_file(file, 4321));
  EXPECT_EQ(read_port_file(file), text("4321\n"));
  ASSERT_TRUE(write_port_file(file, 80));
  EXPECT_EQ(read_port_file(file), text("80\n"));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
  // Nothing else is left beside it, such as a temporary file of the replacement.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PortFileStore, ReadFailureIsAnErrorNotAMissingFile) {
  const fs::path folder_in_the_way = dir_ / "server-port";
  fs::create_directories(folder_in_the_way);
  const StoredPort stored = read_port_file(folder_in_the_way);
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().find("server-port"), std::string::npos) << stored.error();
  std::ofstream(dir_ / "large") << std::string(1000, '1');
  EXPECT_FALSE(read_port_file(dir_ / "large"));
}

}  // namespace
}  // namespace quillbox::app
