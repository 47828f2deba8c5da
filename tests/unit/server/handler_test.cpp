/*
 * Calls handle_request without a socket: a test fills in a Request, names a root folder and reads
 * status, header fields and body from the Reply. own_request makes a GET that passes the host
 * check, answer runs it on a new Site, and body_of fetches the bytes from the open file or the
 * fixed text. The expected answers fix an order of checks: the host comes before the method, and
 * the method before the path. The host comparison and the HTTP date functions are also tested
 * directly.
 */
#include "server/handler.hpp"

#include <gtest/gtest.h>

#include "core/platform.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <random>
#include <vector>

namespace quillbox::server {
namespace {

namespace fs = std::filesystem;
using boost::beast::http::status;
using boost::beast::http::verb;

// The port the handler's site listens on in these tests.
constexpr std::uint16_t site_port = 8080;

// A GET request as the window sends it.
Request own_request(std::string target = "/") {
  Request request;
  request.target = std::move(target);
  // Both fields are needed: the name must match the site's port, and the count is how the handler
  // tells a missing or repeated Host.
  request.host = "localhost:8080";
  request.host_count = 1;
  return request;
}

// Makes a new Site on every call, so nothing is carried over between requests. A test that needs
// one Site across a change on disk calls make_site itself.
Reply answer(const Request& request, const fs::path& root) {
  return handle_request(request, make_site(root, site_port));
}

// Without an open file the body is the fixed text, which may be empty. send_body is not
// considered, so a HEAD reply has to be checked through its fields.
std::string body_of(const Reply& reply) {
  if (!reply.file) return std::string(reply.text);
  std::string out(reply.length, '\0');
  const auto n = read_at(reply.file, reply.offset, out.data(), out.size());
  // The string was filled with zeros up front; cutting it to what was read makes a short read fail
  // the comparison, and a failed one gives an empty body.
  out.resize(static_cast<std::size_t>(std::max<std::ptrdiff_t>(n, 0)));
  return out;
}

// Each test gets its own folder with the site in it and config.json beside it. An answer
// containing that file's text would mean a request got out of the root.
class HandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    dir_ = fs::temp_directory_path() / ("quillbox-handler-" + std::to_string(seed()));
    root_ = dir_ / "site";
    fs::create_directories(root_ / "sub");
    // A folder without an index.html: it exists, but there is nothing to serve for it.
    fs::create_directories(root_ / "empty");
    write(root_ / "index.html", "<h1>home</h1>");
    write(root_ / "sub/index.html", "<h1>sub</h1>");
    // Each digit equals its own offset, so the expected body of a range can be read off its
    // numbers.
    write(root_ / "digits.txt", "0123456789");
    write(root_ / "app.js", "let a = 1;");
    write(dir_ / "config.json", "SENTINEL");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  Reply get(std::string target, verb method = verb::get) {
    Request request = own_request(std::move(target));
    request.method = method;
    return answer(request, root_);
  }

