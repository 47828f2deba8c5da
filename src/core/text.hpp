// Fixed user-interface texts and the application identifier.
#pragma once

#include <string>
#include <string_view>

namespace quillbox {

// The text of `key` in Chinese or English; a key outside the table comes back unchanged.
std::string ui_text(bool chinese, std::string_view key);

// "marrowgatekit." followed by the Unicode alphabetic and numeric characters of
// `app_id` in their order, or "marrowgatekit.app" when none remain.
std::string make_application_identifier(std::string_view app_id);

// The first `max_characters` characters of UTF-8 `text`, never cut inside a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_characters);

}  // namespace quillbox
