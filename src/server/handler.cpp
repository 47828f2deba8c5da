/*
 * Turns one parsed request into a Reply that says what to send, and writes the header text for it.
 * handle_request first refuses foreign hosts and methods other than GET and HEAD, then resolves
 * the target under the site's root and answers from the cache, or opens the file and compares its
 * real path with the root's. Both ways meet in answer_file, which applies conditions and ranges
 * and needs the validators to be in the Reply already. A file's bytes stay in the open file or the
 * shared cache entry; offset and length tell which of them to send.
 */
#include "server/handler.hpp"

#include "core/platform.hpp"
#include "server/file_cache.hpp"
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
  // Without a body the type stays empty, and append_header then leaves the Content-Type line out.
  if (!body.empty()) reply.content_type = plain_text;
  return reply;
}

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Drops the weakness mark, so W/"5-a" and "5-a" both come out as "5-a" with its quotes.
std::string_view opaque_tag(std::string_view tag) noexcept {
  tag = trim(tag);
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

// Weak comparison of If-None-Match against our tag.
bool none_match_hits(std::string_view header, std::string_view etag) noexcept {
  if (trim(header) == "*") return true;
  const std::string_view ours = opaque_tag(etag);
  // Cutting at every comma is enough: between its quotes our tag holds only hex digits and a
  // hyphen, so it is never cut itself.
  while (!header.empty()) {
    const auto comma = header.find(',');
    if (opaque_tag(header.substr(0, comma)) == ours) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

// Accepts only decimal digits that fit into 64 bits. from_chars takes no sign or blank here, the
// check of `end` refuses "12x", and an overflow sets `ec`.
std::optional<std::uint64_t> parse_number(std::string_view text) noexcept {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Both ends are inclusive, as in the header, so a range holds last - first + 1 bytes.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// `whole` also stands for a header that is ignored: the answer stays a 200 with the full file.
// Only `unsatisfiable` leads to a 416.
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
  // "bytes=-500" asks for the last 500 bytes: of 1200 bytes that is 700 to 1199. A suffix longer
  // than the file gives all of it. An empty file must be turned away before size - 1, which would
  // wrap around.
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
  // The 0 for an empty file is only a placeholder that avoids the wrap; any first byte is then
  // past the end and the range is refused below.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto parsed = parse_number(last_text);
    // Compared before the end is cut to the file's size, so "bytes=2000-1500" is ignored as
    // malformed even when the file is shorter than both. With 1200 bytes, "bytes=900-2000" becomes
    // 900 to 1199.
    if (!parsed || *parsed < *first) return RangeKind::whole;
    last = std::min(last, *parsed);
  }
  if (*first >= size) return RangeKind::unsatisfiable;
  out.first = *first;
  out.last = last;
  return RangeKind::part;
}

// `lower` must be in lower case already, since only `text` is folded. Only ASCII letters are,
// whatever the locale.
bool equals_ignoring_case(std::string_view text, std::string_view lower) noexcept {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// Whether `path` is `root` or lies under it, compared component by component.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  // A comparison of plain text would take /srv/site2/a to lie in /srv/site; by components "site2"
  // differs from "site". An empty `root` would match every path, so callers must not pass an
  // unknown root.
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
  // Only a request older than HTTP/1.1 can get here without a host; it names none, so there is
  // nothing to compare.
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
  // A byte 0xC3 becomes "%C3". "%" itself passes unchanged, so a target that is already encoded is
  // not encoded twice.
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
  // Called only for a path that is not empty and does not end in "/", so exactly one slash is
  // added at the end. Nothing here writes a "?", so target_query has to bring it along.
  std::string_view path = target_path(target);
  while (path.starts_with('/')) path.remove_prefix(1);
  Reply reply = text_reply(http::status::moved_permanently, {});
  reply.location += '/';
  append_url_text(reply.location, path);
  reply.location += '/';
  append_url_text(reply.location, target_query(target));
  return reply;
}

void append_number(std::string& to, std::uint64_t value) {
  // The largest 64-bit number has 20 digits, so to_chars cannot run out of room and its error
  // needs no check.
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  to.append(digits.data(), end);
}

void append_header(std::string& to, std::string_view name, std::string_view value) {
  // append_head relies on this to pass its optional fields without testing each one.
  if (value.empty()) return;
  to += name;
  to += ": ";
  to += value;
  to += "\r\n";
}

// The validators of a file: its tag (size and modification time) and its date.
void set_validators(const FileInfo& info, std::string& etag, std::string& last_modified) {
  // A time before 1970 wraps around in the unsigned arithmetic, which is well defined and still
  // gives a usable tag.
  const auto mtime_ns = static_cast<std::uint64_t>(info.modified_seconds) * 1'000'000'000u +
                        info.modified_nanoseconds;
  // Two numbers of up to 16 hex digits, a hyphen, two quotes and the terminator take 36
  // characters, so snprintf never cuts the tag. A file of 1024 bytes modified 1 s and 5 ns after
  // the epoch gets "400-3b9aca05".
  std::array<char, 48> tag{};
  const int tag_length = std::snprintf(tag.data(), tag.size(), "\"%llx-%llx\"",
                                       static_cast<unsigned long long>(info.size),
                                       static_cast<unsigned long long>(mtime_ns));
  etag.assign(tag.data(), static_cast<std::size_t>(tag_length));
  last_modified = http_date(static_cast<std::time_t>(info.modified_seconds));
}

// The answer for a file whose validators are in `reply`: 304 on a conditional request that
// holds, else the whole file or the one range asked for (206, 416).
void answer_file(const Request& request, const FileInfo& info, std::string_view content_type,
                 Reply& reply) {
  const bool head = request.method == http::verb::head;
  bool not_modified = false;
  // If-None-Match takes precedence: when it is present, If-Modified-Since is not looked at, even
  // if no tag matches.
  if (!request.if_none_match.empty()) {
    not_modified = none_match_hits(request.if_none_match, reply.etag);
  } else if (!request.if_modified_since.empty()) {
    const std::time_t since = parse_http_date(trim(request.if_modified_since));
    // A date that cannot be read is -1 and the condition is then ignored. Nanoseconds are left out
    // because the header has whole seconds: a file modified at 10.5 s would otherwise look newer
    // than its own Last-Modified of 10 s.
    not_modified = since >= 0 && info.modified_seconds <= since;
  }
  if (not_modified) {
    reply.status = http::status::not_modified;
    reply.send_body = false;
    // The length is still 0 here, and "Content-Length: 0" would misstate the size of the file the
    // client already holds.
    reply.content_length = false;
    return;
  }

  const std::uint64_t size = info.size;
  reply.content_type = content_type;
  reply.length = size;
  // A HEAD answer keeps the file's length, so its header states what a GET would send.
  reply.send_body = !head;

  const std::string_view if_range = trim(request.if_range);
  // A range is served only from the version the client has a part of; otherwise it gets the whole
  // current file and cannot join pieces of two versions. Tag and date are compared as text, so the
  // client must repeat ours exactly.
  const bool range_applies =
      !head && !request.range.empty() &&
      (if_range.empty() || if_range == reply.etag || if_range == reply.last_modified);
  if (!range_applies) return;
  ByteRange range;
  switch (parse_range(request.range, size, range)) {
    case RangeKind::whole:
      break;
    case RangeKind::part:
      reply.status = http::status::partial_content;
      reply.offset = range.first;
      // For bytes 700 to 1199 of 1200 the length is 500 and the header says "bytes 700-1199/1200".
      reply.length = range.last - range.first + 1;
      reply.content_range = "bytes " + std::to_string(range.first) + "-" +
                            std::to_string(range.last) + "/" + std::to_string(size);
      break;
    case RangeKind::unsatisfiable:
      reply.status = http::status::range_not_satisfiable;
      // A 416 has no body; its Content-Range tells the client the real size. The type set above is
      // taken back, as it described the file.
      reply.send_body = false;
      reply.content_type = {};
      reply.length = 0;
      reply.content_range = "bytes */" + std::to_string(size);
      break;
  }
}

void answer_cached(const Request& request, std::shared_ptr<const ServedFile> file, Reply& reply) {
  reply.etag.assign(file->etag);
  reply.last_modified.assign(file->last_modified);
  answer_file(request, file->info, file->content_type, reply);
  // Moved last, since the lines above still read through `file`. The shared pointer keeps the
  // bytes alive while they are sent, even if the cache drops the entry meanwhile.
  reply.cached = std::move(file);
}

// The open file at `path`, read whole with its validators and header; nullptr when it did not
// read as long as it was.
std::shared_ptr<ServedFile> read_for_cache(const FileHandle& file, const FileInfo& info,
                                           const std::filesystem::path& path) {
  auto served = std::make_shared<ServedFile>();
  served->info = info;
  served->content_type = media_type(path_to_utf8(path.filename()));
  set_validators(info, served->etag, served->last_modified);
  served->body.resize(static_cast<std::size_t>(info.size));
  std::size_t done = 0;
  // One read may bring fewer bytes than asked, so the next goes on from `done`. 0 before the end
  // means the file was cut after its size was taken, and the body would not fill its
  // Content-Length.
  while (done < served->body.size()) {
    const auto n = read_at(file, done, served->body.data() + done, served->body.size() - done);
    if (n <= 0) return nullptr;
    done += static_cast<std::size_t>(n);
  }
  // The stored header goes through append_head like any other, so an answer from memory has the
  // same lines in the same order as one from the file.
  Reply whole;
  whole.content_type = served->content_type;
  whole.length = info.size;
  whole.etag = served->etag;
  whole.last_modified = served->last_modified;
  append_head(served->head, whole, 11, true);
  return served;
}

}  // namespace

// A Reply can be used for one answer after another, so a field added to it must be reset here too,
// or a Content-Range or Location would leak into the next answer. Assigning an empty FileHandle
// closes the file of the last one.
void Reply::clear() noexcept {
  status = http::status::ok;
  content_type = {};
  text = {};
  file = FileHandle();
  cached.reset();
  offset = 0;
  length = 0;
  send_body = true;
  content_length = true;
  etag.clear();
  last_modified.clear();
  content_range.clear();
  allow = {};
  location.clear();
}

// Values are written as they stand, so a line break in one would start a new header line;
// redirect_to_folder encodes the target before it gets here.
void append_head(std::string& to, const Reply& reply, int version, bool keep_alive) {
  to += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  append_number(to, static_cast<unsigned>(reply.status));
  to += ' ';
  const auto reason = http::obsolete_reason(reply.status);
  to.append(reason.data(), reason.size());
  to += "\r\n";
  append_header(to, "Content-Type", reply.content_type);
  if (reply.content_length) {
    to += "Content-Length: ";
    append_number(to, reply.length);
    to += "\r\n";
  }
  append_header(to, "ETag", reply.etag);
  append_header(to, "Last-Modified", reply.last_modified);
  append_header(to, "Content-Range", reply.content_range);
  append_header(to, "Allow", reply.allow);
  append_header(to, "Location", reply.location);
  // HTTP/1.1 keeps a connection open unless told otherwise and HTTP/1.0 closes it, so a Connection
  // line is written only to depart from the version's default.
  if (!keep_alive && version != 10) to += "Connection: close\r\n";
  if (keep_alive && version == 10) to += "Connection: keep-alive\r\n";
  to += "\r\n";
}

Site make_site(std::filesystem::path root, std::uint16_t port) {
  Site site{std::move(root), {}, port};
  // A root that cannot be resolved yet leaves real_root empty, and handle_request then tries again
  // with each request that needs it.
  if (auto real = real_path(site.root)) site.real_root = std::move(*real);
  return site;
}

bool is_own_host(std::string_view host, std::uint16_t port) noexcept {
  std::string_view name = host;
  std::optional<std::string_view> port_text;
  const auto colon = host.rfind(':');
  const auto bracket = host.rfind(']');
  // A colon starts a port only when it follows the bracket of an IPv6 address: "[::1]:8080" splits
  // into "[::1]" and "8080", while "[::1]" has no port though it contains colons.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
  }
  if (!equals_ignoring_case(name, "127.0.0.1") && !equals_ignoring_case(name, "localhost") &&
      !equals_ignoring_case(name, "[::1]")) {
    return false;
  }
  // A client leaves the port out when it is the default of http, so a bare name fits only a server
  // on port 80.
  if (!port_text) return port == 80;
  std::array<char, 8> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), port).ptr;
  // Compared as text, so "localhost:" with nothing after the colon and "localhost:08080" are
  // refused.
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

