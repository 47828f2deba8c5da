/*
 * Runs requests through handle_request with a FileCache over a temporary site on disk, and checks
 * that kept answers match the files, that a change on disk shows in the next answer, that linked
 * files are not kept and that the bounds hold. The fixture builds the folders and the Site before
 * each test; make_cache ties a cache to that Site, get sends one request through it, and body_of
 * reads the bytes from whichever source the Reply names. The first request for a file makes its
 * entry, so tests about later behaviour ask for the file beforehand.
 */
#include "server/file_cache.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace quillbox::server {
namespace {

namespace fs = std::filesystem;
using boost::beast::http::status;

// The Site is made with this port and the Host in each request names it; with a different port
// there the request would be refused before a file is looked up.
constexpr std::uint16_t site_port = 8080;

class FileCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    dir_ = fs::temp_directory_path() / ("quillbox-cache-" + std::to_string(seed()));
    root_ = dir_ / "site";
    fs::create_directories(root_ / "sub");
    // A sibling of the site folder, so "../outside" from a link in the root leaves the site but is
    // still removed with dir_. Its page has a text of its own, which would show in a body if such
    // a link were followed.
    fs::create_directories(dir_ / "outside");
    write(root_ / "page.html", "0123456789");
    write(root_ / "sub/page.html", "<p>sub</p>");
    write(root_ / "sub/index.html", "<h1>sub</h1>");
    write(dir_ / "outside/page.html", "SENTINEL");
    site_ = make_site(root_, site_port);
  }
  // remove_all deletes a link itself and not what it points to, so the links the tests make are no
  // danger to their targets.
  void TearDown() override { fs::remove_all(dir_); }

  // Truncates and rewrites the existing file rather than replacing it. The temporary stream is
  // closed at the end of the statement, so the bytes are in the file before the next request.
  static void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  // A cache for the site; a cache without notifications checks every file again at each lookup.
  std::unique_ptr<FileCache> make_cache(FileCache::Bounds bounds = {}) const {
    auto cache = FileCache::for_site(site_, bounds);
    // A null cache falls through and is returned, for the caller to assert on. bounds is a copy,
    // so changing recheck_after here does not reach the caller.
    if (cache && !cache->notified()) {
      bounds.recheck_after = {};
      cache = FileCache::for_site(site_, bounds);
    }
    return cache;
  }

  Reply get(FileCache* cache, std::string target) const {
    Request request;
    request.target = std::move(target);
    request.host = "localhost:8080";
    request.host_count = 1;
    Reply reply;
    handle_request(request, site_, cache, reply);
    return reply;
  }

  // The offset and length pick the answered part: for "bytes=2-4" of "0123456789" they are 2 and
  // 3, giving "234". send_body is not looked at.
  static std::string body_of(const Reply& reply) {
    if (reply.cached) {
      return reply.cached->body.substr(static_cast<std::size_t>(reply.offset),
                                       static_cast<std::size_t>(reply.length));
    }
    if (!reply.file) return std::string(reply.text);
    std::string out(reply.length, '\0');
    const auto n = read_at(reply.file, reply.offset, out.data(), out.size());
    // A negative result from read_at becomes an empty body; cast straight to size_t it would ask
    // for an enormous string.
    out.resize(static_cast<std::size_t>(std::max<std::ptrdiff_t>(n, 0)));
    return out;
  }

  fs::path dir_;
  fs::path root_;
  Site site_;
};

