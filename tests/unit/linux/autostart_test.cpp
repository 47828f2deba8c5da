/*
 * Checks the desktop entry that starts an application at login: how its Exec value is quoted, when
 * it counts as enabled, and where its file lies. Quoting is tested both against the exact text and
 * by reading the value back with launcher_reads, a small decoder kept separate from the code under
 * test. The AutostartTest cases work on real files below a temporary folder, so the user's own
 * autostart entries are not touched.
 */
#include "services/linux/autostart.hpp"

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace quillbox::linux_services {
namespace {

using testing::file_names;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;

// What a launcher makes of one quoted Exec argument: first the string escapes of the value
// are undone, then the quoting, then %% becomes %. Written from the rules, not from the code.
std::optional<std::string> launcher_reads(const std::string& value) {
  // First pass, over the string escapes. A dollar sign written as two backslashes and $ becomes
  // one backslash and $ here, and the second pass turns that into a plain $.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      unescaped += value[i];
      continue;
    }
    // A backslash at the very end escapes nothing, so the value is malformed.
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\':
        unescaped += '\\';
        break;
      case 'n':
        unescaped += '\n';
        break;
      case 't':
        unescaped += '\t';
        break;
      case 'r':
        unescaped += '\r';
        break;
      case 's':
        unescaped += ' ';
        break;
      default:
        unescaped += '\\', unescaped += value[i];  // left for the quoting rule
    }
  }
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') {
    return std::nullopt;
  }
  std::string argument;
  // Second pass, between the outer quotes, which are not part of the argument.
  for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (c == '"' || c == '`' || c == '$') return std::nullopt;  // must have been escaped
    if (c == '\\') {
      // The loop condition ensures that one more character exists, so this read stays inside the
      // string.
      char next = unescaped[++i];
      if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
      argument += next;
    } else if (c == '%') {
      // For a % directly before the end this sees the closing quote and refuses the value.
      if (unescaped[++i] != '%') return std::nullopt;  // a field code
      argument += '%';
    } else {
      argument += c;
    }
  }
  return argument;
}

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores and
// has to be unique in the table.
struct QuoteCase {
  const char* name;
  std::string path;
  std::string written;  // as it stands after "Exec=" in the file
  friend void PrintTo(const QuoteCase& c, std::ostream* out) { *out << c.name; }
};

// The leading :: is needed because a plain `testing` in this namespace means the one with the test
// helpers.
class ExecQuotingTest : public ::testing::TestWithParam<QuoteCase> {};

// The exact comparison pins the form in the file, and the read-back shows that this form still
// means the original path.
TEST_P(ExecQuotingTest, WritesWhatALauncherReadsBack) {
  auto written = quote_exec_argument(GetParam().path);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, GetParam().written);
  EXPECT_EQ(launcher_reads(*written), GetParam().path);
}

