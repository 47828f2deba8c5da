// The character classes of the application identifier.
#pragma once

namespace quillbox::unicode {

// Whether the code point has the Alphabetic property or the general category N (Nd, Nl, No).
// Answered from unicode_table.inc, a copy of ICU's answers made by quillbox-unicode-table, so
// the runtime links no ICU: every distribution ships another ICU soname, and Windows has none
// that every version carries. A test holds the table equal to the host's ICU.
bool is_alphabetic_or_numeric(char32_t c) noexcept;

}  // namespace quillbox::unicode
