/*
 * Checks how a request target becomes a path under a root, or is refused. One table drives the
 * whole mapping and another the rule for names Windows reads differently; the plain tests at the
 * end pin down target cutting, UTF-8 checking and percent decoding on their own.
 */
#include "server/request_path.hpp"

#include <gtest/gtest.h>

#include "core/platform.hpp"

namespace quillbox::server {
namespace {

// Nothing here creates this directory: expected paths are joined from it, so the cases compare
// names and not files.
const std::filesystem::path root = "/srv/site";

// The path where the segment rules of every platform hold; 404 on Windows, whose own rule
// refuses names that it would read as something else.
std::optional<std::filesystem::path> except_on_windows(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  // `/CON` thus expects a refusal here and `/srv/site/CON` elsewhere, from the same row.
  return std::nullopt;
#else
  return path;
#endif
}

struct PathCase {
  std::string_view target;
  std::optional<std::filesystem::path> path;  // nullopt: 404
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be shown as
// the raw bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* out) { *out << testing::PrintToString(std::string(c.target)); }

class ResolvePath : public testing::TestWithParam<PathCase> {};

TEST_P(ResolvePath, MapsTargetUnderRootOrRefuses) {
  // Paths compare element by element, and a trailing slash adds an empty element, so `/sub/` must
  // lose its slash to equal `root / "sub"`.
  EXPECT_EQ(resolve_request_path(GetParam().target, root), GetParam().path) << GetParam().target;
}

// Escapes are decoded once, before the segments are judged: `/%2E%2E%2Fx` becomes `/../x` and is
// refused, while `/%252e%252e/x` gives the ordinary name `%2e%2e`. The query is cut before
// decoding, so `%3F` stays part of a name. Empty and `.` segments vanish. A segment that starts
// with two dots is refused, even `..foo`, but `a.b..c` passes. Backslashes and colons are refused
// on every platform, raw or escaped.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolvePath,
    testing::Values(
        PathCase{"/", root}, PathCase{"/index.html", root / "index.html"},
        PathCase{"/sub/", root / "sub"}, PathCase{"/sub/a.js", root / "sub/a.js"},
        PathCase{"/app.js?v=2", root / "app.js"}, PathCase{"/app.js#top", root / "app.js"},
        PathCase{"/a%20b.txt", root / "a b.txt"}, PathCase{"/%E4%BD%A0.html", root / quillbox::path_from_utf8("\xe4\xbd\xa0.html")},
        PathCase{"http://host:8080/x/y.css?q", root / "x/y.css"},
        PathCase{"https://host", root}, PathCase{"//a//b", root / "a/b"},
        PathCase{"/./a", root / "a"}, PathCase{"/.hidden", root / ".hidden"},
        PathCase{"/a.b..c", root / "a.b..c"}, PathCase{"/%3Fq", except_on_windows(root / "?q")},
        PathCase{"/CON", except_on_windows(root / "CON")},
        PathCase{"/sub/lpt1.txt", except_on_windows(root / "sub/lpt1.txt")},
        PathCase{"/a./b", except_on_windows(root / "a./b")},
        PathCase{"/a%20", except_on_windows(root / "a ")},
        PathCase{"/%EF%BC%8E%EF%BC%8E%EF%BC%BCx", root / quillbox::path_from_utf8("\xef\xbc\x8e\xef\xbc\x8e\xef\xbc\xbcx")},
        PathCase{"/a::$DATA", std::nullopt}, PathCase{"/%5C%5C?%5CC:%5Cx", std::nullopt},
        PathCase{"/C%3A%5Cx", std::nullopt},
        PathCase{"/%252e%252e/x", root / "%2e%2e/x"},
        PathCase{"/../config.json", std::nullopt}, PathCase{"/..", std::nullopt},
        PathCase{"/...", std::nullopt}, PathCase{"/..foo", std::nullopt},
        PathCase{"/%2e%2e/x", std::nullopt}, PathCase{"/%2E%2E%2Fx", std::nullopt},
        PathCase{"/a/%2e%2e%2f%2e%2e/x", std::nullopt}, PathCase{"/.%2e/x", std::nullopt},
        PathCase{"/a%5c..%5cx", std::nullopt}, PathCase{"/a\\b", std::nullopt},
        PathCase{"/C:/x", std::nullopt}, PathCase{"/c%3a/x", std::nullopt},
        PathCase{"/a%00.html", std::nullopt}, PathCase{"/%c0%ae%c0%ae/x", std::nullopt},
        PathCase{"/%e0%80%ae/x", std::nullopt}, PathCase{"/%ed%a0%80", std::nullopt},
        PathCase{"/%f4%90%80%80", std::nullopt}, PathCase{"/%ff", std::nullopt},
        PathCase{"/%", std::nullopt}, PathCase{"/%2", std::nullopt}, PathCase{"/%zz", std::nullopt},
        PathCase{"http://h/../x", std::nullopt}));

struct WindowsNameCase {
  std::string_view segment;
  bool other;
};

void PrintTo(const WindowsNameCase& c, std::ostream* out) { *out << testing::PrintToString(std::string(c.segment)); }

class WindowsNames : public testing::TestWithParam<WindowsNameCase> {};

// Runs on every platform, since the rule is given just the text of one segment.
TEST_P(WindowsNames, DevicesAndStrippedEndingsNameSomethingElse) {
  EXPECT_EQ(names_something_else_on_windows(GetParam().segment), GetParam().other);
}

// A device name is judged up to the first dot, without the blanks before it, so `NUL .txt` counts.
// COM and LPT need exactly one digit: `com10` and `LPT` are ordinary. Superscript digits count
// too, such as C2 B9, but C2 B4 is an accent. A lone `.` is exempt from the trailing-dot rule.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsNames,
    testing::Values(
        // devices, in any case, with and without an extension
        WindowsNameCase{"CON", true}, WindowsNameCase{"con", true}, WindowsNameCase{"Nul", true},
        WindowsNameCase{"PRN", true}, WindowsNameCase{"aux", true}, WindowsNameCase{"COM1", true},
        WindowsNameCase{"com9", true}, WindowsNameCase{"LPT1", true}, WindowsNameCase{"lpt0", true},
        WindowsNameCase{"CON.txt", true}, WindowsNameCase{"nul.tar.gz", true},
        WindowsNameCase{"COM1.html", true}, WindowsNameCase{"NUL .txt", true},
        WindowsNameCase{"CONIN$", true}, WindowsNameCase{"conout$.x", true},
        WindowsNameCase{"COM\xC2\xB9", true}, WindowsNameCase{"lpt\xC2\xB3.txt", true},
        // trailing dots and blanks, which Windows strips
        WindowsNameCase{"a.", true}, WindowsNameCase{"index.html.", true},
        WindowsNameCase{"a ", true}, WindowsNameCase{"a. . ", true},
        // characters Windows does not allow in names
        WindowsNameCase{"a?b", true}, WindowsNameCase{"a*", true}, WindowsNameCase{"a<b>", true},
        WindowsNameCase{"a|b", true}, WindowsNameCase{"a\"b", true}, WindowsNameCase{"a\x01", true},
        // ordinary names
        WindowsNameCase{"CONSOLE", false}, WindowsNameCase{"icon.png", false},
        WindowsNameCase{"com10", false}, WindowsNameCase{"LPT", false}, WindowsNameCase{"COMA", false},
        WindowsNameCase{"com\xC2\xB4", false}, WindowsNameCase{"xNUL", false},
        WindowsNameCase{"nul_file", false}, WindowsNameCase{".hidden", false},
        WindowsNameCase{"a.b", false}, WindowsNameCase{" a", false}, WindowsNameCase{"", false},
        WindowsNameCase{".", false}, WindowsNameCase{"\xe7\xab\x99\xe7\x82\xb9", false},
        WindowsNameCase{"\xef\xbc\x8e\xef\xbc\x8e", false}));

// The first `?` or `#` ends the path, whichever it is. A scheme counts only at the start, and an
// authority with no path gives `/`.
TEST(TargetPath, DropsSchemeAuthorityQueryAndFragment) {
  EXPECT_EQ(target_path("/a?b#c"), "/a");
  EXPECT_EQ(target_path("/a#b?c"), "/a");
  EXPECT_EQ(target_path("http://h/a/b?x"), "/a/b");
  EXPECT_EQ(target_path("http://h?x"), "/");
  EXPECT_EQ(target_path("/http://h/a"), "/http://h/a");
  EXPECT_EQ(target_path("*"), "*");
}

// The limits sit side by side: F4 8F BF BF is U+10FFFF, the last code point, and F4 90 80 80 is
// one past it. C0 AE and E0 80 AE are overlong spellings of a dot, and ED A0 80 is a surrogate.
TEST(Utf8, AcceptsWellFormedRejectsTheRest) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xc3\xa9\xe4\xbd\xa0\xf0\x9f\x98\x80"));
  EXPECT_TRUE(is_valid_utf8("\xf4\x8f\xbf\xbf"));
  // These are C strings, so a sample holding a zero byte would be cut short there.
  for (std::string_view bad : {"\xc0\xae", "\xc1\xbf", "\xe0\x80\xae", "\xf0\x80\x80\xae",
                               "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\x80",
                               "\xc3", "\xe4\xbd", "\xc3\x28"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(bad);
  }
}

// A broken escape fails the whole text instead of being kept as it stands.
TEST(PercentDecode, DecodesOnceAndRejectsBrokenEscapes) {
  EXPECT_EQ(percent_decode("a%20b%2F%2fc"), "a b//c");
  EXPECT_EQ(percent_decode("%252e"), "%2e");
  // Decoding lets a zero byte through; the path table shows the resolver refusing it. The explicit
  // length is needed, as a string made from "\0" would be empty.
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  EXPECT_EQ(percent_decode("%4"), std::nullopt);
  EXPECT_EQ(percent_decode("%g0"), std::nullopt);
}

}  // namespace
}  // namespace quillbox::server
