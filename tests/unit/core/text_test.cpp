/*
 * Checks text helpers against tables of expected values: interface texts by key and language, the
 * language chosen from a config string, the identifier built from an application id, and UTF-8
 * prefixes measured in characters. The parameterized tests run once for each table row, and the
 * PrintTo overloads make a failing row readable in GoogleTest's output. Outside Windows, a last
 * test compares the character lookup with ICU over the whole code point range.
 */
#include "core/text.hpp"
#include "core/settings.hpp"
#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include "core/config.hpp"
#ifndef _WIN32
#include "core/unicode_icu.hpp"
#endif

namespace quillbox {
namespace {

struct TextCase {
  std::string key;
  std::string english;
  std::string chinese;
};

// GoogleTest finds this overload through the namespace of TextCase, so the two have to stay in the
// same one.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << '"' << c.key << '"';
}

class UiTexts : public testing::TestWithParam<TextCase> {};

TEST_P(UiTexts, GivesTheTextOfEachLanguage) {
  EXPECT_EQ(ui_text(false, GetParam().key), GetParam().english);
  EXPECT_EQ(ui_text(true, GetParam().key), GetParam().chinese);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UiTexts,
    testing::Values(TextCase{"show", "Show", "显示"}, TextCase{"quit", "Quit", "退出"},
                    TextCase{"tip", "TIP", "提示"}, TextCase{"ok", "OK", "确认"},
                    TextCase{"cancel", "Cancel", "取消"},
                    TextCase{"quit-tip", "Are you sure you want to quit?", "确定要退出吗?"},
                    // keys outside the table come back unchanged
                    TextCase{"Show", "Show", "Show"}, TextCase{"QUIT", "QUIT", "QUIT"},
                    TextCase{"quit-tip ", "quit-tip ", "quit-tip "}, TextCase{"", "", ""},
                    TextCase{"anything else", "anything else", "anything else"}));

// This plain test can share the name UiTexts because the parameterized suite is registered as
// "Table/UiTexts".
TEST(UiTexts, ChineseQuestionEndsInAnAsciiQuestionMark) {
  const std::string question = ui_text(true, "quit-tip");
  EXPECT_EQ(question.back(), '?');
  // Six Chinese characters of three bytes each and one ASCII byte make 19; a full-width question
  // mark would make it 21.
  EXPECT_EQ(question.size(), 3u * 6u + 1u);
}

struct LanguageCase {
  std::string use_english;
  std::string quit_tip;
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
  *os << '"' << c.use_english << '"';
}

class LanguageFromUseEnglish : public testing::TestWithParam<LanguageCase> {};

// The string passes through settings_from to the flag that ui_text takes. Other spellings such as
// "True", and the empty string, are expected to give Chinese.
TEST_P(LanguageFromUseEnglish, OnlyTheExactTrueGivesEnglish) {
  Config config;
  config.useEnglish = GetParam().use_english;
  const bool chinese = settings_from(config).chinese;
  EXPECT_EQ(ui_text(chinese, "quit-tip"), GetParam().quit_tip);
}

INSTANTIATE_TEST_SUITE_P(Values, LanguageFromUseEnglish,
                         testing::Values(LanguageCase{"true", "Are you sure you want to quit?"},
                                         LanguageCase{"True", "确定要退出吗?"},
                                         LanguageCase{"TRUE", "确定要退出吗?"},
                                         LanguageCase{"", "确定要退出吗?"},
                                         LanguageCase{"false", "确定要退出吗?"}));

struct IdentifierCase {
  std::string app_id;
  std::string identifier;
};

// PrintToString escapes control characters and ill-formed bytes, which several of these ids
// contain.
void PrintTo(const IdentifierCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.app_id);
}

class ApplicationIdentifier : public testing::TestWithParam<IdentifierCase> {};