  fs::path dir_;
  fs::path root_;
};

TEST_F(HandlerTest, ServesFilesAndDirectoryIndexes) {
  // A query plays no part in finding the file: "/app.js?v=2" serves app.js.
  const struct {
    std::string_view target;
    std::string_view body;
    std::string_view type;
  } cases[] = {
      {"/", "<h1>home</h1>", "text/html"},
      {"/index.html", "<h1>home</h1>", "text/html"},
      {"/sub/", "<h1>sub</h1>", "text/html"},
      {"/sub/index.html", "<h1>sub</h1>", "text/html"},
      {"/app.js?v=2", "let a = 1;", "text/javascript"},
      {"/digits.txt", "0123456789", "text/plain"},
  };
  for (const auto& c : cases) {
    const Reply reply = get(std::string(c.target));
    EXPECT_EQ(reply.status, status::ok) << c.target;
    EXPECT_EQ(reply.content_type, c.type) << c.target;
    EXPECT_EQ(body_of(reply), c.body) << c.target;
    EXPECT_TRUE(reply.send_body);
    EXPECT_FALSE(reply.etag.empty());
    // Content-Range belongs to partial and unsatisfiable answers; a whole file has none.
    EXPECT_TRUE(reply.content_range.empty());
  }
}

TEST_F(HandlerTest, ErrorAnswers) {
  struct Case {
    std::string_view target;
    verb method;
    status code;
    std::string_view body;
  };
  // PUT on "/missing" gives 405 and not 404, because the method is judged before the path is
  // looked up. The backslash in "/a%5Cb" is simply not found.
  std::vector<Case> cases = {
      {"/missing.html", verb::get, status::not_found, ""},
      {"/empty/", verb::get, status::not_found, ""},
      {"/../config.json", verb::get, status::not_found, ""},
      {"/a%5Cb", verb::get, status::not_found, ""},
      {"/index.html", verb::post, status::method_not_allowed, "HTTP method not allowed"},
      {"/missing", verb::put, status::method_not_allowed, "HTTP method not allowed"},
      {"/index.html", verb::delete_, status::method_not_allowed, "HTTP method not allowed"},
      {"/index.html", verb::unknown, status::method_not_allowed, "HTTP method not allowed"},
      {"/index.html", verb::options, status::method_not_allowed, "HTTP method not allowed"},
  };
  // The table holds only a view of the target, so the string must have a name and outlive the
  // loop. At 300 characters it is longer than common file systems allow for a name, and that error
  // must read as not found too.
  const std::string long_name = "/" + std::string(300, 'n');
  cases.push_back({long_name, verb::get, status::not_found, ""});
#ifndef _WIN32
  // A link to itself can never be resolved. That is an error other than a missing file, so it
  // answers 500.
  fs::create_symlink("loop", root_ / "loop");
  // A plain blocking open of a pipe for reading waits for a writer, and none ever comes here. The
  // 404 has to arrive without such a wait.
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0644), 0);
  cases.push_back({"/fifo", verb::get, status::not_found, ""});
  cases.push_back({"/loop", verb::get, status::internal_server_error, "file open error"});
#endif
  for (const auto& c : cases) {
    const Reply reply = get(std::string(c.target), c.method);
    EXPECT_EQ(reply.status, c.code) << c.target;
    EXPECT_EQ(body_of(reply), c.body) << c.target;
    // The content type goes with the text: an error with an empty body names none.
    EXPECT_EQ(reply.content_type, c.body.empty() ? "" : "text/plain; charset=utf-8") << c.target;
    EXPECT_FALSE(reply.file);
    EXPECT_TRUE(reply.etag.empty());
  }
}