// Names come from fixed English tables because strftime would follow the locale. 784111777 gives
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t time) {
  using namespace std::chrono;
  static constexpr std::array<const char*, 7> day_names{"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> month_names{
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_seconds at{seconds{time}};
  // floor rounds towards the past, so a time before 1970 keeps its own day: -1 is 23:59:59 on 31
  // Dec 1969, not a negative time on 1 Jan 1970.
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

// Returns -1 for text it cannot read. Dates before 1970 are negative as well, and answer_file
// ignores every negative result. The name of the weekday is not compared with the date.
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
  // The position gives the month: "Nov" is found at 30, and 30 / 3 + 1 = 11. A match that does not
  // start at a multiple of 3, such as "anF", straddles two names and is refused.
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
  // A field with a character other than a digit came back as -1 and fails here. Second 60 is let
  // through for leap seconds and runs on into the next minute.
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
  Reply reply;
  handle_request(request, site, nullptr, reply);
  return reply;
}

void handle_request(const Request& request, const Site& site, FileCache* cache, Reply& reply) {
  reply.clear();
  // Comes before the method and the path are looked at, so a request for another host gets the
  // same refusal whether or not the file exists.
  if (auto refused = refuse_host(request, site.port)) {
    reply = std::move(*refused);
    return;
  }
  const bool head = request.method == http::verb::head;
  if (!head && request.method != http::verb::get) {
    reply = text_reply(http::status::method_not_allowed, "HTTP method not allowed");
    reply.allow = "GET, HEAD";
    return;
  }
  auto path = resolve_request_path(request.target, site.root);
  if (!path) {
    reply = text_reply(http::status::not_found, {});
    return;
  }

  // A path that names a folder with its final "/" is looked up as its index.html; the cache
  // keeps files only, each under the path that the checks below end at.
  const std::string_view named = target_path(request.target);
  const bool folder_named = named.empty() || named.ends_with('/');
  // Filled only when there is a cache, as `key` is not used without one. For a target without the
  // final "/", `key` refers to `path` itself.
  std::filesystem::path index_path;
  if (cache && folder_named) index_path = *path / "index.html";
  const std::filesystem::path& key = folder_named ? index_path : *path;
  if (cache) {
    // A hit skips the open and the real path check below; the cache only holds files that passed
    // both.
    if (auto cached = cache->find(key)) return answer_cached(request, std::move(cached), reply);
  }

  // The root's real path, resolved here when it did not exist as the site was made.
  std::optional<std::filesystem::path> late_root;
  // A root that still cannot be resolved gives nullptr and is tried again at the next call; once
  // found it is kept for the rest of this request.
  auto real_root = [&]() -> const std::filesystem::path* {
    if (!site.real_root.empty()) return &site.real_root;
    if (!late_root) late_root = real_path(site.root);
    return late_root ? &*late_root : nullptr;
  };
  // An unknown real path, of the file or of the root, counts as outside, so the request ends in a
  // 404.
  auto outside = [&](const std::optional<std::filesystem::path>& real) {
    const auto* root = real_root();
    return !real || !root || !lies_within(*real, *root);
  };

  FileHandle file;
  FileInfo info;
  std::optional<std::filesystem::path> real;
  // Runs at most twice: once for the path itself and, when that is a folder, once for its
  // index.html. An index.html that is itself a folder ends in a 404.
  for (bool index = false;; index = true) {
    const OpenError error = open_file(*path, file, info);
    // A file that cannot be opened is reported only when it is inside the site.
    if (error != OpenError::none && error != OpenError::missing) {
      if (const auto named_real = real_path(*path); named_real && outside(named_real)) {
        reply = text_reply(http::status::not_found, {});
        return;
      }
    }
    switch (error) {
      case OpenError::none:
        break;
      case OpenError::missing:
        reply = text_reply(http::status::not_found, {});
        return;
      case OpenError::denied:
        reply = text_reply(http::status::forbidden, "file perimission error");
        return;
      case OpenError::other:
        reply = text_reply(http::status::internal_server_error, "file open error");
        return;
    }
    // Asked of the file already open, so the check concerns the one that will be sent. It precedes
    // the look at the kind, so a folder outside the site is not given away by a redirect.
    real = real_path(file, *path);
    if (outside(real)) {
      reply = text_reply(http::status::not_found, {});
      return;
    }
    if (info.kind == FileKind::regular) break;
    if (info.kind != FileKind::directory || index) {
      reply = text_reply(http::status::not_found, {});
      return;
    }
    // An empty path ("?x") names the root, as an absolute target without a path does.
    if (!folder_named) {
      // Without the final "/" a browser would resolve a relative link in the index page against
      // the parent: "a.css" on /docs would become /a.css and not /docs/a.css.
      reply = redirect_to_folder(request.target);
      return;
    }
    *path /= "index.html";
  }

  // A small file is kept when it was reached with no link. The folders on its way are watched
  // first and the file opened and checked again: what is kept is what was read after the
  // watches were in place, and insert() refuses it if anything changed since. A larger file
  // costs no watch.
  const auto keepable = [&](const FileInfo& opened,
                            const std::optional<std::filesystem::path>& at) {
    return opened.kind == FileKind::regular && opened.size <= cache->bounds().file_size && at &&
           cache->reached_without_links(*path, *at);
  };
  // The paths differ when a target ending in "/" opened a regular file on the first pass; an entry
  // for it would sit under a key that find() is not asked for.
  if (cache && path->native() == key.native() && keepable(info, real)) {
    if (auto ticket = cache->prepare(*path)) {
      FileHandle again;
      FileInfo again_info;
      // Size and real path are tested again because the file may have been replaced since the
      // first open. If any step here fails, the request is still answered below from the first
      // handle.
      if (open_file(*path, again, again_info) == OpenError::none &&
          keepable(again_info, real_path(again, *path))) {
        if (auto served = read_for_cache(again, again_info, *path)) {
          // The cache gets its own share of `served`, so the answer goes out from memory even when
          // insert() refuses the entry.
          cache->insert(*path, served, std::move(*ticket));
          return answer_cached(request, std::move(served), reply);
        }
      }
    }
  }

  // `info` and `file` both come from the first open and belong together. The validators must be in
  // place before answer_file, which compares the request's conditions with them.
  set_validators(info, reply.etag, reply.last_modified);
  reply.file = std::move(file);
  answer_file(request, info, media_type(path_to_utf8(path->filename())), reply);
}

}  // namespace quillbox::server