TEST_F(FileCacheTest, SecondAnswerComesFromMemoryWithTheSameFields) {
  auto cache = make_cache();
  ASSERT_TRUE(cache);
  const Reply first = get(cache.get(), "/page.html");
  const Reply second = get(cache.get(), "/page.html");
  ASSERT_TRUE(second.cached);
  EXPECT_FALSE(second.file);
  EXPECT_EQ(body_of(second), "0123456789");
  EXPECT_EQ(second.etag, first.etag);
  EXPECT_EQ(second.last_modified, first.last_modified);
  EXPECT_EQ(second.content_type, "text/html");
  // The kept head describes the whole file, with Content-Length 10, though the same entry also
  // answers ranges below.
  EXPECT_EQ(second.cached->head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
            "Content-Length: 10\r\nETag: " +
                first.etag + "\r\nLast-Modified: " + first.last_modified + "\r\n\r\n");

  // A folder's index is the same entry as its file; ranges and conditions still apply.
  EXPECT_EQ(body_of(get(cache.get(), "/sub/")), "<h1>sub</h1>");
  EXPECT_TRUE(get(cache.get(), "/sub/index.html").cached);
  // The two are page.html and sub/index.html: "/sub/" and "/sub/index.html" share one.
  EXPECT_EQ(cache->entries(), 2u);
  Request ranged;
  ranged.target = "/page.html";
  ranged.host = "localhost:8080";
  ranged.host_count = 1;
  ranged.range = "bytes=2-4";
  Reply answer;
  handle_request(ranged, site_, cache.get(), answer);
  EXPECT_EQ(answer.status, status::partial_content);
  EXPECT_EQ(body_of(answer), "234");
  // Without the range, the 304 can come only from the matching ETag.
  ranged.range.clear();
  ranged.if_none_match = first.etag;
  handle_request(ranged, site_, cache.get(), answer);
  EXPECT_EQ(answer.status, status::not_modified);
}

