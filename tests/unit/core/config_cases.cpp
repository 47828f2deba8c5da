/*
 * Builds a sample record and a table of stored files, sound and faulty, for tests of the
 * configuration loader. sample_config gives the values, sample_members turns them into JSON texts,
 * object_text lays these out one per line, and seal_config gives the stored form. stored_cases
 * then spoils one layer at a time and names the step that has to refuse. The line numbers in its
 * messages follow from that layout, so a new key or line break moves them.
 */
#include "config_cases.hpp"

#include <array>
#include <string_view>

#include "core/codec.hpp"

namespace quillbox::test {

Config sample_config() {
  Config config;
  int n = 0;
  for (const ConfigKey& key : config_keys) {
    ++n;
    if (const auto* text = std::get_if<std::string Config::*>(&key.field)) {
      // The number counts all keys, so no two generated texts are equal and a mix-up of two fields
      // shows in a comparison. The first key, name, gets name-1.
      config.*(*text) = std::string(key.name) + "-" + std::to_string(n);
    }
  }
  // These assignments follow the loop because useEnglish, noFrameWindow and portNum replace texts
  // it has generated. The loop passes over width and height, as their fields are not strings.
  config.width = 1024.5;
  config.height = 768;
  config.useEnglish = "true";
  config.noFrameWindow = "false";
  config.portNum = "8080";  // a port the runtime accepts
  return config;
}

std::vector<Member> sample_members() {
  const Config config = sample_config();
  std::vector<Member> members;
  for (const ConfigKey& key : config_keys) {
    if (const auto* text = std::get_if<std::string Config::*>(&key.field)) {
      // The value is quoted without escaping, so the sample texts must not hold a quote, a
      // backslash or a control character.
      members.emplace_back(key.name, "\"" + config.*(*text) + "\"");
    } else {
      // Width and height are the only keys without a text field. The two literals have to agree
      // with the numbers set in sample_config.
      members.emplace_back(key.name, key.name == "width" ? "1024.5" : "768");
    }
  }
  return members;
}

std::string object_text(const std::vector<Member>& members) {
  std::string text = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    text += "\"" + members[i].first + "\": " + members[i].second;
    text += i + 1 < members.size() ? ",\n" : "\n";
  }
  return text + "}";
}

std::string sample_json() {
  return object_text(sample_members());
}

// Appends blanks, which JSON allows after the object, until the length leaves the right remainder
// by three: 2 for one pad, 1 for two pads. This works because the cipher keeps the length, so
// base64 sees as many bytes as the JSON has.
std::string sealed_with_padding(std::string json, std::size_t pads) {
  while (json.size() % 3 != (3 - pads) % 3) json += ' ';
  return seal_config(json);
}

namespace {

// The next symbol of the base64 alphabet; on a final symbol with zero unused bits it sets one.
char next_symbol(char c) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // A final symbol before one or two pads has a value that is a multiple of 4 or 16, so the index
  // stays inside the alphabet: g, 32, becomes h, 33. The last symbol, /, has no successor and must
  // not be passed.
  return alphabet[alphabet.find(c) + 1];
}

}  // namespace

std::vector<StoredCase> stored_cases() {
  const std::string record = sample_json();
  const std::string sealed = seal_config(record);
  const std::string one_pad = sealed_with_padding(record, 1);
  const std::string two_pads = sealed_with_padding(record, 2);

  std::string unpadded = two_pads;
  unpadded.resize(unpadded.size() - 2);
  std::string noncanonical_one = one_pad;
  // The last data symbol is second from the end before one pad and third from the end before two.
  noncanonical_one[noncanonical_one.size() - 2] =
      next_symbol(noncanonical_one[noncanonical_one.size() - 2]);
  std::string noncanonical_two = two_pads;
  noncanonical_two[noncanonical_two.size() - 3] =
      next_symbol(noncanonical_two[noncanonical_two.size() - 3]);
  std::string inner_pad = sealed;
  // Replacing a symbol keeps the length a multiple of four, so the length rule cannot refuse the
  // text first.
  inner_pad[4] = '=';
  std::string url_safe = sealed;
  url_safe[0] = '-';

  std::string other_key_bytes = record;
  constexpr std::array<unsigned char, 15> other_key{'a', 'n', 'o', 't', 'h', 'e', 'r', '-',
                                                    'k', 'e', 'y', '-', '1', '2', '3'};
  codec::rc4_apply(other_key, other_key_bytes);

  using enum ConfigStep;
  // The steps run in the order read, base64, cipher, json, so a case for a later step must be
  // sound in the earlier ones. In deciphered_not_utf8 ten bytes precede C3, and 28 cannot continue
  // it, hence offset 10. What another_key deciphers to depends on the configured key, so it may
  // fail at cipher or json, with any message.
  return {
      {"sealed_record", sealed, std::nullopt},
      {"one_pad", one_pad, std::nullopt},
      {"two_pads", two_pads, std::nullopt},
      {"blanks_around_object", seal_config(" \t\r\n" + record + "\r\n \t"), std::nullopt},
      {"trailing_newline", sealed + "\n", base64, {}, "byte 0x0A at offset"},
      {"crlf", sealed + "\r\n", base64, {}, "byte 0x0D"},
      {"plain_json", record, base64, {}, "character '{' at offset 0 is not in the base64 alphabet"},
      {"byte_order_mark", "\xEF\xBB\xBF" + sealed, base64, {}, "byte 0xEF at offset 0"},
      {"blank_inside", sealed.substr(0, 8) + " " + sealed.substr(8), base64, {}, "offset 8"},
      {"url_safe_alphabet", url_safe, base64, {}, "character '-' at offset 0"},
      {"missing_padding", unpadded, base64, {}, "not a multiple of 4"},
      {"padding_inside", inner_pad, base64, {}, "'=' at offset 4"},
      {"three_pads", sealed.substr(0, sealed.size() - 4) + "A===", base64, {}, "not final padding"},
      {"noncanonical_one_pad", noncanonical_one, base64, {}, "non-zero unused bits"},
      {"noncanonical_two_pads", noncanonical_two, base64, {}, "non-zero unused bits"},
      {"not_utf8_file", sealed + "\xFF", read, {}, "is not UTF-8 text (byte offset"},
      {"deciphered_not_utf8",
       seal_config("{\"name\": \"\xC3\x28\"}"),
       cipher,
       {},
       "byte offset 10"},
      {"another_key", codec::base64_encode(other_key_bytes), cipher, {json}, ""},
      {"empty_file", "", json, {}, "line 1, column 1: "},
      {"second_value", seal_config(record + "\n{}"), json, {}, "line 44, column 1: "},
      {"duplicate_key",
       seal_config(object_text([] {
         auto m = sample_members();
         m.emplace_back("name", "\"again\"");
         return m;
       }())),
       json,
       {},
       "line 43, column 1: duplicate key \"name\""},
  };
}

}  // namespace quillbox::test
