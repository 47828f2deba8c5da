/*
 * Looks up the fixed interface texts in a two-language table, builds the application identifier,
 * and shortens UTF-8 text. The functions share no changing state, so they can be called in any
 * order.
 */
#include "core/text.hpp"

#include <array>

#include "core/codec.hpp"
#include "core/unicode.hpp"

namespace quillbox {
namespace {

struct UiText {
  std::string_view key;
  std::string_view english;
  std::string_view chinese;
};

constexpr std::array<UiText, 9> ui_texts{{
    {"show", "Show", "显示"},
    {"quit", "Quit", "退出"},
    {"tip", "TIP", "提示"},
    {"ok", "OK", "确认"},
    {"cancel", "Cancel", "取消"},
    {"yes", "Yes", "是"},
    {"no", "No", "否"},
    {"quit-tip", "Are you sure you want to quit?", "确定要退出吗?"},
    {"leave-page", "Leave this page? Changes you made may not be saved.",
     "要离开此页面吗？您所做的更改可能不会保存。"},
}};

}  // namespace

std::string ui_text(bool chinese, std::string_view key) {
  for (const UiText& text : ui_texts) {
    if (text.key == key) return std::string(chinese ? text.chinese : text.english);
  }
  return std::string(key);
}

std::string make_application_identifier(std::string_view app_id) {
  std::string kept;
  std::size_t i = 0;
  while (i < app_id.size()) {
    const std::size_t start = i;
    // The call moves i past what it read, which is what ends the loop. Bytes that do not decode
    // are dropped: "a-b 1" keeps "ab1".
    const auto c = codec::next_utf8_character(app_id, i);
    if (c && unicode::is_alphabetic_or_numeric(*c)) kept.append(app_id.substr(start, i - start));
  }
  return "marrowgatekit." + (kept.empty() ? std::string("app") : kept);
}

// The result is a view into the caller's text. For "éa" and a limit of 1, the "a" at byte 2 meets
// the limit, so the two bytes of "é" come back.
std::string_view utf8_prefix(std::string_view text, std::size_t max_characters) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte but a continuation byte (10xxxxxx) starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == max_characters)
      return text.substr(0, i);
  }
  return text;
}

}  // namespace quillbox
