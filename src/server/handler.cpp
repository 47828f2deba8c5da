#include "server/handler.hpp"

#include "server/media_type.hpp"
#include "server/request_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>

namespace quillbox::server {
namespace http = boost::beast::http;

namespace {

constexpr std::string_view plain_text = "text/plain; charset=utf-8";

Reply text_reply(http::status status, std::string_view body) {
  Reply reply;
  reply.status = status;
  reply.text = body;
  reply.length = body.size();
  if (!body.empty()) reply.content_type = plain_text;
  return reply;
}

enum class OpenError { none, missing, denied, other };

OpenError classify(int error) noexcept {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return OpenError::missing;
    case EACCES:
    case EPERM:
      return OpenError::denied;
    default:
      return OpenError::other;
  }
}

// Opens a regular file for reading; a directory is replaced by its "index.html".
// Anything that is not a regular file in the end counts as missing.
OpenError open_file(std::filesystem::path& path, FileHandle& file, struct stat& info) {
  constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileHandle handle(::open(path.c_str(), flags));
    if (!handle) return classify(errno);
    if (::fstat(handle.get(), &info) != 0) return OpenError::other;
    if (S_ISREG(info.st_mode)) {
      file = std::move(handle);
      return OpenError::none;
    }
    if (!S_ISDIR(info.st_mode) || attempt == 1) return OpenError::missing;
    path /= "index.html";
  }
  return OpenError::missing;
}

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view opaque_tag(std::string_view tag) noexcept {
  tag = trim(tag);
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

// Weak comparison of If-None-Match against our tag.
bool none_match_hits(std::string_view header, std::string_view etag) noexcept {
  if (trim(header) == "*") return true;
  const std::string_view ours = opaque_tag(etag);
  while (!header.empty()) {
    const auto comma = header.find(',');
    if (opaque_tag(header.substr(0, comma)) == ours) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<std::uint64_t> parse_number(std::string_view text) noexcept {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

enum class RangeKind { whole, part, unsatisfiable };

// One "bytes=" range. A header that is malformed or asks for several ranges is ignored.
RangeKind parse_range(std::string_view header, std::uint64_t size, ByteRange& out) noexcept {
  header = trim(header);
  if (!header.starts_with("bytes=")) return RangeKind::whole;
  const std::string_view spec = trim(header.substr(6));
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) {
    return RangeKind::whole;
  }
  const std::string_view first_text = trim(spec.substr(0, dash));
  const std::string_view last_text = trim(spec.substr(dash + 1));
  if (first_text.empty()) {
    const auto suffix = parse_number(last_text);
    if (!suffix) return RangeKind::whole;
    if (*suffix == 0 || size == 0) return RangeKind::unsatisfiable;
    out.first = *suffix >= size ? 0 : size - *suffix;
    out.last = size - 1;
    return RangeKind::part;
  }
  const auto first = parse_number(first_text);
  if (!first) return RangeKind::whole;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto parsed = parse_number(last_text);
    if (!parsed || *parsed < *first) return RangeKind::whole;
    last = std::min(last, *parsed);
  }
  if (*first >= size) return RangeKind::unsatisfiable;
  out.first = *first;
  out.last = last;
  return RangeKind::part;
}

}  // namespace

void Request::clear() noexcept {
  method = http::verb::get;
  target.clear();
  if_none_match.clear();
  if_modified_since.clear();
  range.clear();
  if_range.clear();
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::string http_date(std::time_t time) {
  static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm parts {};
  ::gmtime_r(&time, &parts);
  std::array<char, 40> text{};
  const int n = std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                              days[static_cast<std::size_t>(parts.tm_wday % 7)], parts.tm_mday,
                              months[static_cast<std::size_t>(parts.tm_mon % 12)],
                              parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return std::string(text.data(), static_cast<std::size_t>(std::max(n, 0)));
}

std::time_t parse_http_date(std::string_view text) noexcept {
  static constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // IMF-fixdate only: "Sun, 06 Nov 1994 08:49:37 GMT".
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") return -1;
  auto number = [&](std::size_t at, std::size_t width) -> int {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto month = months.find(text.substr(8, 3));
  if (month == std::string_view::npos || month % 3 != 0 || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':') {
    return -1;
  }
  struct tm parts {};
  parts.tm_mday = number(5, 2);
  parts.tm_mon = static_cast<int>(month / 3);
  parts.tm_year = number(12, 4) - 1900;
  parts.tm_hour = number(17, 2);
  parts.tm_min = number(20, 2);
  parts.tm_sec = number(23, 2);
  if (parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_year < 0 || parts.tm_hour < 0 ||
      parts.tm_hour > 23 || parts.tm_min < 0 || parts.tm_min > 59 || parts.tm_sec < 0 ||
      parts.tm_sec > 60) {
    return -1;
  }
  return ::timegm(&parts);
}

Reply handle_request(const Request& request, const std::filesystem::path& root) {
  const bool head = request.method == http::verb::head;
  if (!head && request.method != http::verb::get) {
    Reply reply = text_reply(http::status::method_not_allowed, "HTTP method not allowed");
    reply.allow = "GET, HEAD";
    return reply;
  }
  auto path = resolve_request_path(request.target, root);
  if (!path) return text_reply(http::status::not_found, {});

  FileHandle file;
  struct stat info {};
  switch (open_file(*path, file, info)) {
    case OpenError::none:
      break;
    case OpenError::missing:
      return text_reply(http::status::not_found, {});
    case OpenError::denied:
      return text_reply(http::status::forbidden, "file perimission error");
    case OpenError::other:
      return text_reply(http::status::internal_server_error, "file open error");
  }

  Reply reply;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const auto mtime_ns = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000u +
                        static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
  std::array<char, 48> tag{};
  const int tag_length = std::snprintf(tag.data(), tag.size(), "\"%llx-%llx\"",
                                       static_cast<unsigned long long>(size),
                                       static_cast<unsigned long long>(mtime_ns));
  reply.etag.assign(tag.data(), static_cast<std::size_t>(tag_length));
  reply.last_modified = http_date(info.st_mtim.tv_sec);

  bool not_modified = false;
  if (!request.if_none_match.empty()) {
    not_modified = none_match_hits(request.if_none_match, reply.etag);
  } else if (!request.if_modified_since.empty()) {
    const std::time_t since = parse_http_date(trim(request.if_modified_since));
    not_modified = since >= 0 && info.st_mtim.tv_sec <= since;
  }
  reply.file = std::move(file);
  if (not_modified) {
    reply.status = http::status::not_modified;
    reply.send_body = false;
    reply.content_length = false;
    return reply;
  }

  reply.content_type = media_type(path->native());
  reply.length = size;
  reply.send_body = !head;

  const std::string_view if_range = trim(request.if_range);
  const bool range_applies = !head && !request.range.empty() &&
                             (if_range.empty() || if_range == reply.etag ||
                              if_range == reply.last_modified);
  if (range_applies) {
    ByteRange range;
    switch (parse_range(request.range, size, range)) {
      case RangeKind::whole:
        break;
      case RangeKind::part:
        reply.status = http::status::partial_content;
        reply.offset = range.first;
        reply.length = range.last - range.first + 1;
        reply.content_range = "bytes " + std::to_string(range.first) + "-" +
                              std::to_string(range.last) + "/" + std::to_string(size);
        break;
      case RangeKind::unsatisfiable:
        reply.status = http::status::range_not_satisfiable;
        reply.send_body = false;
        reply.content_type = {};
        reply.length = 0;
        reply.content_range = "bytes */" + std::to_string(size);
        break;
    }
  }
  return reply;
}

}  // namespace quillbox::server
