/*
 * Checks three byte-level functions against fixed tables: strict base64, the RC4 stream cipher and
 * a scan that finds the first ill-formed UTF-8 sequence. Each table has a case struct, a
 * parameterised suite whose TEST_P body reads one row through GetParam, and an instantiation that
 * supplies the rows, so a new case is just a new row. Failing input is judged by the offset or the
 * message it yields, not merely by being refused.
 */
#include "core/codec.hpp"

#include <gtest/gtest.h>

namespace quillbox::codec {
namespace {

struct Base64Case {
  std::string bytes;
  std::string text;
};

void PrintTo(const Base64Case& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class Base64Vectors : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64Vectors, EncodesAndDecodesTheRfcVectors) {
  EXPECT_EQ(base64_encode(GetParam().bytes), GetParam().text);
  const auto decoded = base64_decode(GetParam().text);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, GetParam().bytes);
}

// The rows walk through the padding forms: one byte over a multiple of three gives ==, two give =,
// none gives no padding. The last row reaches the symbols + and /: FB FF 00 splits into the
// six-bit values 62, 63, 60 and 0, hence +/8A. Its explicit length keeps the NUL.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors,
                         testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="},
                                         Base64Case{"fo", "Zm8="}, Base64Case{"foo", "Zm9v"},
                                         Base64Case{"foob", "Zm9vYg=="},
                                         Base64Case{"fooba", "Zm9vYmE="},
                                         Base64Case{"foobar", "Zm9vYmFy"},
                                         Base64Case{std::string("\xFB\xFF\x00", 3), "+/8A"}));

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 37 is one more than a multiple of three, so the lengths 0, 37 and 74 leave remainders 0, 1 and
  // 2 and meet all three padding forms.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const auto decoded = base64_decode(base64_encode(all.substr(0, n)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, all.substr(0, n));
  }
}

struct BadBase64 {
  std::string text;
  std::string message_part;
};

void PrintTo(const BadBase64& c, std::ostream* os) {
  *os << testing::PrintToString(c.text);
}

class Base64Rejects : public testing::TestWithParam<BadBase64> {};

TEST_P(Base64Rejects, NamesTheFault) {
  const auto decoded = base64_decode(GetParam().text);
  ASSERT_FALSE(decoded) << "accepted " << GetParam().text;
  EXPECT_NE(decoded.error().find(GetParam().message_part), std::string::npos) << decoded.error();
}

// A symbol outside the alphabet is reported before a bad length: "Zm9v\n" has five bytes, yet the
// message names the byte at offset 4. Unused bits have to be zero so that each byte string has one
// encoding. In Zh== the h is 33, binary 100001, and its last four bits belong to no byte; g, 32,
// is the accepted form. In Zm9= the 9 is 61, binary 111101, with two such bits.
INSTANTIATE_TEST_SUITE_P(Strict, Base64Rejects,
                         testing::Values(BadBase64{"Zg", "length 2 is not a multiple of 4"},
                                         BadBase64{"Zm9vYg=", "not a multiple of 4"},
                                         BadBase64{"Zm9v\n", "byte 0x0A at offset 4"},
                                         BadBase64{"Zm9 v", "byte 0x20 at offset 3"},
                                         BadBase64{"Zm9-", "character '-' at offset 3"},
                                         BadBase64{"Zm9_", "character '_' at offset 3"},
                                         BadBase64{"{}==", "character '{' at offset 0"},
                                         BadBase64{"Zh==", "offset 1 has non-zero unused bits"},
                                         BadBase64{"Zm9=", "offset 2 has non-zero unused bits"},
                                         BadBase64{"Z===", "'=' at offset 1 is not final padding"},
                                         BadBase64{"====", "'=' at offset 0"},
                                         BadBase64{"Zg==Zm9v",
                                                   "'=' at offset 2 is not final padding"},
                                         BadBase64{"Zg=a", "'=' at offset 2"},
                                         BadBase64{"\xC3\xA9\x41\x41", "byte 0xC3 at offset 0"}));

struct Rc4Case {
  std::string key;
  std::string plain;
  std::string cipher_hex;
};

void PrintTo(const Rc4Case& c, std::ostream* os) {
  *os << c.cipher_hex;
}

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned because a plain char may be signed, and a byte such as 0xBB
  // would then give a negative index. As 187 it gives 11 and 11, so BB.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A view without a copy, so the string must outlive the span. The callers pass a field of the test
// parameter, which lasts for the whole test.
std::span<const unsigned char> key_bytes(const std::string& key) {
  return {reinterpret_cast<const unsigned char*>(key.data()), key.size()};
}

class Rc4Vectors : public testing::TestWithParam<Rc4Case> {};

TEST_P(Rc4Vectors, MatchesThePublishedVectorsAndDeciphersBack) {
  std::string data = GetParam().plain;
  rc4_apply(key_bytes(GetParam().key), data);
  EXPECT_EQ(hex(data), GetParam().cipher_hex);
  // RC4 combines data and keystream by exclusive or, so the same key applied again restores the
  // text. This holds only if each call starts the keystream from its beginning.
  rc4_apply(key_bytes(GetParam().key), data);
  EXPECT_EQ(data, GetParam().plain);
}

// The last row enciphers zero bytes, which makes the result the keystream itself.
INSTANTIATE_TEST_SUITE_P(
    Published, Rc4Vectors,
    testing::Values(Rc4Case{"Key", "Plaintext", "BBF316E8D940AF0AD3"},
                    Rc4Case{"Wiki", "pedia", "1021BF0420"},
                    Rc4Case{"Secret", "Attack at dawn", "459448701A190F4FA514250A38D4"},
                    // RFC 6229, 40-bit key 0x0102030405: the first keystream bytes
                    Rc4Case{"\x01\x02\x03\x04\x05", std::string(16, '\0'),
                            "B2396305F03DC027CCC3524A0A1118A8"}));

struct Utf8Case {
  std::string text;
  // No value means that the whole text is well formed.
  std::optional<std::size_t> bad_offset;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
  *os << testing::PrintToString(c.text);
}

class Utf8Check : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Check, FindsTheFirstIllFormedSequence) {
  EXPECT_EQ(first_invalid_utf8(GetParam().text), GetParam().bad_offset);
}

// The offset is that of the first byte of the bad sequence, not of the byte that spoils it: for ok
// followed by E4 B8 it is 2, where the cut-off sequence starts. A NUL inside the text is valid,
// and needs the explicit length 3 to be part of it.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Check,
    testing::Values(Utf8Case{"", std::nullopt}, Utf8Case{"plain ascii", std::nullopt},
                    Utf8Case{"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", std::nullopt},
                    Utf8Case{std::string("a\0b", 3), std::nullopt},
                    Utf8Case{"ab\x80", 2},            // lone continuation byte
                    Utf8Case{"\xC0\x80", 0},          // overlong NUL
                    Utf8Case{"x\xE0\x80\xAF", 1},     // overlong slash
                    Utf8Case{"\xED\xA0\x80", 0},      // surrogate
                    Utf8Case{"\xF4\x90\x80\x80", 0},  // above U+10FFFF
                    Utf8Case{"ok\xE4\xB8", 2},        // truncated at the end
                    Utf8Case{"\xFF", 0}, Utf8Case{"abc\xFE", 3}));

}  // namespace
}  // namespace quillbox::codec