#ifndef _WIN32
// Every change to a kept file, or to a folder on its way, shows in the very next answer.
TEST_F(FileCacheTest, ChangesShowInTheNextAnswer) {
  // Each change gets the folders as arguments because SetUp picks new ones for every case. The
  // first case writes ten bytes over ten, so the size alone cannot give the change away.
  const struct {
    std::string_view name;
    std::string_view target;
    std::function<void(const fs::path& dir, const fs::path& root)> change;
    status code;
    std::string_view body;
  } cases[] = {
      {"written in place, same size", "/page.html",
       [](const fs::path&, const fs::path& root) { write(root / "page.html", "abcdefghij"); },
       status::ok, "abcdefghij"},
      {"replaced by a rename over it", "/page.html",
       [](const fs::path&, const fs::path& root) {
         write(root / "new.tmp", "fresh");
         fs::rename(root / "new.tmp", root / "page.html");
       },
       status::ok, "fresh"},
      {"removed", "/page.html",
       [](const fs::path&, const fs::path& root) { fs::remove(root / "page.html"); },
       status::not_found, ""},
      {"renamed away", "/page.html",
       [](const fs::path&, const fs::path& root) {
         fs::rename(root / "page.html", root / "moved.html");
       },
       status::not_found, ""},
      {"its folder renamed away", "/sub/page.html",
       [](const fs::path&, const fs::path& root) { fs::rename(root / "sub", root / "gone"); },
       status::not_found, ""},
      {"replaced by a link out of the site", "/page.html",
       [](const fs::path&, const fs::path& root) {
         fs::remove(root / "page.html");
         fs::create_symlink("../outside/page.html", root / "page.html");
       },
       status::not_found, ""},
      {"its folder replaced by a link out of the site", "/sub/page.html",
       [](const fs::path&, const fs::path& root) {
         // The page inside is not touched; only the name of its folder changes, and the new link
         // leads to another page.html.
         fs::rename(root / "sub", root / "gone");
         fs::create_directory_symlink("../outside", root / "sub");
       },
       status::not_found, ""},
      {"replaced by a folder", "/page.html",
       [](const fs::path&, const fs::path& root) {
         fs::remove(root / "page.html");
         fs::create_directory(root / "page.html");
       },
       status::moved_permanently, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown must come first: SetUp overwrites dir_, and the old folder would be left behind.
    // The last case's folder is removed by the fixture.
    TearDown();
    SetUp();
    auto cache = make_cache();
    ASSERT_TRUE(cache);
    ASSERT_EQ(get(cache.get(), std::string(c.target)).status, status::ok);
    // Unless the file was kept before the change, a fresh answer afterwards would prove nothing
    // about the cache.
    ASSERT_TRUE(get(cache.get(), std::string(c.target)).cached) << "not kept";
    c.change(dir_, root_);
    const Reply after = get(cache.get(), std::string(c.target));
    EXPECT_EQ(after.status, c.code);
    EXPECT_EQ(body_of(after), c.body);
  }
}

// The child's exit code tells what failed: 3 or 4 when the page was not kept, 2 when privileges
// could not be dropped, 1 for a wrong answer. The group is changed before the user, since after
// setuid the process may no longer do so.
TEST_F(FileCacheTest, FileMadeUnreadableIsForbiddenAtOnce) {
  // Root reads every file, so the answer after the change is asked for as an unprivileged user.
  EXPECT_EXIT(
      {
        auto cache = make_cache();
        if (!cache || !get(cache.get(), "/page.html").cached) std::_Exit(3);
        if (!get(cache.get(), "/page.html").cached) std::_Exit(4);
        fs::permissions(root_ / "page.html", fs::perms::none);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        const Reply reply = get(cache.get(), "/page.html");
        std::_Exit(reply.status == status::forbidden && !reply.cached ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A file reached through a link is answered as the handler always did, and never kept: only
// a path with no link on it is, so that no entry outlives a link that changed.
TEST_F(FileCacheTest, FilesReachedThroughLinksAreNotKept) {
  fs::create_directory_symlink("sub", root_ / "alias");
  fs::create_symlink("page.html", root_ / "same.html");
  fs::create_symlink("../outside/page.html", root_ / "out.html");
  auto cache = make_cache();
  ASSERT_TRUE(cache);
  for (const std::string target : {"/alias/page.html", "/alias/", "/same.html", "/out.html"}) {
    // The overload without a cache gives the answer to compare with.
    const Reply plain = handle_request(
        [&] {
          Request request;
          request.target = target;
          request.host = "localhost:8080";
          request.host_count = 1;
          return request;
        }(),
        site_);
    // Two rounds, because an entry wrongly made by the first would be used in the second.
    for (int round = 0; round < 2; ++round) {
      const Reply reply = get(cache.get(), target);
      EXPECT_EQ(reply.status, plain.status) << target;
      EXPECT_EQ(body_of(reply), body_of(plain)) << target;
      EXPECT_FALSE(reply.cached) << target;
    }
  }
  EXPECT_EQ(cache->entries(), 0u);

  // A root that is a link could be pointed elsewhere without a notice: no cache for it.
  fs::create_directory_symlink(root_, dir_ / "linked");
  EXPECT_FALSE(FileCache::for_site(make_site(dir_ / "linked", site_port)));
}

// The cache holds no descriptors and stays within its bounds of entries and bytes; the least
// recently used entry goes first.
TEST_F(FileCacheTest, StaysWithinItsBounds) {
  const std::string text(100, 'x');
  for (int i = 0; i < 40; ++i) write(root_ / ("f" + std::to_string(i) + ".txt"), text);
  // 3000 bytes fit the 4096 of the whole cache but not the 2048 for one file, so only file_size
  // can keep it out.
  write(root_ / "large.bin", std::string(3000, 'y'));
  FileCache::Bounds bounds;
  bounds.entries = 8;
  bounds.bytes = 4 * 1024;
  bounds.file_size = 2048;
  auto cache = FileCache::for_site(site_, bounds);
  ASSERT_TRUE(cache);
  // The iterator's own descriptor is in both counts and cancels out.
  const auto open_descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = open_descriptors();
  for (int round = 0; round < 2; ++round) {
    // Forty files against eight entries force evictions in both rounds.
    for (int i = 0; i < 40; ++i) {
      const Reply reply = get(cache.get(), "/f" + std::to_string(i) + ".txt");
      ASSERT_EQ(body_of(reply), text) << i;
      ASSERT_TRUE(reply.cached) << i;
      EXPECT_LE(cache->entries(), bounds.entries);
      EXPECT_LE(cache->bytes(), bounds.bytes);
    }
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_GT(cache->entries(), 1u);

  // The most recent entries stay; a lookup makes an entry recent again.
  const std::size_t kept = cache->entries();
  EXPECT_TRUE(cache->find(root_ / "f39.txt"));
  EXPECT_FALSE(cache->find(root_ / ("f" + std::to_string(39 - kept) + ".txt")));
  ASSERT_TRUE(cache->find(root_ / ("f" + std::to_string(40 - kept) + ".txt")));
  get(cache.get(), "/f0.txt");
  EXPECT_TRUE(cache->find(root_ / ("f" + std::to_string(40 - kept) + ".txt")));
  EXPECT_FALSE(cache->find(root_ / ("f" + std::to_string(41 - kept) + ".txt")));

  // A file over the size bound is answered from itself.
  const Reply large = get(cache.get(), "/large.bin");
  EXPECT_FALSE(large.cached);
  EXPECT_EQ(body_of(large), std::string(3000, 'y'));
}
#endif

}  // namespace
}  // namespace quillbox::server
