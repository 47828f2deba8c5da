/*
 * Converts bytes to and from padded base64, runs a symmetric stream cipher over a string in place,
 * and walks UTF-8 text one character at a time. Encoder and decoder share one alphabet: the
 * reverse table is built from it at compile time, so the two directions agree. Nothing is kept
 * between calls; the cipher rebuilds its permutation on each call and the UTF-8 position belongs
 * to the caller. Decoding failures come back as text with an offset.
 */
#include "core/codec.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "core/strings.hpp"

namespace quillbox::codec {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet: 'A' maps to 0, 'a' to 26, '/' to 63. Other bytes keep -1, '=' included, so
// the decoder must handle padding before it looks a symbol up.
constexpr std::array<int, 256> make_decode_table() {
  std::array<int, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  }
  return table;
}
constexpr std::array<int, 256> decode_table = make_decode_table();

std::string describe_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7f) return concat("character '", c, "'");
  constexpr std::string_view hex = "0123456789ABCDEF";
  return concat("byte 0x", hex[byte >> 4], hex[byte & 15]);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep a byte of 0x80 or more from being sign-extended over its neighbours. "Man"
    // becomes 0x4D616E, split into 19, 22, 5, 46, which is "TWFu".
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                            static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bytes count as zero bits, as base64_decode demands: "M" gives 19 and 16, so
    // "TQ==".
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    out += '=';
  }
  return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  // Symbols are checked before the length, so a stray line break is reported at its offset and not
  // as a wrong length.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=' && decode_table[static_cast<unsigned char>(text[i])] < 0) {
      return std::unexpected(
          concat(describe_byte(text[i]), " at offset ", i, " is not in the base64 alphabet"));
    }
  }
  if (text.size() % 4 != 0) {
    return std::unexpected(
        concat("length ", text.size(), " is not a multiple of 4 (missing or extra '=' padding)"));
  }
  const std::size_t first_pad = text.find('=');
  if (first_pad != std::string_view::npos) {
    const std::size_t pads = text.size() - first_pad;
    // '=' passed the loop above at any position. Here "AB=C" fails because a symbol follows the
    // padding, and "A===" because three pads leave less than one byte.
    if (pads > 2 || text.find_first_not_of('=', first_pad) != std::string_view::npos) {
      return std::unexpected(concat("'=' at offset ", first_pad, " is not final padding"));
    }
  }
  const std::size_t pads = first_pad == std::string_view::npos ? 0 : text.size() - first_pad;

  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const int value =
          text[i + j] == '=' ? 0 : decode_table[static_cast<unsigned char>(text[i + j])];
      n = n << 6 | static_cast<std::uint32_t>(value);
    }
    const bool last = i + 4 == text.size();
    out += static_cast<char>(n >> 16 & 0xff);
    if (!last || pads < 2) out += static_cast<char>(n >> 8 & 0xff);
    if (!last || pads < 1) out += static_cast<char>(n & 0xff);
    // "TR==" gives n = 0x4D1000 and would decode to the same "M" as "TQ=="; refusing it leaves one
    // accepted text per byte string.
    if (last && ((pads == 2 && (n & 0xffff) != 0) || (pads == 1 && (n & 0xff) != 0))) {
      return std::unexpected(concat("the symbol at offset ", text.size() - pads - 1,
                                    " has non-zero unused bits (not canonical base64)"));
    }
  }
  return out;
}

void rc4_apply(std::span<const unsigned char> key, std::string& data) {
  if (key.empty()) return;
  std::array<unsigned char, 256> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(i);
  // The indices are unsigned char so that they wrap at 256, the size of the permutation.
  unsigned char j = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    j = static_cast<unsigned char>(j + s[i] + key[i % key.size()]);
    std::swap(s[i], s[j]);
  }
  unsigned char a = 0;
  unsigned char b = 0;
  for (char& byte : data) {
    a = static_cast<unsigned char>(a + 1);
    b = static_cast<unsigned char>(b + s[a]);
    std::swap(s[a], s[b]);
    byte = static_cast<char>(static_cast<unsigned char>(byte) ^
                             s[static_cast<unsigned char>(s[a] + s[b])]);
  }
}

// The caller must ensure i < text.size(), because the lead byte is read without a length check.
std::optional<char32_t> next_utf8_character(std::string_view text, std::size_t& i) noexcept {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char c = byte(i);
  ++i;
  if (c < 0x80) return c;
  std::size_t extra = 0;
  // These bounds apply to the second byte alone; later ones may be anything in 80..BF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1, value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2, value = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3, value = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return std::nullopt;
  }
  if (text.size() - i < extra || byte(i) < lo || byte(i) > hi) return std::nullopt;
  for (std::size_t k = 1; k < extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
  }
  for (std::size_t k = 0; k < extra; ++k) value = (value << 6) | (byte(i + k) & 0x3F);
  i += extra;
  return value;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    // The call moves i even on failure, hence the saved start.
    if (!next_utf8_character(text, i)) return start;
  }
  return std::nullopt;
}

}  // namespace quillbox::codec
