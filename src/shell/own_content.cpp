/*
 * Judges addresses by their text alone: which pages are the application's content, which sites may
 * notify at once and which addresses the desktop may open. Page and opener checks start at
 * url_scheme, because later steps rely on its lower-cased result or its length. origin_granted
 * then matches the address against glob patterns, while opener_refusal tests the scheme and, for
 * mailto, the headers. Nothing here keeps state, and an address without a readable scheme is
 * refused.
 */
#include "shell/own_content.hpp"

#include <algorithm>

namespace quillbox::shell {

namespace {

constexpr bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// -1 marks a character that is no hex digit, so callers test for >= 0 before they use the value.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  // An empty text has no colon, so url[0] is read only when a character stands before the colon.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  std::string scheme;
  scheme.reserve(colon);
  for (const char c : url.substr(0, colon)) {
    // Another character before the colon means the colon ends no scheme: "a/b:c" has none.
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(lower(c));
  }
  return scheme;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  // Tested before the single star, which would otherwise take the first of the two and stop at a
  // '/'.
  if (pattern.starts_with("**")) {
    const auto rest = pattern.substr(2);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob_match(rest, text.substr(i))) return true;
    }
    return false;
  }
  if (pattern.front() == '*') {
    const auto rest = pattern.substr(1);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob_match(rest, text.substr(i))) return true;
      if (i < text.size() && text[i] == '/') return false;
    }
    return false;
  }
  return !text.empty() && text.front() == pattern.front() &&
         glob_match(pattern.substr(1), text.substr(1));
}

bool origin_granted(const PermissionSet& set, std::string_view page_url) {
  const auto scheme = url_scheme(page_url);
  if (!scheme) return false;
  // No whitespace or control characters: a real frame address never has them.
  if (std::ranges::any_of(
          page_url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return false;
  const std::string normalised = *scheme + std::string(page_url.substr(scheme->size()));
  return std::ranges::any_of(
      set.origins, [&](const std::string& pattern) { return glob_match(pattern, normalised); });
}

bool readable_origin(std::string_view origin) {
  const auto scheme = url_scheme(origin);
  if (!scheme || !origin.substr(scheme->size()).starts_with("://")) return false;
  std::string_view authority = origin.substr(scheme->size() + 3);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = authority.substr(1, close - 1);
    if (!std::ranges::all_of(host, [](char c) { return hex_value(c) >= 0 || c == ':' || c == '.'; }))
      return false;
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    // The last colon splits off the port, so an IPv6 address without brackets leaves a colon in
    // the host and is refused.
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (host.empty() || !std::ranges::all_of(host, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-' || c == '_';
        }))
      return false;
  }
  if (authority.size() > 255 || port.size() > 5) return false;
  return std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> origins_notifying_from_start(const std::vector<std::string>& own_origins) {
  std::vector<std::string> sites;
  for (const std::string& pattern : own_origins) {
    if (!pattern.ends_with("/**") || pattern.starts_with("file:")) continue;
    const std::string origin = pattern.substr(0, pattern.size() - 3);
    if (origin.empty() || origin.find('*') != std::string::npos) continue;
    // Not an origin one can read (a start page's with a space in it, or no host): the engine
    // ends the process when handed what it makes of one.
    if (!readable_origin(origin)) continue;
    sites.push_back(origin + "/");
  }
  return sites;
}

bool openable_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

bool mailto_attaches(std::string_view url) {
  // Decoded until nothing changes: a mail program may decode once or twice before it splits
  // the address into headers, so "%3F", "%26" and "%2561" count as what they stand for.
  std::string decoded(url);
  for (bool changed = true; changed;) {
    std::string next;
    next.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      if (decoded[i] == '%' && i + 2 < decoded.size() && hex_value(decoded[i + 1]) >= 0 &&
          hex_value(decoded[i + 2]) >= 0) {
        next.push_back(
            static_cast<char>(hex_value(decoded[i + 1]) * 16 + hex_value(decoded[i + 2])));
        i += 2;
      } else {
        next.push_back(decoded[i]);
      }
    }
    // Each decoded escape shortens the text by two bytes, so equal sizes mean that nothing was
    // decoded, and the loop must end. "%2561" becomes "%61", then "a", and the third pass changes
    // nothing.
    changed = next.size() != decoded.size();
    decoded = std::move(next);
  }
  // Every '?' or '&' starts a header (some programs split on a later '?' too); a header whose
  // name, without what surrounds its letters, starts with "attach" names files.
  std::size_t at = decoded.find_first_of("?&");
  while (at != std::string::npos) {
    const std::size_t end = decoded.find_first_of("?&", at + 1);
    // Without a further separator end is npos, and substr clips the huge length to the rest of the
    // text.
    std::string_view name = std::string_view(decoded).substr(at + 1, end - at - 1);
    name = name.substr(0, name.find('='));
    while (!name.empty() && !is_alpha(name.front())) name.remove_prefix(1);
    std::string lowered;
    // Six letters are enough for the prefix, so "Attachment" is caught as "attach"; a shorter name
    // cannot be equal.
    for (const char c : name.substr(0, 6)) lowered.push_back(lower(c));
    if (lowered == "attach") return true;
    at = end;
  }
  return false;
}

std::optional<std::string> opener_refusal(std::string_view url) {
  const auto scheme = url_scheme(url);
  if (!scheme) return "not an address: " + std::string(url);
  // openable_scheme compares exactly and relies on url_scheme having lower-cased the text.
  if (!openable_scheme(*scheme)) return "addresses of scheme `" + *scheme + "` are not opened";
  if (*scheme == "mailto" && mailto_attaches(url))
    return std::string("mail addresses that attach files are not opened");
  return std::nullopt;
}

}  // namespace quillbox::shell