#ifdef _WIN32
// Windows denies a file that another process holds without sharing.
TEST_F(HandlerTest, FileHeldWithoutSharingIsForbidden) {
  write(root_ / "secret.html", "x");
  // A share mode of 0 makes every other open of the file fail while this handle lives, even within
  // the same process.
  const HANDLE held = CreateFileW((root_ / "secret.html").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Reply reply = get("/secret.html");
  // Closed before the checks, so that the file can be deleted in TearDown whatever they find.
  CloseHandle(held);
  EXPECT_EQ(reply.status, status::forbidden);
  EXPECT_EQ(reply.text, "file perimission error");
  EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
}
#else
TEST_F(HandlerTest, UnreadableFileIsForbidden) {
  write(root_ / "secret.html", "x");
  fs::permissions(root_ / "secret.html", fs::perms::none);
  // Lets the unprivileged child pass through dir_, so that the 403 comes from the file's own
  // permissions and not from the folder above.
  fs::permissions(dir_, fs::perms::all);
  // Root reads every file, so the check runs as an unprivileged user in a child process.
  // Behind a link, an unreadable file outside the site is as missing as any other there.
  write(dir_ / "outside.html", "x");
  // A 403 for this file would tell the client that something exists outside the site; the link to
  // it must give 404.
  fs::permissions(dir_ / "outside.html", fs::perms::none);
  fs::create_symlink("../outside.html", root_ / "outside.html");
  // Exit code 2 means the privileges could not be dropped, 1 that one of the two answers was
  // wrong. The group goes before the user, because after setuid the process may not be allowed to
  // change it.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        const Reply reply = get("/secret.html");
        const bool ok = reply.status == status::forbidden &&
                        reply.text == "file perimission error" &&
                        reply.content_type == "text/plain; charset=utf-8";
        const bool hidden = get("/outside.html").status == status::not_found;
        std::_Exit(ok && hidden ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
#endif

TEST_F(HandlerTest, HeadHasHeadersWithoutBody) {
  const Reply reply = get("/digits.txt", verb::head);
  EXPECT_EQ(reply.status, status::ok);
  EXPECT_EQ(reply.length, 10u);
  // The length of the whole file is still announced; send_body alone keeps the bytes back.
  EXPECT_TRUE(reply.content_length);
  EXPECT_FALSE(reply.send_body);
  EXPECT_EQ(reply.content_type, "text/plain");
}

TEST_F(HandlerTest, SingleByteRanges) {
  // An end past the file is cut to the last byte: "5-100" becomes 5-9, and a suffix of 20 takes
  // all ten bytes, still as a 206. A start at 10 or a suffix of 0 selects nothing and gives 416
  // with the size alone. Several ranges, a reversed or malformed one and a foreign unit are
  // ignored, so the whole file comes with 200.
  const struct {
    std::string_view range;
    status code;
    std::string_view body;
    std::string_view content_range;
  } cases[] = {
      {"bytes=0-3", status::partial_content, "0123", "bytes 0-3/10"},
      {"bytes=7-", status::partial_content, "789", "bytes 7-9/10"},
      {"bytes=-2", status::partial_content, "89", "bytes 8-9/10"},
      {"bytes=-20", status::partial_content, "0123456789", "bytes 0-9/10"},
      {"bytes=5-100", status::partial_content, "56789", "bytes 5-9/10"},
      {"bytes=9-9", status::partial_content, "9", "bytes 9-9/10"},
      {"bytes=10-", status::range_not_satisfiable, "", "bytes */10"},
      {"bytes=-0", status::range_not_satisfiable, "", "bytes */10"},
      {"bytes=0-1,4-5", status::ok, "0123456789", ""},
      {"bytes=5-2", status::ok, "0123456789", ""},
      {"bytes=x-2", status::ok, "0123456789", ""},
      {"items=0-1", status::ok, "0123456789", ""},
      {"bytes=-", status::ok, "0123456789", ""},
  };
  for (const auto& c : cases) {
    Request request = own_request("/digits.txt");
    request.range = c.range;
    const Reply reply = answer(request, root_);
    EXPECT_EQ(reply.status, c.code) << c.range;
    EXPECT_EQ(body_of(reply), c.body) << c.range;
    EXPECT_EQ(reply.content_range, c.content_range) << c.range;
  }
}

TEST_F(HandlerTest, RangeFollowsIfRangeAndIsIgnoredForHead) {
  Request request = own_request("/digits.txt");
  const Reply plain = answer(request, root_);
  request.range = "bytes=0-0";
  // The range counts only while the validator, an ETag or a date, still matches the file. With any
  // other value the client's copy is out of date, and it gets the whole file instead of a piece
  // that would not fit.
  for (const auto& [if_range, code] : {std::pair{plain.etag, status::partial_content},
                                       std::pair{plain.last_modified, status::partial_content},
                                       std::pair{std::string("\"other\""), status::ok}}) {
    request.if_range = if_range;
    EXPECT_EQ(answer(request, root_).status, code) << if_range;
  }
  // With If-Range gone the range would apply to a GET, so the 200 below is due to HEAD alone.
  request.if_range.clear();
  request.method = verb::head;
  EXPECT_EQ(answer(request, root_).status, status::ok);
}

TEST_F(HandlerTest, ConditionalRequests) {
  Request request = own_request("/digits.txt");
  const Reply plain = answer(request, root_);
  // The expected date is worked out from the file itself. It is rounded down to whole seconds
  // because an HTTP date has no fractions, and converted because the file clock may count from
  // another epoch.
  const auto modified = std::chrono::floor<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(fs::last_write_time(root_ / "digits.txt")));
  ASSERT_EQ(plain.last_modified,
            http_date(static_cast<std::time_t>(modified.time_since_epoch().count())));
  // If-None-Match decides alone when present: a different ETag gives 200 even beside a date that
  // matches. Its comparison ignores the weak prefix "W/", takes a list and accepts "*". Without
  // it, a date at or after the file's gives 304, an earlier one 200, and one that cannot be parsed
  // is ignored.
  const struct {
    std::string none_match;
    std::string modified_since;
    status code;
  } cases[] = {
      {plain.etag, "", status::not_modified},
      {"W/" + plain.etag, "", status::not_modified},
      {"\"a\", " + plain.etag, "", status::not_modified},
      {"*", "", status::not_modified},
      {"\"other\"", "", status::ok},
      {"\"other\"", plain.last_modified, status::ok},
      {"", plain.last_modified, status::not_modified},
      {"", "Fri, 31 Dec 2100 00:00:00 GMT", status::not_modified},
      {"", "Thu, 01 Jan 1970 00:00:00 GMT", status::ok},
      {"", "yesterday", status::ok},
  };
  for (const auto& c : cases) {
    // Both fields are set for every row, even to empty, so that none keeps a value from the row
    // before.
    request.if_none_match = c.none_match;
    request.if_modified_since = c.modified_since;
    const Reply reply = answer(request, root_);
    EXPECT_EQ(reply.status, c.code) << c.none_match << " / " << c.modified_since;
    if (c.code == status::not_modified) {
      EXPECT_FALSE(reply.send_body);
      // A 304 carries no Content-Length but keeps the ETag, with which the client can ask again.
      EXPECT_FALSE(reply.content_length);
      EXPECT_EQ(reply.etag, plain.etag);
    }
  }
}

TEST_F(HandlerTest, EtagChangesWithContent) {
  const std::string before = get("/digits.txt").etag;
  // Eleven bytes in place of ten, so the two versions differ in size even if both writes get the
  // same timestamp.
  write(root_ / "digits.txt", "01234567890");
  EXPECT_NE(get("/digits.txt").etag, before);
}

// The site folder and its files named outside ASCII, and the names that Windows would read as
// something else: a device, or a file whose trailing dots and blanks it strips.
TEST_F(HandlerTest, NamesAreTakenAsWrittenOnEveryPlatform) {
  const fs::path root = dir_ / quillbox::path_from_utf8("站点/ünï");
  fs::create_directories(root);
  write(root / quillbox::path_from_utf8("页.html"), "page");
  write(root / "index.html", "index");
  // One level above the root, where a climb out of it would find this file.
  write(root.parent_path() / "outside.html", "outside");
  // The last two targets use fullwidth dots and a fullwidth backslash, written as percent-encoded
  // UTF-8. If they were folded to ASCII they would become ".." and a separator and reach
  // outside.html; taken as written, they name nothing. The device names are not files here either,
  // so they give 404 on every platform.
  const struct {
    std::string_view target;
    status code;
    std::string_view body;
  } cases[] = {
      {"/%E9%A1%B5.html", status::ok, "page"},
      {"/", status::ok, "index"},
      {"/index.html.", status::not_found, ""},
      {"/index.html%20", status::not_found, ""},
      {"/index.html.%20.", status::not_found, ""},
      {"/index.html::$DATA", status::not_found, ""},
      {"/index.html:stream", status::not_found, ""},
      {"/CON", status::not_found, ""},
      {"/nul.html", status::not_found, ""},
      {"/com1.txt", status::not_found, ""},
      {"/LPT1", status::not_found, ""},
      {"/%EF%BC%8E%EF%BC%8E%EF%BC%BCoutside.html", status::not_found, ""},
      {"/%EF%BC%8E%EF%BC%8E/outside.html", status::not_found, ""},
  };
  for (const auto& c : cases) {
    const Reply reply = answer(own_request(std::string(c.target)), root);
    EXPECT_EQ(reply.status, c.code) << c.target;
    EXPECT_EQ(body_of(reply), c.body) << c.target;
  }
}

TEST(OwnHost, NamesThisServerOnly) {
  const struct {
    std::string_view host;
    std::uint16_t port;
    bool own;
  } cases[] = {
      {"localhost:8080", 8080, true},
      {"127.0.0.1:8080", 8080, true},
      {"[::1]:8080", 8080, true},
      {"LOCALHOST:8080", 8080, true},
      {"LocalHost:65535", 65535, true},
      {"localhost:1", 1, true},
      {"localhost", 80, true},
      {"[::1]", 80, true},
      {"127.0.0.1", 80, true},
      {"localhost:80", 80, true},
      {"localhost", 8080, false},
      {"localhost:", 80, false},
      {"localhost:8081", 8080, false},
      {"localhost:08080", 8080, false},
      {"localhost:+8080", 8080, false},
      {"localhost:8080 ", 8080, false},
      {"localhost:88080", 8080, false},
      {"localhost.:8080", 8080, false},
      {"localhost.example:8080", 8080, false},
      {"sub.localhost:8080", 8080, false},
      {"127.0.0.2:8080", 8080, false},
      {"127.1:8080", 8080, false},
      {"0.0.0.0:8080", 8080, false},
      {"[::ffff:127.0.0.1]:8080", 8080, false},
      {"[::1:8080", 8080, false},
      {"::1:8080", 8080, false},
      {"user@localhost:8080", 8080, false},
      {"rebound.example:8080", 8080, false},
      {"", 80, false},
      {":8080", 8080, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_own_host(c.host, c.port), c.own) << c.host << " on " << c.port;
  }
}

TEST_F(HandlerTest, HostComesFirst) {
  // HTTP/1.1 needs exactly one Host; HTTP/1.0 may leave it out, but two are refused in either
  // version, even when equal. A full URL as the target overrides the header, for better or worse:
  // its own host decides. The POST and the "/../" rows would give 405 and 404 if the host were not
  // judged first.
  const struct {
    unsigned version;
    std::vector<std::string> hosts;
    std::string target;
    verb method;
    status code;
  } cases[] = {
      {11, {"localhost:8080"}, "/app.js", verb::get, status::ok},
      {11, {}, "/app.js", verb::get, status::bad_request},
      {11, {"localhost:8080", "localhost:8080"}, "/app.js", verb::get, status::bad_request},
      {10, {}, "/app.js", verb::get, status::ok},
      {10, {"localhost:8080", "localhost:8080"}, "/app.js", verb::get, status::bad_request},
      {10, {"rebound.example"}, "/app.js", verb::get, status::misdirected_request},
      {11, {"rebound.example:8080"}, "/app.js", verb::get, status::misdirected_request},
      {11, {"rebound.example:8080"}, "/index.html", verb::post, status::misdirected_request},
      {11, {"rebound.example:8080"}, "/../config.json", verb::get, status::misdirected_request},
      {11, {"rebound.example:8080"}, "http://localhost:8080/app.js", verb::get, status::ok},
      {11,
       {"localhost:8080"},
       "http://rebound.example:8080/app.js",
       verb::get,
       status::misdirected_request},
      {11, {"localhost:8080"}, "http://localhost:8080", verb::get, status::ok},
      {10, {}, "http://rebound.example/app.js", verb::get, status::misdirected_request},
  };
  for (const auto& c : cases) {
    // Not made with own_request, which would already count one Host.
    Request request;
    request.version = c.version;
    request.method = c.method;
    request.target = c.target;
    for (const auto& host : c.hosts) {
      // Only the last name survives in host, so a repeated header can be seen by the count alone.
      request.host = host;
      ++request.host_count;
    }
    const Reply reply = answer(request, root_);
    EXPECT_EQ(reply.status, c.code)
        << c.target << " HTTP/" << c.version / 10 << "." << c.version % 10;
    if (c.code != status::ok) {
      EXPECT_FALSE(reply.file);
      EXPECT_FALSE(reply.text.empty());
    }
  }
}

TEST_F(HandlerTest, FolderNamedWithoutSlashIsRedirected) {
  // For "/sub?a=%2F&b#frag" the slash goes between path and query, the query keeps its escapes and
  // the fragment is dropped. "/%73ub" is decoded to find the folder but sent back as it was
  // written. "/empty" is redirected too, although "/empty/" then gives 404.
  const struct {
    std::string_view target;
    std::string_view location;
  } cases[] = {
      // The path as it came, "/" added, the query kept.
      {"/sub", "/sub/"},
      {"/sub?", "/sub/?"},
      {"/sub?a=%2F&b#frag", "/sub/?a=%2F&b"},
      {"/%73ub", "/%73ub/"},
      {"/empty", "/empty/"},
      {"/./sub", "/./sub/"},
      {"http://localhost:8080/sub?q", "/sub/?q"},
      // Never "//sub/", which a browser reads as the host "sub".
      {"//sub", "/sub/"},
      {"///sub", "/sub/"},
      // Bytes the HTTP parser would refuse still make a clean header.
      {"/sub?a\r\nSet-Cookie: x", "/sub/?a%0D%0ASet-Cookie:%20x"},
      {"/sub?\xff", "/sub/?%FF"},
  };
  for (const auto& c : cases) {
    // HEAD must get the same redirect as GET.
    for (verb method : {verb::get, verb::head}) {
      const Reply reply = get(std::string(c.target), method);
      EXPECT_EQ(reply.status, status::moved_permanently) << c.target;
      EXPECT_EQ(reply.location, c.location) << c.target;
      EXPECT_EQ(reply.length, 0u);
      EXPECT_FALSE(reply.file);
    }
  }
  // A target with no path at all means the root, which is served directly and not redirected.
  for (std::string_view root : {"/", "http://localhost:8080", "?x", ""}) {
    const Reply reply = get(std::string(root));
    EXPECT_EQ(reply.status, status::ok) << root;
    EXPECT_EQ(body_of(reply), "<h1>home</h1>") << root;
  }
  EXPECT_EQ(get("/sub/").location, "");
}

#ifndef _WIN32
TEST_F(HandlerTest, LinksAreFollowedOnlyWhileTheyStayInside) {
  // Points to dir_, the parent of the site, so paths through it leave the root and may come back
  // in.
  fs::create_directory_symlink("..", root_ / "up");
  fs::create_symlink("../config.json", root_ / "config.json");
  fs::create_symlink(dir_ / "config.json", root_ / "absolute.json");
  fs::create_directory_symlink("sub", root_ / "alias");
  fs::create_symlink("digits.txt", root_ / "numbers.txt");
  fs::create_directories(root_ / "hollow");
  // Seen from hollow, two steps up is dir_. The request names only the folder, so this checks that
  // the index found for it is held to the same rule.
  fs::create_symlink("../../config.json", root_ / "hollow/index.html");
  // What counts is where a path ends, not the way it takes: "/up/site/digits.txt" goes out and
  // back in and is served. "/up" gives 404 and not a redirect, which would reveal a folder
  // outside.
  const struct {
    std::string_view target;
    status code;
    std::string_view body;
  } cases[] = {
      {"/config.json", status::not_found, ""},
      {"/absolute.json", status::not_found, ""},
      {"/up/config.json", status::not_found, ""},
      {"/up/", status::not_found, ""},
      {"/up", status::not_found, ""},
      {"/hollow/", status::not_found, ""},
      {"/up/site/digits.txt", status::ok, "0123456789"},
      {"/alias/", status::ok, "<h1>sub</h1>"},
      {"/alias/index.html", status::ok, "<h1>sub</h1>"},
      {"/numbers.txt", status::ok, "0123456789"},
  };
  for (const auto& c : cases) {
    const Reply reply = get(std::string(c.target));
    EXPECT_EQ(reply.status, c.code) << c.target;
    EXPECT_EQ(body_of(reply), c.body) << c.target;
  }
}

// The root's real path is what files are measured against: a root reached through a link
// serves, and a root made after the site was keeps the rule.
TEST_F(HandlerTest, RootMayBeALinkAndMayAppearLater) {
  // If files were compared with the link's own path, each of them would seem to lie outside the
  // root.
  fs::create_directory_symlink(root_, dir_ / "linked-root");
  EXPECT_EQ(body_of(answer(own_request("/digits.txt"), dir_ / "linked-root")), "0123456789");

  const fs::path later = dir_ / "later";
  // The folder does not exist yet, and the same Site must serve it once it does, without being
  // made again.
  const Site site = make_site(later, site_port);
  EXPECT_EQ(handle_request(own_request("/a.txt"), site).status, status::not_found);
  fs::create_directories(later);
  write(later / "a.txt", "late");
  fs::create_symlink("../config.json", later / "out.json");
  EXPECT_EQ(body_of(handle_request(own_request("/a.txt"), site)), "late");
  // The link's target exists, so this 404 comes from the rule about leaving the root and not from
  // a missing file.
  EXPECT_EQ(handle_request(own_request("/out.json"), site).status, status::not_found);
}
#endif

TEST_F(HandlerTest, MissingRootAnswers404) {
  // The Site is made after the removal, so both making it and answering from it must cope with a
  // missing folder.
  fs::remove_all(root_);
  EXPECT_EQ(get("/").status, status::not_found);
}

TEST(HttpDate, FormatsAndParsesImfFixdate) {
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // There and back again for the epoch itself, a leap day (29 February 2000) and the last second
  // of 2099, which does not fit a signed 32-bit count.
  for (std::time_t t : {std::time_t{0}, std::time_t{951782400}, std::time_t{4102444799}}) {
    EXPECT_EQ(parse_http_date(http_date(t)), t);
  }
  // Refused are the two older date forms, a misspelt month, an hour of 25 and a zone other than
  // GMT. The result for all of them is -1, so a caller has to test for it before using the value
  // as a time.
  for (std::string_view bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                               "Sun, 06 Nox 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
                               "Sun, 06 Nov 1994 08:49:37 UTC"}) {
    EXPECT_EQ(parse_http_date(bad), -1) << bad;
  }
}

}  // namespace
}  // namespace quillbox::server
