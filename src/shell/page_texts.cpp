#include "shell/page_texts.hpp"

#include "core/diagnostics.hpp"
#include "core/text.hpp"

namespace quillbox::shell {

std::string script_dialog_text(std::string_view text) {
  return std::string(utf8_prefix(text, page_message_limit));
}

bool page_call_fits(std::string_view message) {
  if (message.size() <= page_call_limit) return true;
  warn("a page's call of " + std::to_string(message.size()) + " bytes was refused unread (over " +
       std::to_string(page_call_limit) + ")");
  return false;
}

}  // namespace quillbox::shell
