// The directory service's answer to one request: a pure function of the request and the
// site root, with no socket in it.
#pragma once

#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include "server/file.hpp"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillbox::server {

// The parts of a request the service looks at. An absent header is the empty text; repeated
// headers are joined with ", ".
struct Request {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string target;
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
  std::uint64_t offset = 0;       // first byte of the file to send
  std::uint64_t length = 0;       // bytes of body (text or file)
  bool send_body = true;          // false for HEAD, 304 and 416: headers only
  bool content_length = true;     // false for 304
  std::string etag;               // each empty one is not sent
  std::string last_modified;
  std::string content_range;
  std::string_view allow;
};

// The answer of the directory service to `request` for files under `root`.
Reply handle_request(const Request& request, const std::filesystem::path& root);

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string http_date(std::time_t time);
// The reverse of http_date; -1 when the text is not such a date.
std::time_t parse_http_date(std::string_view text) noexcept;

}  // namespace quillbox::server
