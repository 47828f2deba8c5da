#include "core/text.hpp"

#include <array>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillbox {
namespace {

struct UiText {
  std::string_view key;
  std::string_view english;
  std::string_view chinese;
};

constexpr std::array<UiText, 6> ui_texts{{
    {"show", "Show", "显示"},
    {"quit", "Quit", "退出"},
    {"tip", "TIP", "提示"},
    {"ok", "OK", "确认"},
    {"cancel", "Cancel", "取消"},
    {"quit-tip", "Are you sure you want to quit?", "确定要退出吗?"},
}};

// Numeric means general category N (Nd, Nl, No): every other character with a Numeric_Type
// is a Han ideograph, which is Alphabetic already, so both readings keep the same characters.
bool is_kept(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

}  // namespace

std::string ui_text(bool chinese, std::string_view key) {
  for (const UiText& text : ui_texts) {
    if (text.key == key) return std::string(chinese ? text.chinese : text.english);
  }
  return std::string(key);
}

std::string make_application_identifier(std::string_view app_id) {
  std::string kept;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(app_id.data());
  const auto length = static_cast<std::int64_t>(app_id.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !is_kept(c)) continue;
    std::uint8_t utf8[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(utf8, n, c);
    kept.append(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
  }
  return "marrowgatekit." + (kept.empty() ? std::string("app") : kept);
}

}  // namespace quillbox
