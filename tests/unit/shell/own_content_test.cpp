/*
 * Pins down the text rules that decide which addresses count as the application's own and what
 * they may do. origin_granted() judges whole URLs against a PermissionSet, while glob_match() and
 * url_scheme() are tested alone for the wildcard and scheme rules. origins_notifying_from_start()
 * turns patterns into plain origins, and openable_scheme() takes a bare scheme name. They are
 * called directly on strings, with no window or application, and the larger tables run as
 * parameterized tests.
 */
#include "shell/own_content.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace quillbox::shell {
namespace {

// Neither http: nor file: has a pattern here, so well-formed addresses of those schemes are
// refused below.
const PermissionSet app_set{{"quillbox://**", "https://**"}};

struct OriginCase {
  std::string url;
  bool granted;
};

// Control characters shown as escapes, so that every case has a printable name.
void PrintTo(const OriginCase& c, std::ostream* out) {
  *out << '"';
  // Read as unsigned, because a plain char can be negative from 0x80 up and would then pass the <
  // 0x20 test and index before the digit table. A tab, 0x09, prints as \x09: 0x09 >> 4 is 0 and
  // 0x09 & 0xf is 9.
  for (const unsigned char ch : c.url) {
    if (ch < 0x20 || ch == 0x7f) {
      *out << "\\x"
           << "0123456789abcdef"[ch >> 4] << "0123456789abcdef"[ch & 0xf];
    } else {
      *out << ch;
    }
  }
  *out << '"';
}

class OriginTest : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginTest, JudgesTheCallingFrame) {
  EXPECT_EQ(origin_granted(app_set, GetParam().url), GetParam().granted) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, OriginTest,
    testing::Values(
        OriginCase{"https://example.com/", true},
        OriginCase{"https://example.com:8443/a/b?c=d#e", true},
        OriginCase{"HTTPS://example.com/", true},
        OriginCase{"quillbox://localhost/index.html", true},
        OriginCase{"http://localhost:8080/index.html", false},
        OriginCase{"http://example.com/", false},
        OriginCase{"file:///home/u/site/index.html", false}, OriginCase{"about:blank", false},
        OriginCase{"about:srcdoc", false}, OriginCase{"data:text/html,<p>https://x</p>", false},
        OriginCase{"blob:https://example.com/uuid", false},
        OriginCase{"javascript:'https://x'", false}, OriginCase{"https:example.com", false},
        OriginCase{"https ://example.com/", false}, OriginCase{" https://example.com/", false},
        OriginCase{"https://exa mple.com/", false}, OriginCase{"", false},
        OriginCase{"//example.com/", false}, OriginCase{"quillbox-evil://x/", false},
        OriginCase{"QuillBox://localhost/", true}, OriginCase{"quillbox:/localhost/", false},
        OriginCase{"https://example.com/a\tb", false},
        OriginCase{"https://example.com/\x7f", false}));

// Without a pattern nothing is granted; even the application's own scheme has to be listed.
TEST(OriginGranted, AnEmptySetGrantsNothing) {
  EXPECT_FALSE(origin_granted(PermissionSet{}, "https://a.example/"));
  EXPECT_FALSE(origin_granted(PermissionSet{}, "quillbox://localhost/"));
}

struct GlobCase {
  std::string pattern;
  std::string text;
  bool matches;
};

// gtest finds this by argument-dependent lookup; without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const GlobCase& c, std::ostream* out) {
  *out << '"' << c.pattern << "\" ~ \"" << c.text << '"';
}

class GlobTest : public testing::TestWithParam<GlobCase> {};

TEST_P(GlobTest, Matches) {
  EXPECT_EQ(glob_match(GetParam().pattern, GetParam().text), GetParam().matches)
      << GetParam().pattern << " ~ " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Patterns, GlobTest,
                         testing::Values(GlobCase{"https://**", "https://", true},
                                         GlobCase{"https://**", "https://a/b/c", true},
                                         GlobCase{"https://*", "https://a", true},
                                         GlobCase{"https://*", "https://a/b", false},
                                         GlobCase{"https://*/x", "https://a/x", true},
                                         GlobCase{"https://**/x", "https://a/b/x", true},
                                         GlobCase{"https://**/x", "https://a/b/y", false},
                                         GlobCase{"abc", "abc", true},
                                         GlobCase{"abc", "abcd", false}, GlobCase{"", "", true},
                                         GlobCase{"", "a", false}));

// The result is the lower-cased text before the colon, and no "//" is required after it. A scheme
// must begin with a letter, may go on with digits, plus, dot and hyphen, and needs its colon;
// otherwise the result is nullopt, not an empty string.
TEST(UrlScheme, FollowsTheSchemeSyntax) {
  EXPECT_EQ(url_scheme("HTTPS://x"), "https");
  EXPECT_EQ(url_scheme("web+app.x-1:rest"), "web+app.x-1");
  EXPECT_EQ(url_scheme("1http://x"), std::nullopt);
  EXPECT_EQ(url_scheme(":x"), std::nullopt);
  EXPECT_EQ(url_scheme("no scheme"), std::nullopt);
  EXPECT_EQ(url_scheme("ht tp://x"), std::nullopt);
}

// The application's own sites may notify from their first page on; a pattern that names no one
// site (a file: address, a wildcard in the origin, not a whole origin, not an address: the
// engine aborted on a start page's "http://exa mple.com") grants nothing.
TEST(NotifyingFromTheStart, OnlyWholeOriginsOfOneSite) {
  const std::vector<std::string> own = {"http://127.0.0.1:8123/**",
                                        "https://app.example.com/**",
                                        "file:///opt/app/www/**",
                                        "https://*.example.com/**",
                                        "https://example.com/docs/*",
                                        "https://example.com",
                                        "/**",
                                        "http://exa mple.com/**",
                                        "http://a\x01b.example/**",
                                        "http://<a>.example/**",
                                        "no scheme/**",
                                        "http:///**",
                                        "http://[::1/**",
                                        "http://x:123456/**",
                                        "http://[::1]:8080/**",
                                        "http://localhost:9000/**"};
  EXPECT_EQ(origins_notifying_from_start(own),
            (std::vector<std::string>{"http://127.0.0.1:8123/", "https://app.example.com/",
                                      "http://[::1]:8080/", "http://localhost:9000/"}));
  EXPECT_TRUE(origins_notifying_from_start({}).empty());
}

// The comparison is exact, so "HTTP" is refused. A caller must pass a lower-case scheme, which is
// the form url_scheme() returns.
TEST(OpenableScheme, OnlyWebMailAndPhone) {
  for (const char* scheme : {"http", "https", "mailto", "tel"})
    EXPECT_TRUE(openable_scheme(scheme));
  for (const char* scheme : {"file", "ftp", "javascript", "data", "HTTP", ""})
    EXPECT_FALSE(openable_scheme(scheme)) << scheme;
}

}  // namespace
}  // namespace quillbox::shell
