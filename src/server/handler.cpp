#include "server/handler.hpp"

#include "core/platform.hpp"
#include "server/media_type.hpp"
#include "server/request_path.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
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

bool equals_ignoring_case(std::string_view text, std::string_view lower) noexcept {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// Whether `path` is `root` or lies under it, compared component by component.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto at = path.begin();
  for (const auto& part : root) {
    if (at == path.end() || *at != part) return false;
    ++at;
  }
  return true;
}

// The request's own host, or a refusal: HTTP/1.1 needs exactly one Host header, and the host
// asked for (an absolute target's authority before the header) must be this server.
std::optional<Reply> refuse_host(const Request& request, std::uint16_t port) {
  if (request.host_count > 1 || (request.version >= 11 && request.host_count == 0)) {
    return text_reply(http::status::bad_request, "A request needs one Host header");
  }
  const auto authority = target_authority(request.target);
  const bool named = authority || request.host_count == 1;
  if (named && !is_own_host(authority ? *authority : request.host, port)) {
    return text_reply(http::status::misdirected_request,
                      "This server answers for 127.0.0.1, localhost and [::1] only");
  }
  return std::nullopt;
}

// Appends `text` with every byte that may not stand in a header value or a URL as it is
// (controls, blanks, bytes past ASCII) percent-encoded. The HTTP parser lets none of them into
// a target; the handler does not count on it.
void append_url_text(std::string& to, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f) {
      to += c;
    } else {
      to += '%';
      to += hex[byte >> 4];
      to += hex[byte & 0xf];
    }
  }
}

// 301 to the folder's path with "/" added. Slashes at the start become one: "//name/" would
// name the host "name" in a browser.
Reply redirect_to_folder(std::string_view target) {
  std::string_view path = target_path(target);
  while (path.starts_with('/')) path.remove_prefix(1);
  Reply reply = text_reply(http::status::moved_permanently, {});
  reply.location += '/';
  append_url_text(reply.location, path);
  reply.location += '/';
  append_url_text(reply.location, target_query(target));
  return reply;
}

}  // namespace

Site make_site(std::filesystem::path root, std::uint16_t port) {
  Site site{std::move(root), {}, port};
  if (auto real = real_path(site.root)) site.real_root = std::move(*real);
  return site;
}

bool is_own_host(std::string_view host, std::uint16_t port) noexcept {
  std::string_view name = host;
  std::optional<std::string_view> port_text;
  const auto colon = host.rfind(':');
  const auto bracket = host.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
  }
  if (!equals_ignoring_case(name, "127.0.0.1") && !equals_ignoring_case(name, "localhost") &&
      !equals_ignoring_case(name, "[::1]")) {
    return false;
  }
  if (!port_text) return port == 80;
  std::array<char, 8> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), port).ptr;
  return *port_text ==
         std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

void Request::clear() noexcept {
  method = http::verb::get;
  target.clear();
  version = 11;
  host.clear();
  host_count = 0;
  if_none_match.clear();
  if_modified_since.clear();
  range.clear();
  if_range.clear();
}