// Dropped characters leave no separator, so "My App-2" ends as "MyApp2". When nothing is left, as
// for "-", the part after the dot is "app".
TEST_P(ApplicationIdentifier, KeepsAlphabeticAndNumericCharacters) {
  EXPECT_EQ(make_application_identifier(GetParam().app_id), GetParam().identifier);
}

// Some literals are split after a hex escape because the escape takes in every hex digit that
// follows: in "\xFFb" the letter b would become part of the number.
INSTANTIATE_TEST_SUITE_P(
    Table, ApplicationIdentifier,
    testing::Values(IdentifierCase{"My App-2", "marrowgatekit.MyApp2"},
                    IdentifierCase{"-", "marrowgatekit.app"},
                    IdentifierCase{"", "marrowgatekit.app"},
                    IdentifierCase{" .-_/\t\n!", "marrowgatekit.app"},
                    IdentifierCase{"ABCabc", "marrowgatekit.ABCabc"},
                    IdentifierCase{"Café Crème", "marrowgatekit.CaféCrème"},
                    IdentifierCase{"应用 程序", "marrowgatekit.应用程序"},
                    IdentifierCase{"Ελληνικά", "marrowgatekit.Ελληνικά"},
                    IdentifierCase{"v٣.Ⅻ-①", "marrowgatekit.v٣Ⅻ①"},  // Nd, Nl, No
                    IdentifierCase{"a😀b©c", "marrowgatekit.abc"},    // symbols dropped
                    IdentifierCase{"e\xCC\x81", "marrowgatekit.e"},  // combining accent dropped
                    IdentifierCase{"a\xFF"
                                   "b\xC3",
                                   "marrowgatekit.ab"},  // ill-formed UTF-8 dropped
                    IdentifierCase{"a\xE4\xBD"
                                   "b\xF0\x9F\x98",
                                   "marrowgatekit.ab"},  // cut-off sequences dropped alone
                    IdentifierCase{"\xED\xA0\x80x\xC0\xAFy\xF4\x90\x80\x80z",
                                   "marrowgatekit.xyz"},  // surrogate, overlong, past U+10FFFF
                    IdentifierCase{"app.example.com", "marrowgatekit.appexamplecom"}));

// `max` counts characters, not bytes: with a limit of 2, three two-byte characters are cut to four
// bytes.
TEST(Utf8Prefix, CutsBetweenCharacters) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view prefix;
  };
  // The last row is ill-formed on purpose: the two stray bytes do not count as characters, so a
  // limit of 1 still keeps all three bytes before "b".
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"abc", 0, ""},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},            // é é | é
      {"a\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2, "a\xF0\x9F\x98\x80"},  // a 😀 | 😀
      {"\xE6\xA0\x87\xE9\xA2\x98", 1, "\xE6\xA0\x87"},                // 标 | 题
      // Stray continuation bytes stay with the character before them.
      {"a\x80\x80"
       "b",
       1, "a\x80\x80"},
  };
  for (const auto& c : cases) {
    // The text is copied into a std::string because a string_view cannot be joined with +.
    SCOPED_TRACE(std::string(c.text) + " max " + std::to_string(c.max));
    EXPECT_EQ(utf8_prefix(c.text, c.max), c.prefix);
  }
}

#ifndef _WIN32
// The runtime reads the table instead of ICU; it must keep what ICU keeps.
TEST(IdentifierTable, AgreesWithIcuForEveryCodePoint) {
  std::size_t differences = 0;
  // The last code point is included, and the surrogate range is compared like the rest. char32_t
  // can hold 0x110000, so the loop ends.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (unicode::is_alphabetic_or_numeric(c) == unicode::icu_is_alphabetic_or_numeric(c)) continue;
    // Only the first five differences are printed, since a stale table could produce thousands;
    // counting goes on, so the final check shows the total.
    if (++differences <= 5)
      ADD_FAILURE() << "differs at U+" << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_EQ(differences, 0u) << "regenerate src/core/unicode_table.inc with quillbox-unicode-table";
}
#endif

}  // namespace
}  // namespace quillbox
