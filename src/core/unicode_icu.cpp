#include "core/unicode_icu.hpp"

#include <unicode/uchar.h>

namespace quillbox::unicode {

// Numeric means general category N: every other character with a Numeric_Type is a Han
// ideograph, which is Alphabetic already, so both readings keep the same characters.
bool icu_is_alphabetic_or_numeric(char32_t c) noexcept {
  const auto code = static_cast<UChar32>(c);
  return u_hasBinaryProperty(code, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(code) & U_GC_N_MASK) != 0;
}

}  // namespace quillbox::unicode