std::string http_date(std::time_t time) {
  using namespace std::chrono;
  static constexpr std::array<const char*, 7> day_names{"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> month_names{
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_seconds at{seconds{time}};
  const sys_days midnight = floor<days>(at);
  const year_month_day date{midnight};
  const hh_mm_ss clock{at - midnight};
  std::array<char, 40> text{};
  const int n = std::snprintf(
      text.data(), text.size(), "%s, %02u %s %04d %02d:%02d:%02d GMT",
      day_names[weekday{midnight}.c_encoding()], static_cast<unsigned>(date.day()),
      month_names[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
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
  const int day = number(5, 2);
  const int year = number(12, 4);
  const int hour = number(17, 2);
  const int minute = number(20, 2);
  const int second = number(23, 2);
  if (day < 1 || day > 31 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60) {
    return -1;
  }
  using namespace std::chrono;
  // A day past the month's end runs on into the next month, as timegm does.
  const sys_days date = sys_days{std::chrono::year{year} /
                                 std::chrono::month{static_cast<unsigned>(month / 3 + 1)} / 1} +
                        days{day - 1};
  return static_cast<std::time_t>(
      (date + hours{hour} + minutes{minute} + seconds{second}).time_since_epoch().count());
}

Reply handle_request(const Request& request, const Site& site) {
  if (auto refused = refuse_host(request, site.port)) return std::move(*refused);
  const bool head = request.method == http::verb::head;
  if (!head && request.method != http::verb::get) {
    Reply reply = text_reply(http::status::method_not_allowed, "HTTP method not allowed");
    reply.allow = "GET, HEAD";
    return reply;
  }
  auto path = resolve_request_path(request.target, site.root);
  if (!path) return text_reply(http::status::not_found, {});

  // The root's real path, resolved here when it did not exist as the site was made.
  std::optional<std::filesystem::path> late_root;
  auto real_root = [&]() -> const std::filesystem::path* {
    if (!site.real_root.empty()) return &site.real_root;
    if (!late_root) late_root = real_path(site.root);
    return late_root ? &*late_root : nullptr;
  };
  auto outside = [&](const std::optional<std::filesystem::path>& real) {
    const auto* root = real_root();
    return !real || !root || !lies_within(*real, *root);
  };

  FileHandle file;
  FileInfo info;
  for (bool index = false;; index = true) {
    const OpenError error = open_file(*path, file, info);
    // A file that cannot be opened is reported only when it is inside the site.
    if (error != OpenError::none && error != OpenError::missing) {
      if (const auto real = real_path(*path); real && outside(real)) {
        return text_reply(http::status::not_found, {});
      }
    }
    switch (error) {
      case OpenError::none:
        break;
      case OpenError::missing:
        return text_reply(http::status::not_found, {});
      case OpenError::denied:
        return text_reply(http::status::forbidden, "file perimission error");
      case OpenError::other:
        return text_reply(http::status::internal_server_error, "file open error");
    }
    if (outside(real_path(file, *path))) return text_reply(http::status::not_found, {});
    if (info.kind == FileKind::regular) break;
    if (info.kind != FileKind::directory || index) return text_reply(http::status::not_found, {});
    // An empty path ("?x") names the root, as an absolute target without a path does.
    const std::string_view named = target_path(request.target);
    if (!named.empty() && !named.ends_with('/')) return redirect_to_folder(request.target);
    *path /= "index.html";
  }

  Reply reply;
  const std::uint64_t size = info.size;
  const auto mtime_ns = static_cast<std::uint64_t>(info.modified_seconds) * 1'000'000'000u +
                        info.modified_nanoseconds;
  std::array<char, 48> tag{};
  const int tag_length =
      std::snprintf(tag.data(), tag.size(), "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(mtime_ns));
  reply.etag.assign(tag.data(), static_cast<std::size_t>(tag_length));
  reply.last_modified = http_date(static_cast<std::time_t>(info.modified_seconds));

  bool not_modified = false;
  if (!request.if_none_match.empty()) {
    not_modified = none_match_hits(request.if_none_match, reply.etag);
  } else if (!request.if_modified_since.empty()) {
    const std::time_t since = parse_http_date(trim(request.if_modified_since));
    not_modified = since >= 0 && info.modified_seconds <= since;
  }
  reply.file = std::move(file);
  if (not_modified) {
    reply.status = http::status::not_modified;
    reply.send_body = false;
    reply.content_length = false;
    return reply;
  }

  reply.content_type = media_type(path_to_utf8(path->filename()));
  reply.length = size;
  reply.send_body = !head;

  const std::string_view if_range = trim(request.if_range);
  const bool range_applies =
      !head && !request.range.empty() &&
      (if_range.empty() || if_range == reply.etag || if_range == reply.last_modified);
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
