// Which pages count as the application's own content: the permission set and its judge.
// Pure functions of texts; no platform header, so every backend shares one judgement.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::shell {

// The page addresses from which the application's own commands may be called.
struct PermissionSet {
  // Address patterns: "*" matches any run of characters other than '/', "**" any run.
  std::vector<std::string> origins;
};

// The scheme of an absolute address, lower-cased; nullopt when it has none (RFC 3986 syntax).
std::optional<std::string> url_scheme(std::string_view url);

// Whether `text` matches the glob `pattern` (see PermissionSet::origins).
bool glob_match(std::string_view pattern, std::string_view text);

// Whether a page at `page_url` is one of the set's origins. The scheme is compared without
// regard to case; anything that is not an absolute address is refused.
bool origin_granted(const PermissionSet& set, std::string_view page_url);

// Whether `origin` reads as "scheme://host[:port]": a host of letters, digits, '.', '-' and '_'
// or a bracketed IPv6 address, a port of at most five digits.
bool readable_origin(std::string_view origin);

// The sites of the application's own content that may show notifications from their first page
// on, as their requests would be answered: each pattern "<origin>/**" of `own_origins` whose
// origin names one site (no '*' in it, not a file: address) and reads as one
// ("scheme://host[:port]", the host a name or a bracketed IPv6 address), as "<origin>/".
std::vector<std::string> origins_notifying_from_start(const std::vector<std::string>& own_origins);

// Addresses "shell.open" may hand to the desktop: http, https, mailto and tel only.
bool openable_scheme(std::string_view scheme);

// Whether a mailto: address names a header the mail program may read as files to attach (any
// name starting with "attach", in any case, percent-encoded once or more, after any '?' or '&'):
// a page could mail the user's files away with one click on Send.
bool mailto_attaches(std::string_view url);

// Why the desktop's opener may not get `url`, or nullopt when it may: an absolute address of an
// openable scheme, and no mail address that attaches files.
std::optional<std::string> opener_refusal(std::string_view url);

}  // namespace quillbox::shell