// Two layers of escaping add up. A backslash in the path is doubled by the quoting and doubled
// again as a string escape, which makes four; a dollar sign gets one backslash from the quoting,
// which the string layer doubles. A newline needs only the string escape, and a percent sign is
// just doubled.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecQuotingTest,
    ::testing::Values(QuoteCase{"plain", "/usr/bin/quillbox", R"("/usr/bin/quillbox")"},
                      QuoteCase{"space", "/opt/My Apps/quillbox", R"("/opt/My Apps/quillbox")"},
                      QuoteCase{"double_quote", R"(/opt/a"b/q)", R"("/opt/a\\"b/q")"},
                      QuoteCase{"dollar", "/opt/$HOME/q", R"("/opt/\\$HOME/q")"},
                      QuoteCase{"backtick", "/opt/`id`/q", R"("/opt/\\`id\\`/q")"},
                      QuoteCase{"backslash", R"(/opt/a\b/q)", R"("/opt/a\\\\b/q")"},
                      QuoteCase{"percent", "/opt/100%u/q", R"("/opt/100%%u/q")"},
                      QuoteCase{"single_quote_and_shell", "/opt/it's;&|<>*?#()~/q",
                                R"("/opt/it's;&|<>*?#()~/q")"},
                      QuoteCase{"non_ascii", "/home/用户/Приложение/q",
                                R"("/home/用户/Приложение/q")"},
                      QuoteCase{"newline_and_tab", "/opt/a\nb\tc/q", R"("/opt/a\nb\tc/q")"},
                      QuoteCase{"everything", R"(/a "$`\%)", R"("/a \\"\\$\\`\\\\%%")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExecQuoting, ControlCharacterWithoutEscapeIsRefused) {
  // The literal is split so that the b is not read as a further digit of the hex escape.
  EXPECT_EQ(quote_exec_argument("/opt/a\x01"
                                "b"),
            std::nullopt);
  EXPECT_EQ(quote_exec_argument("/opt/a\x7f"), std::nullopt);
}

class AutostartTest : public ::testing::Test {
 protected:
  // Declared first because the members below are built from its path; it is also destroyed last,
  // after the object that uses the folder.
  TempDir dir;
  // Neither of these two folders exists yet, so the first enable() has to create them.
  std::filesystem::path autostart_dir = dir.path() / "config" / "autostart";
  Autostart autostart{"marrowgatekit.demo", "Demo App", "/opt/Demo App/quillbox", autostart_dir};
};

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.entry(), autostart_dir / "marrowgatekit.demo.desktop");
  EXPECT_EQ(read_text(autostart.entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Demo App\n"
            "Exec=\"/opt/Demo App/quillbox\"\n"
            "X-GNOME-Autostart-enabled=true\n");
  // Comparing the whole listing also shows that no temporary file stays beside the entry.
  EXPECT_EQ(file_names(autostart_dir), std::set<std::string>{"marrowgatekit.demo.desktop"});
  EXPECT_TRUE(autostart.is_enabled());

  ASSERT_TRUE(autostart.enable());  // again, over the existing entry
  EXPECT_TRUE(autostart.is_enabled());
  EXPECT_EQ(file_names(autostart_dir), std::set<std::string>{"marrowgatekit.demo.desktop"});

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(std::filesystem::exists(autostart.entry()));
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_TRUE(autostart.disable());  // absent is no error
}

// An entry counts when its Exec line names this program inside the [Desktop Entry] group and
// neither Hidden=true nor X-GNOME-Autostart-enabled=false stands in that group. The same keys
// under another group have no effect.
TEST_F(AutostartTest, IsEnabledOnlyForOurLiveEntry) {
  struct Case {
    const char* name;
    std::string text;
    bool enabled;
  };
  const std::string ours = "Exec=\"/opt/Demo App/quillbox\"\n";
  const std::vector<Case> cases = {
      {"ours", "[Desktop Entry]\nType=Application\n" + ours, true},
      {"spaces_around_equals", "[Desktop Entry]\nExec = \"/opt/Demo App/quillbox\"\n", true},
      {"hidden", "[Desktop Entry]\n" + ours + "Hidden=true\n", false},
      {"hidden_false", "[Desktop Entry]\n" + ours + "Hidden=false\n", true},
      {"gnome_disabled", "[Desktop Entry]\n" + ours + "X-GNOME-Autostart-enabled=false\n", false},
      {"other_program", "[Desktop Entry]\nExec=/usr/bin/other\n", false},
      {"other_group", "[Desktop Action x]\n" + ours, false},
      {"hidden_in_other_group", "[Desktop Entry]\n" + ours + "[Desktop Action x]\nHidden=true\n",
       true},
      {"empty", "", false},
  };
  std::filesystem::create_directories(autostart_dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // is_enabled() reads it. Opening it also cuts off the text of the previous case.
    std::ofstream(autostart.entry(), std::ios::binary) << c.text;
    EXPECT_EQ(autostart.is_enabled(), c.enabled);
  }
  ASSERT_TRUE(autostart.enable());  // replaces a foreign or switched-off entry
  EXPECT_TRUE(autostart.is_enabled());
}

// Both have the same name and program and differ only in identifier, so this fails if the entry's
// file does not depend on the identifier.
TEST_F(AutostartTest, EntriesOfTwoApplicationsLiveSideBySide) {
  Autostart other{"marrowgatekit.other", "Demo App", "/opt/Demo App/quillbox", autostart_dir};
  ASSERT_TRUE(autostart.enable());
  ASSERT_TRUE(other.enable());
  ASSERT_TRUE(other.disable());
  EXPECT_TRUE(autostart.is_enabled());
}

TEST_F(AutostartTest, NameIsEscapedAsADesktopEntryString) {
  // Two leading spaces and the trailing one become \s, the newline becomes \n, the backslash is
  // doubled and the control character is dropped. Spaces inside the name stay as they are.
  Autostart odd{"marrowgatekit.odd", "  Two\nlines \\ \x01here ", "/q", autostart_dir};
  auto text = odd.entry_text();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nName=\\s\\sTwo\\nlines \\\\ here\\s\n"), std::string::npos) << *text;

  // An empty name falls back to the identifier.
  Autostart unnamed{"marrowgatekit.unnamed", "", "/q", autostart_dir};
  EXPECT_NE(unnamed.entry_text()->find("\nName=marrowgatekit.unnamed\n"), std::string::npos);
}

// The path holds a control character that quoting refuses, and enable() has to fail before it
// creates a file.
TEST_F(AutostartTest, UnwritableExecutablePathFailsWithoutWriting) {
  Autostart bad{"marrowgatekit.bad", "Bad", "/opt/a\x01/q", autostart_dir};
  EXPECT_FALSE(bad.enable());
  EXPECT_FALSE(std::filesystem::exists(bad.entry()));
  EXPECT_FALSE(bad.is_enabled());
}

TEST_F(AutostartTest, UnsafeIdentifierStaysInTheAutostartFolder) {
  Autostart sneaky{"../../evil", "x", "/q", autostart_dir};
  // The parent must be the folder itself, so the separators in the identifier may not survive as
  // path components.
  EXPECT_EQ(sneaky.entry().parent_path(), autostart_dir);
  ASSERT_TRUE(sneaky.enable());
  EXPECT_TRUE(sneaky.is_enabled());
}

TEST(AutostartDefaultDir, FollowsConfigHome) {
  {
    // The inner block ends this override before the next one takes the same variable.
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(Autostart::default_dir(), "/cfg/autostart");
  }
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(Autostart::default_dir(), "/home/someone/.config/autostart");
}

}  // namespace
}  // namespace quillbox::linux_services
