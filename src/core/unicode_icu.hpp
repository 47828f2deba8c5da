// ICU's answer to the question of unicode.hpp, for the tool that writes the table and the test
// that holds the table to it. The runtime never links this.
#pragma once

namespace quillbox::unicode {

bool icu_is_alphabetic_or_numeric(char32_t c) noexcept;

}  // namespace quillbox::unicode
