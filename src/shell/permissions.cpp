/*
 * Judges page addresses against a permission set and sorts out what may be opened, as pure
 * functions of their arguments. origin_granted takes the scheme from url_scheme, rebuilds the
 * address with it and tries each pattern through glob_match. mailto_attaches walks the header
 * fields of a mail address and looks at their names only.
 */
#include "shell/permissions.hpp"

#include <algorithm>

namespace quillbox::shell {

namespace {

constexpr bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// Returns -1 for anything but a hex digit; 0 is a valid value, so callers compare with >= 0.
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
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  std::string scheme;
  scheme.reserve(colon);
  for (const char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(lower(c));
  }
  return scheme;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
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
      // A '/' ends the search once the match in front of it has been tried, which keeps "*" within
      // one path segment.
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
  // Patterns are matched by exact bytes, so their scheme must be written in lower case to match.
  const std::string normalised = *scheme + std::string(page_url.substr(scheme->size()));
  return std::ranges::any_of(
      set.origins, [&](const std::string& pattern) { return glob_match(pattern, normalised); });
}

bool openable_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

bool mailto_attaches(std::string_view url) {
  const auto query = url.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view rest = url.substr(query + 1);
  while (true) {
    const auto end = rest.find('&');
    const std::string_view field = rest.substr(0, end);
    std::string name;  // the header name, percent-decoded and lower-cased
    // The name ends at a literal '='; a "%3D" is decoded into the name instead. For "%61ttach=f"
    // the first escape gives 6 * 16 + 1 = 97, an 'a', and the name reads "attach".
    for (std::size_t i = 0; i < field.size() && field[i] != '='; ++i) {
      char c = field[i];
      if (c == '%' && i + 2 < field.size() && hex_value(field[i + 1]) >= 0 &&
          hex_value(field[i + 2]) >= 0) {
        c = static_cast<char>(hex_value(field[i + 1]) * 16 + hex_value(field[i + 2]));
        i += 2;
      }
      name.push_back(lower(c));
    }
    // Strips spaces from both ends, one of each per round. The second emptiness test is needed
    // because pop_back may just have removed the only character.
    while (!name.empty() && (name.back() == ' ' || name.front() == ' ')) {
      if (name.back() == ' ') name.pop_back();
      if (!name.empty() && name.front() == ' ') name.erase(0, 1);
    }
    if (name.starts_with("attach")) return true;
    // No '&' was left, so this was the last field; otherwise the field and its '&' are dropped and
    // the loop goes on.
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace quillbox::shell
