// The directory service's answer to one request: a function of the request and the site, with
// no socket in it.
#pragma once

#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include "server/file.hpp"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quillbox::server {

class FileCache;
struct ServedFile;

// The parts of a request the service looks at. An absent header is the empty text; repeated
// headers are joined with ", ".
struct Request {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string target;
  unsigned version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::string host;         // the Host header
  unsigned host_count = 0;  // how many Host headers came
  std::string if_none_match;
  std::string if_modified_since;
  std::string range;
  std::string if_range;

  void clear() noexcept;
};

struct Reply {
  boost::beast::http::status status = boost::beast::http::status::ok;
  std::string_view content_type;  // no Content-Type header when empty
  std::string_view text;          // a fixed body, when `file` is not open
  FileHandle file;                // the file answered for (2xx, 304, 416); the body comes from it
  std::shared_ptr<const ServedFile> cached;  // or the file as the cache keeps it, body and all
  std::uint64_t offset = 0;       // first byte of the file to send
  std::uint64_t length = 0;       // bytes of body (text or file)
  bool send_body = true;          // false for HEAD, 304 and 416: headers only
  bool content_length = true;     // false for 304
  std::string etag;               // each empty one is not sent
  std::string last_modified;
  std::string content_range;
  std::string_view allow;
  std::string location;

  // Back to a fresh reply, keeping the memory of its texts for the next one.
  void clear() noexcept;
};

// The site that a service answers for.
struct Site {
  std::filesystem::path root;       // the folder whose files are served
  std::filesystem::path real_root;  // `root` with every link resolved; empty: resolved per request
  std::uint16_t port = 0;           // the port the service listens on, which requests must name
};

// A site for `root`, its real path resolved now when the folder exists.
Site make_site(std::filesystem::path root, std::uint16_t port);

// Whether `host`, a Host header or the authority of an absolute target, names this server as
// its own pages do: 127.0.0.1, localhost or [::1] (in any case) with `port`. The port may be
// left out only when it is 80, which browsers do not write.
bool is_own_host(std::string_view host, std::uint16_t port) noexcept;

// The answer of the directory service to `request` for the files of `site`:
// - 400 for an HTTP/1.1 request without exactly one Host header (HTTP/1.0 may leave it out);
//   421 when the host asked for is not is_own_host;
// - 405 for methods other than GET and HEAD;
// - 404 for a path that resolve_request_path refuses, or whose file or folder, once every
//   link is followed, lies outside the real path of the root;
// - 301 to the same path with "/" added (query kept) for a folder named without it; a folder
//   named with it serves its index.html.
Reply handle_request(const Request& request, const Site& site);

// The same answer into `reply` (cleared first; its texts' memory is used again), with files
// that `cache` holds taken from it and small files put into it. No cache: as above.
void handle_request(const Request& request, const Site& site, FileCache* cache, Reply& reply);

// Appends the status line and header fields of `reply` as they go out in answer to a request of
// HTTP `version` (10 or 11) on a connection that is kept open or not, with the empty line that
// ends them.
void append_head(std::string& to, const Reply& reply, int version, bool keep_alive);

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string http_date(std::time_t time);
// The reverse of http_date; -1 when the text is not such a date.
std::time_t parse_http_date(std::string_view text) noexcept;

}  // namespace quillbox::server
