// The layers of the stored configuration: strict base64, RC4 and UTF-8 checking.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillbox::codec {

// RFC 4648 section 4, standard alphabet, padded.
std::string base64_encode(std::string_view bytes);

// Strict and canonical: only the standard alphabet, "=" padding to a multiple of four, zero
// unused bits in the last symbol, nothing else (no blanks, no line breaks). An error text
// naming the first fault and its offset otherwise.
std::expected<std::string, std::string> base64_decode(std::string_view text);

// RC4 as published (no keystream bytes dropped), applied in place; the same call deciphers.
void rc4_apply(std::span<const unsigned char> key, std::string& data);

// The well-formed UTF-8 character at `i` (no overlong forms, surrogates or values past
// U+10FFFF), with `i` moved past it; nullopt for an ill-formed byte, with `i` moved past that
// byte alone, so that a lead byte is never swallowed by a broken sequence before it.
std::optional<char32_t> next_utf8_character(std::string_view text, std::size_t& i) noexcept;

// The byte offset of the first ill-formed UTF-8 sequence, or nullopt when the text is UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

}  // namespace quillbox::codec
