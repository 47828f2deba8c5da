// The checks the packaging tool shares with the runtime: portNum, window sizes, unknown keys
// and the start page.
#include "core/config_check.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "config_cases.hpp"
#include "core/strings.hpp"
#include "support.hpp"

namespace quillbox {
namespace {

// One change to a sound record and the problem it has to cause. The change is a plain function
// pointer, so the lambdas in the table cannot capture anything.
struct CheckCase {
  std::string name;
  void (*change)(Config&);
  std::string key;  // empty: no problem expected
  Severity severity = Severity::error;
  std::string message_part = {};
};

void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

class CheckConfig : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckConfig, FindsWhatTheRuntimeRefusesOrChanges) {
  // The sample record has no problems of its own, so whatever is reported comes from the single
  // change.
  Config config = test::sample_config();
  GetParam().change(config);
  const auto problems = check_config(config);
  if (GetParam().key.empty()) {
    // front() is evaluated only if the expectation fails, and then the list is not empty.
    EXPECT_TRUE(problems.empty()) << problems.front().message;
    return;
  }
  // Stops the test on another count, because the lines below index the first problem.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].key, GetParam().key);
  EXPECT_EQ(problems[0].severity, GetParam().severity);
  // The message has to name the key by itself, so that it can be understood without the key field.
  EXPECT_NE(problems[0].message.find(GetParam().key), std::string::npos) << problems[0].message;
  EXPECT_NE(problems[0].message.find(GetParam().message_part), std::string::npos)
      << problems[0].message;
}

// Stands at namespace scope because the lambdas below have no captures.
constexpr double inf = std::numeric_limits<double>::infinity();

// A value the runtime refuses is an error, while a size it would change is a warning: 20 is raised
// to 100 and 100000 lowered to 16384. Zero, negative, infinite and not-a-number sizes are errors,
// not clamped values. For the port, an empty text and +0 pass, but a leading blank does not.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckConfig,
    testing::Values(CheckCase{"plain_port", [](Config& c) { c.portNum = "8080"; }, ""},
                    CheckCase{"empty_port", [](Config& c) { c.portNum = ""; }, ""},
                    CheckCase{"zero_port", [](Config& c) { c.portNum = "+0"; }, ""},
                    CheckCase{"port_with_blank", [](Config& c) { c.portNum = " 8080"; }, "portNum",
                              Severity::error, "\" 8080\""},
                    CheckCase{"port_too_big", [](Config& c) { c.portNum = "65536"; }, "portNum"},
                    CheckCase{"port_negative", [](Config& c) { c.portNum = "-1"; }, "portNum"},
                    CheckCase{"port_word", [](Config& c) { c.portNum = "auto"; }, "portNum"},
                    CheckCase{"fractional_width", [](Config& c) { c.width = 1024.5; }, ""},
                    CheckCase{"zero_width", [](Config& c) { c.width = 0; }, "width",
                              Severity::error, "positive"},
                    CheckCase{"negative_height", [](Config& c) { c.height = -600; }, "height"},
                    CheckCase{"infinite_width", [](Config& c) { c.width = inf; }, "width"},
                    CheckCase{"nan_height", [](Config& c) { c.height = std::nan(""); }, "height"},
                    CheckCase{"tiny_width", [](Config& c) { c.width = 20; }, "width",
                              Severity::warning, "the window gets 100"},
                    CheckCase{"huge_height", [](Config& c) { c.height = 100000; }, "height",
                              Severity::warning, "the window gets 16384"}),
    [](const auto& info) { return info.param.name; });

TEST(CheckConfig, UnknownKeysAreWarningsNamingTheNearestKnownOne) {
  const std::string json = R"({"widht": 1, "portNum": "", "colour": "red", "FULLSCREEN": "true",
                               "extra": {"nested": [1, 2]}})";
  // The record is sound, so the four problems come from the JSON text alone. It has five top-level
  // keys, of which portNum is known. The nested key inside extra is not reported on its own.
  const auto problems = check_config(test::sample_config(), json);
  ASSERT_EQ(problems.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"widht", "did you mean \"width\"?"},
      {"colour", "is ignored"},
      {"FULLSCREEN", "did you mean \"fullScreen\"?"},
      {"extra", "is ignored"}};
  // The problems are compared by position, so they have to come in the order of the keys in the
  // text.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(problems[i].key, expected[i].first);
    EXPECT_EQ(problems[i].severity, Severity::warning);
    EXPECT_NE(problems[i].message.find(expected[i].second), std::string::npos)
        << problems[i].message;
  }
  // The search for "is ignored" would also pass if a suggestion stood in the same message, so its
  // absence is checked separately.
  EXPECT_EQ(problems[1].message.find("did you mean"), std::string::npos);
}

// The permitted distance cannot be one fixed number of edits: portNumber is three letters longer
// than portNum and still matches, while x is three edits away from uid and must not. A difference
// in case alone, as in targetURL, is a likely typo as well.
TEST(NearestKey, SuggestsOnlyLikelyTypos) {
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases{
      {"widht", "width"},
      {"hieght", "height"},
      {"appid", "appId"},
      {"targetURL", "targetUrl"},
      {"quitTips", "quitTip"},
      {"createServers", "createServer"},
      {"singelInstance", "singleInstance"},
      {"portNumber", "portNum"},
      {"uids", "uid"},
      {"colour", std::nullopt},
      {"x", std::nullopt},
      {"background", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [name, key] : cases) EXPECT_EQ(nearest_key(name), key) << name;
}

// The files cover a plain page, a folder with an index page and a name with a blank, which an
// address has to write as %20.
TEST(CheckStartPage, LooksForThePageAsTheRuntimeOpensIt) {
  test::TempDir dir;
  test::write_file(dir.path() / "index.html", "home");
  test::write_file(dir.path() / "docs/index.html", "docs");
  test::write_file(dir.path() / "a b.html", "spaced");
  struct Case {
    std::string target;
    bool server;
    bool warns;
  };
  // With the server on, the target is an address: query and fragment are cut off, %20 is decoded,
  // and a folder stands for the index.html in it. Without the server it is a file name taken
  // literally, so index.html?tab=2 is missing although index.html exists. The full http and https
  // addresses give no warning, although no such file is in the folder.
  for (const Case& c : std::vector<Case>{
           {"index.html", true, false},
           {"index.html", false, false},
           {"missing.html", true, true},
           {"missing.html", false, true},
           {"", true, false},  // the server's index.html
           {"docs/", true, false},
           {"docs", true, false},  // redirected to docs/
           {"docs", false, true},  // a folder is no page to open as a file
           {"index.html?tab=2#top", true, false},
           {"index.html?tab=2", false, true},  // a file name, not an address
           {"a%20b.html", true, false},
           {"http://example.com/x", false, false},
           {"https://example.com/x", true, false},
       }) {
    Config config = test::sample_config();
    config.targetUrl = c.target;
    // The record keeps flags as texts, so the bool has to be written as a word.
    config.createServer = c.server ? "true" : "false";
    const auto problem = check_start_page(config, dir.path());
    EXPECT_EQ(problem.has_value(), c.warns) << c.target << (c.server ? " served" : " as a file");
    if (problem) {
      EXPECT_EQ(problem->key, "targetUrl");
      // A page that cannot be found is only a warning, unlike a port or size that the runtime
      // refuses.
      EXPECT_EQ(problem->severity, Severity::warning);
    }
  }
}

}  // namespace
}  // namespace quillbox
