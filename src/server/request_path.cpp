/*
 * Turns a request target into a path under the root in a fixed order: cut out the path part,
 * decode its escapes once, check the bytes, then split at slashes and judge each segment. The
 * checks on segments therefore see the text that will name the file, not its escaped form. The
 * Windows name rules are compiled for every platform but applied to segments on Windows only.
 */
#include "server/request_path.hpp"

#include <algorithm>

#include "core/platform.hpp"

namespace quillbox::server {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_scheme_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Only `text` is folded, and only its ASCII letters, so `upper` must already be in upper case.
bool equals_ignoring_case(std::string_view text, std::string_view upper) noexcept {
  return text.size() == upper.size() &&
         std::equal(text.begin(), text.end(), upper.begin(), [](char a, char b) {
           return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
         });
}

bool is_device_name(std::string_view base) noexcept {
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equals_ignoring_case(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view stem = base.substr(0, 3);
  if (!equals_ignoring_case(stem, "COM") && !equals_ignoring_case(stem, "LPT")) return false;
  const std::string_view digit = base.substr(3);
  // The superscript digits one, two and three are two bytes each in UTF-8, so they are compared as
  // strings.
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

bool names_something_else_on_windows(std::string_view segment) noexcept {
  // Empty and "." segments are skipped by resolve_request_path and ".." is refused there, so the
  // trailing dot rule below must not claim them.
  if (segment.empty() || segment == "." || segment == "..") return false;
  if (segment.back() == '.' || segment.back() == ' ') return true;
  for (char c : segment) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
      return true;
    }
  }
  // Windows finds a device by the name before the first dot, blanks at its end dropped.
  std::string_view base = segment.substr(0, segment.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  // "nul .txt" is cut to "nul " and then "nul", which is a device.
  return is_device_name(base);
}

std::optional<std::string_view> target_authority(std::string_view target) noexcept {
  if (target.starts_with('/')) return std::nullopt;
  const auto sep = target.find("://");
  if (sep == std::string_view::npos || sep == 0 ||
      !std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(sep),
                   is_scheme_char)) {
    return std::nullopt;
  }
  const std::string_view rest = target.substr(sep + 3);
  // With no delimiter find_first_of gives npos, and the whole rest is the authority.
  return rest.substr(0, rest.find_first_of("/?#"));
}

std::string_view target_path(std::string_view target) noexcept {
  if (const auto authority = target_authority(target)) {
    const std::size_t authority_end =
        static_cast<std::size_t>(authority->data() + authority->size() - target.data());
    const bool has_path = authority_end < target.size() && target[authority_end] == '/';
    target = has_path ? target.substr(authority_end) : std::string_view{"/"};
  }
  return target.substr(0, target.find_first_of("?#"));
}

std::string_view target_query(std::string_view target) noexcept {
  // The fragment goes first, so a "?" inside it does not start a query.
  target = target.substr(0, target.find('#'));
  const auto question = target.find('?');
  return question == std::string_view::npos ? std::string_view{} : target.substr(question);
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two digits must follow: "%4" ends too early, while "%41" gives 4 * 16 + 1 = 65, the letter
    // A.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra = 0;
    // The allowed range of the second byte; some lead bytes narrow it below. Later bytes use the
    // full 0x80 to 0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the refusal.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    // The character takes extra + 1 bytes; this keeps the reads below inside the text.
    if (end - p <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int k = 2; k <= extra; ++k) {
      if (p[k] < 0x80 || p[k] > 0xBF) return false;
    }
    p += extra + 1;
  }
  return true;
}

std::optional<std::filesystem::path> resolve_request_path(std::string_view target,
                                                          const std::filesystem::path& root) {
  std::string_view raw = target_path(target);
  if (raw.starts_with('/')) raw.remove_prefix(1);
  // Decoding comes before the split, so "%2e%2e" is seen as ".." and "%2F" separates segments. It
  // happens once: "%252e" stays the literal text "%2e".
  auto decoded = percent_decode(raw);
  if (!decoded || !is_valid_utf8(*decoded) || decoded->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::filesystem::path path = root;
  std::string_view rest = *decoded;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // Any segment beginning with ".." is refused, so a file named "..notes" cannot be reached
    // either.
    if (segment.starts_with("..") || segment.find_first_of("\\:") != std::string_view::npos) {
      return std::nullopt;
    }
#ifdef _WIN32
    if (names_something_else_on_windows(segment)) return std::nullopt;
#endif
    // "a//./b" gives root/a/b. A trailing slash leaves no trace in the path: "a/" and "a" resolve
    // alike.
    if (!segment.empty() && segment != ".") path /= path_from_utf8(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return path;
}

}  // namespace quillbox::server
