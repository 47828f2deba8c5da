// The character classes of the application identifier.
#pragma once

namespace quillbox::unicode {

// Whether the code point has the Alphabetic property or the general category N (Nd, Nl, No).
// ICU answers on Linux; Windows ships no ICU that every version has, so it asks the table.
bool is_alphabetic_or_numeric(char32_t c) noexcept;

// The same question answered from unicode_table.inc, a copy of ICU's answers made by
// quillbox-unicode-table; a test holds it equal to ICU for every code point.
bool table_is_alphabetic_or_numeric(char32_t c) noexcept;

}  // namespace quillbox::unicode
