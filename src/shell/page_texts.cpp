/*
 * Applies the size limits to page texts and messages, cutting texts between characters and
 * refusing oversized messages whole.
 */
#include "shell/page_texts.hpp"

#include "core/diagnostics.hpp"
#include "core/text.hpp"

namespace quillbox::shell {

std::string script_dialog_text(std::string_view text) {
  return std::string(utf8_prefix(text, page_message_limit));
}

std::string native_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[end] is the first byte dropped; while it continues a character, the cut moves back. "é"
  // with max_bytes 1 gives an empty text.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

bool page_call_fits(std::string_view message) {
  if (message.size() <= page_call_limit) return true;
  warn("a page's call of " + std::to_string(message.size()) + " bytes was refused unread (over " +
       std::to_string(page_call_limit) + ")");
  return false;
}

}  // namespace quillbox::shell
