/*
 * Tests the way from a stored configuration file to the window settings: reading, base64,
 * deciphering, JSON parsing and the conversion by settings_from. The table suites write each row
 * to a real file, load it, and compare either the whole record with sample_config or the failing
 * step and its message. Tests that need no file call parse_config, parse_config_over or
 * settings_from directly. Expected lines and columns follow from the layout of object_text, so the
 * sample's members and these expectations have to change together.
 */
#include "core/config.hpp"
#include "core/settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <span>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config_cases.hpp"
#include "core/codec.hpp"
#include "support.hpp"

namespace quillbox {
namespace {

using test::Member;
using test::object_text;
using test::sample_config;
using test::sample_members;

// ---- The record and the flag rule ---------------------------------------------------------

TEST(ConfigKeys, FortyOneDistinctKeysMatchingTheRecordFields) {
  std::set<std::string_view> names;
  // Pointers to members have no order, only equality, so they are kept in a vector and searched
  // one by one instead of going into a set.
  std::vector<std::string Config::*> text_fields;
  for (const ConfigKey& key : config_keys) {
    names.insert(key.name);
    if (const auto* text = std::get_if<std::string Config::*>(&key.field)) {
      // Two keys that share a field would overwrite each other's value without any parse error,
      // which is why this is checked here.
      EXPECT_EQ(std::ranges::count(text_fields, *text), 0) << key.name << " shares a field";
      text_fields.push_back(*text);
    }
  }
  // The set drops repeated names, so this counts distinct ones. The two keys that are not among
  // the 39 text fields are the numbers width and height.
  EXPECT_EQ(names.size(), 41u);
  EXPECT_EQ(text_fields.size(), 39u);
  EXPECT_EQ(config_keys.front().name, "name");
  EXPECT_EQ(config_keys[2].name, "width");
  EXPECT_EQ(config_keys[3].name, "height");
  EXPECT_EQ(config_keys.back().name, "vio");
}

// Two answers for one text, since the flags follow two rules. For most texts, such as 1 or yes,
// both are false.
struct FlagCase {
  std::string_view text;
  bool on;
  bool is_false;
};

void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class FlagRule : public testing::TestWithParam<FlagCase> {};

TEST_P(FlagRule, OnlyTheExactLowerCaseWordsCount) {
  Config config;
  // The first pair of flags counts only for the exact word true, the second pair unless the text
  // is exactly false. So True leaves resizable off but no_frame_window on. chinese is the opposite
  // of useEnglish, which makes it true for an empty text.
  config.resizable = config.useEnglish = GetParam().text;
  config.noFrameWindow = config.showContextMenu = GetParam().text;
  const Settings settings = settings_from(config);
  EXPECT_EQ(settings.resizable, GetParam().on);
  EXPECT_EQ(settings.chinese, !GetParam().on);
  EXPECT_EQ(settings.no_frame_window, !GetParam().is_false);
  EXPECT_EQ(settings.show_context_menu, !GetParam().is_false);
}

// The last row has a NUL as its fifth byte, which a comparison of C strings would not see. The
// rows may hold views because string literals last for the whole program.
INSTANTIATE_TEST_SUITE_P(
    Texts, FlagRule,
    testing::Values(FlagCase{"true", true, false}, FlagCase{"True", false, false},
                    FlagCase{"TRUE", false, false}, FlagCase{"1", false, false},
                    FlagCase{"yes", false, false}, FlagCase{" true", false, false},
                    FlagCase{"true ", false, false}, FlagCase{"", false, false},
                    FlagCase{"false", false, true}, FlagCase{"False", false, false},
                    FlagCase{"false\n", false, false},
                    FlagCase{std::string_view("true\0", 5), false, false}));

TEST(ConfigJson, RecordToJsonAndBackIsTheSameRecord) {
  const Config config = sample_config();
  const std::string json = config_to_json(config);
  const auto parsed = parse_config(json);
  ASSERT_TRUE(parsed) << parsed.error().describe();
  EXPECT_EQ(*parsed, config);

  // ordered_json keeps the members in the order of the text; the plain json type would sort them
  // by key and hide a wrong order.
  const auto object = nlohmann::ordered_json::parse(json);
  std::size_t i = 0;
  for (const auto& [key, value] : object.items()) EXPECT_EQ(key, config_keys[i++].name);
  // The loop alone would also pass if the text ended early, so the count is checked as well.
  EXPECT_EQ(i, config_keys.size());
}

// ---- Stored layers, each case a real file -------------------------------------------------

class StoredFile : public testing::TestWithParam<test::StoredCase> {
 protected:
  // GoogleTest builds a new fixture for each row, so each gets its own folder.
  test::TempDir dir;
};

TEST_P(StoredFile, FailsAtItsStepOrLoads) {
  const auto& c = GetParam();
  const auto file = dir.path() / "resources/config.json";
  test::write_file(file, c.file);
  const auto loaded = load_config_file(file);
  // No step means that the file has to load, and the result is compared in full: a value lost or
  // changed in one of the layers fails too.
  if (!c.step) {
    ASSERT_TRUE(loaded) << loaded.error().describe();
    EXPECT_EQ(*loaded, sample_config());
    return;
  }
  ASSERT_FALSE(loaded) << "loaded a faulty file";
  // Most rows allow a single step; or_step adds others where the outcome depends on the key.
  const bool step_ok = loaded.error().step == *c.step ||
                       std::ranges::find(c.or_step, loaded.error().step) != c.or_step.end();
  EXPECT_TRUE(step_ok) << loaded.error().describe();
  EXPECT_NE(loaded.error().message.find(c.message_part), std::string::npos)
      << loaded.error().describe();
  // The description has to stay on one line, even for faults caused by a line break in the file.
  EXPECT_EQ(loaded.error().describe().find('\n'), std::string::npos);
}

// The row names become test names, so they have to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StoredFile, testing::ValuesIn(test::stored_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(StoredFileRead, MissingFileAndFolderFailAtTheReadStep) {
  test::TempDir dir;
  // The second path is the folder itself: it exists, yet it has to fail at the same step as the
  // absent file.
  for (const auto& path : {dir.path() / "absent.json", dir.path()}) {
    const auto loaded = load_config_file(path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().step, ConfigStep::read);
    EXPECT_NE(loaded.error().message.find(path.string()), std::string::npos);
    // rfind gives the last occurrence, so 0 means that the prefix stands at the start and is not
    // repeated later in the text.
    EXPECT_EQ(loaded.error().describe().rfind("config.json: read: ", 0), 0u);
  }
}

TEST(StoredKey, SealingUsesTheConfiguredKeyFromTheFirstKeystreamByte) {
  // If the macro listed fewer than 15 bytes, the array would be filled up with zeros and give
  // another key.
  constexpr std::array<unsigned char, 15> key{QUILLBOX_TEST_KEY_BYTES};
  std::string bytes = test::sample_json();
  // Builds the stored form by hand, ciphering in place before base64. An implementation that
  // discards the first keystream bytes, as some uses of RC4 do, would still undo its own sealing
  // but would not match this text.
  codec::rc4_apply(key, bytes);
  EXPECT_EQ(seal_config(test::sample_json()), codec::base64_encode(bytes));
  const auto unsealed = unseal_config(codec::base64_encode(bytes));
  ASSERT_TRUE(unsealed);
  EXPECT_EQ(*unsealed, test::sample_json());
}

// ---- The JSON step, each case a real file -------------------------------------------------

struct JsonCase {
  std::string name;
  std::string json;
  std::string error;  // empty: loads; otherwise the whole message of the json step
};

void PrintTo(const JsonCase& c, std::ostream* os) {
  *os << c.name;
}

// Works on its own copy of the list, so the sample stays unchanged and calls can be nested. A key
// that is not in the list changes nothing.
std::vector<Member> with(std::vector<Member> members, const std::string& key,
                         const std::string& value) {
  for (auto& member : members) {
    if (member.first == key) member.second = value;
  }
  return members;
}

std::vector<Member> without(std::vector<Member> members, std::initializer_list<std::string> keys) {
  std::erase_if(members,
                [&](const Member& m) { return std::ranges::find(keys, m.first) != keys.end(); });
  return members;
}

// Does not look for an equal key, which is what makes the duplicate cases possible.
std::vector<Member> plus(std::vector<Member> members, const std::string& key,
                         const std::string& value) {
  members.emplace_back(key, value);
  return members;
}

// "line L, column C" of the value of `key` in object_text(sample_members()).
std::string value_at(const std::string& key) {
  const auto members = sample_members();
  const auto it = std::ranges::find(members, key, &Member::first);
  const auto line = static_cast<std::size_t>(it - members.begin()) + 2;
  return "line " + std::to_string(line) + ", column " + std::to_string(key.size() + 5);
}

// The openings all come before the closings: depth 2 with square brackets gives [[]]. Reserving
// the full size avoids repeated growth for the very deep cases.
std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()));
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

std::vector<JsonCase> json_cases() {
  const auto m = sample_members();
  const std::string json = object_text(m);
  // The deep cases guard the stack: a parser that called itself for each of a million brackets
  // could run out of it. In deep_objects_in_unknown_key each opening is 5 characters long, so the
  // replace call inserts 0 right after the last one, where the innermost value belongs.
  return {
      {"complete_record", json, ""},
      {"members_in_reverse_order", object_text(std::vector<Member>(m.rbegin(), m.rend())), ""},
      {"compact", nlohmann::ordered_json::parse(json).dump(), ""},
      {"duplicate_with_equal_value", object_text(plus(m, "name", m[0].second)),
       "line 43, column 1: duplicate key \"name\""},
      {"duplicate_through_escape", object_text(plus(m, "\\u0076io", "\"x\"")),
       "line 43, column 1: duplicate key \"vio\""},
      {"flag_as_literal", object_text(with(m, "fullScreen", "true")),
       value_at("fullScreen") + ": key \"fullScreen\" must be a string, not a boolean"},
      {"width_as_string", object_text(with(m, "width", "\"1024\"")),
       value_at("width") + ": key \"width\" must be a number, not a string"},
      {"port_as_number", object_text(with(m, "portNum", "8080")),
       value_at("portNum") + ": key \"portNum\" must be a string, not a number"},
      {"name_null", object_text(with(m, "name", "null")),
       value_at("name") + ": key \"name\" must be a string, not null"},
      {"title_object", object_text(with(m, "exeTitle", "{}")),
       value_at("exeTitle") + ": key \"exeTitle\" must be a string, not an object"},
      {"app_id_array", object_text(with(m, "appId", "[\"a\"]")),
       value_at("appId") + ": key \"appId\" must be a string, not an array"},
      {"height_boolean", object_text(with(m, "height", "false")),
       value_at("height") + ": key \"height\" must be a number, not a boolean"},
      {"width_overflow", object_text(with(m, "width", "1e400")), "number overflow parsing '1e400'"},
      {"height_negative_overflow", object_text(with(m, "height", "-1e400")), "number overflow"},
      {"unknown_keys_of_any_shape",
       object_text(plus(plus(plus(plus(plus(m, "zz", "{\"a\":[1,{\"b\":null}],\"name\":true}"),
                                       "arr", "[[], {}, \"s\", 1.5, false]"),
                                  "nothing", "null"),
                             "count", "-12"),
                        "zz", "\"a second unknown zz\"")),
       ""},
      {"deep_arrays_in_unknown_key", object_text(plus(m, "deep", nested(1'000'000, "[", "]"))), ""},
      {"deep_objects_in_unknown_key",
       object_text(plus(m, "deep", nested(200'000, "{\"a\":", "}").replace(200'000 * 5, 0, "0"))),
       ""},
      {"empty_text", "",
       "line 1, column 1: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {"blanks_only", " \n\t", "line 2, column 2: syntax error"},
      {"top_level_string", "  \"text\"",
       "line 1, column 3: the top level must be an object, not a string"},
      {"top_level_number", "\n42",
       "line 2, column 1: the top level must be an object, not a number"},
      {"top_level_literal", "true",
       "line 1, column 1: the top level must be an object, not a boolean"},
      {"top_level_null", "null", "line 1, column 1: the top level must be an object, not null"},
      {"top_level_array", "[" + json + "]",
       "line 1, column 1: the top level must be an object, not an array"},
      {"second_object", json + "\n{}",
       "line 44, column 1: syntax error while parsing value - unexpected '{'; "
       "expected end of input"},
      {"trailing_garbage", json + " x", "line 43, column 3: syntax error"},
      {"trailing_blanks", json + " \r\n\t\n", ""},
      {"byte_order_mark", "\xEF\xBB\xBF" + json,
       "line 1, column 1: byte-order mark before the object"},
      {"comment", "// note\n" + json, "line 1, column 1: syntax error"},
      {"empty_object", "{}", "line 1, column 2: missing key \"name\""},
      {"several_missing", object_text(without(m, {"vio", "appId", "width"})),
       "line 40, column 1: missing key \"width\""},
      {"unterminated", json.substr(0, json.size() - 1), "line 43, column 1: syntax error"},
      {"missing_before_trailing", "{} {}", "line 1, column 2: missing key \"name\""},
  };
}

class JsonStep : public testing::TestWithParam<JsonCase> {
 protected:
  test::TempDir dir;
};

TEST_P(JsonStep, ReadsTheRecordOrReportsLineAndColumn) {
  const auto& c = GetParam();
  const auto file = dir.path() / "config.json";
  // Sealing makes the text pass the base64 and cipher steps, so a failure can only come from the
  // JSON step or from reading.
  test::write_file(file, seal_config(c.json));
  const auto loaded = load_config_file(file);
  if (c.error.empty()) {
    ASSERT_TRUE(loaded) << loaded.error().describe();
    EXPECT_EQ(*loaded, sample_config());
    return;
  }
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().step, ConfigStep::json);
  EXPECT_TRUE(loaded.error().message.starts_with("line ")) << loaded.error().message;
  // Looks for a part of the message, because some rows give only the position and others only the
  // reason.
  EXPECT_NE(loaded.error().message.find(c.error), std::string::npos) << loaded.error().message;
  EXPECT_EQ(loaded.error().describe(), "config.json: json: " + loaded.error().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonStep, testing::ValuesIn(json_cases()),
                         [](const auto& info) { return info.param.name; });

struct NumberCase {
  std::string text;
  double value;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << c.text;
}

class NumberValue : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberValue, WidthKeepsTheDoubleOfTheNumber) {
  // The text goes into the JSON as it is, so its spelling reaches the number parser unchanged.
  const auto parsed = parse_config(object_text(with(sample_members(), "width", GetParam().text)));
  ASSERT_TRUE(parsed) << parsed.error().describe();
  // Exact equality is meant: the parser has to round to the same double as the compiler does for
  // the literal in the row.
  EXPECT_EQ(parsed->width, GetParam().value);
  EXPECT_TRUE(std::isfinite(parsed->width));
}

// The rows include the largest unsigned and the smallest signed 64-bit integer, and one of 30
// digits that fits neither type. All have to arrive as doubles, even where precision is lost:
// 18446744073709551615 becomes 2 to the power of 64. The last row is the largest finite double,
// which still loads, while 1e400 in the table above is an overflow.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberValue,
    testing::Values(NumberCase{"1024.5", 1024.5}, NumberCase{"1024", 1024.0},
                    NumberCase{"-3", -3.0}, NumberCase{"1.5e3", 1500.0}, NumberCase{"0", 0.0},
                    NumberCase{"18446744073709551615", 18446744073709551615.0},
                    NumberCase{"-9223372036854775808", -9223372036854775808.0},
                    NumberCase{"123456789012345678901234567890", 123456789012345678901234567890.0},
                    NumberCase{"1.7976931348623157e308", std::numeric_limits<double>::max()}));

// An empty text is a value and not a missing key. The blank before the port is kept too, since
// parsing does not judge the port; check_config does that.
TEST(ConfigText, EscapesAreResolvedAndTextsAreKeptAsWritten) {
  const auto parsed = parse_config(object_text(
      with(with(with(sample_members(), "name", "\"caf\\u00e9\\n\\\"q\\\"\""), "exeTitle", "\"\""),
           "portNum", "\" 8080\"")));
  ASSERT_TRUE(parsed) << parsed.error().describe();
  EXPECT_EQ(parsed->name, "caf\xC3\xA9\n\"q\"");
  EXPECT_EQ(parsed->exeTitle, "");
  EXPECT_EQ(parsed->portNum, " 8080");
}

TEST(ConfigOver, KeysLeftOutKeepTheBaseValuesAndOtherRulesHold) {
  Config base = sample_config();
  const auto over = parse_config_over(R"({"width": 640, "exeTitle": "Mine", "other": [1]})", base);
  ASSERT_TRUE(over) << over.error().describe();
  // The same two changes are made to the base by hand, so the comparison covers all other keys as
  // well. The unknown key other must leave no trace.
  base.width = 640;
  base.exeTitle = "Mine";
  EXPECT_EQ(*over, base);

  const auto duplicate = parse_config_over(R"({"width": 640, "width": 640})", base);
  ASSERT_FALSE(duplicate);
  // Counted in the text above: the first member with its comma ends in column 14, a blank follows,
  // and the second key's quote is in column 16.
  EXPECT_EQ(duplicate.error().message, "line 1, column 16: duplicate key \"width\"");
  // A base record does not soften the other rules: a wrong type or a top level that is no object
  // is still refused.
  EXPECT_FALSE(parse_config_over(R"({"width": "640"})", base));
  EXPECT_FALSE(parse_config_over("[]", base));
}

TEST(ConfigExample, TheExampleConfigurationFollowsTheLoaderRules) {
  // The macro has to be a string literal, because it is joined to the file name at compile time.
  const auto text = read_config_file(QUILLBOX_EXAMPLES "/config.json");
  ASSERT_TRUE(text) << text.error().describe();
  const auto config = parse_config(*text);
  ASSERT_TRUE(config) << config.error().describe();
  EXPECT_TRUE(settings_from(*config).create_server);
  EXPECT_EQ(config->targetUrl, "index.html");
  EXPECT_EQ(config->width, 1024);
  EXPECT_EQ(config->height, 768);
  EXPECT_FALSE(settings_from(*config).chinese);
}

// An absurd configured size becomes a window that can be seen, not one that wraps round.
TEST(Settings, WindowSizeWithinBounds) {
  struct Case {
    double configured, width;
  };
  // Sizes are held between 100 and 16384, both included, and fractions are kept. 2147483648 is one
  // more than a 32-bit int can hold. Not-a-number compares false with both bounds, so it needs a
  // rule of its own: the default size.
  const Case cases[] = {
      {640, 640}, {640.5, 640.5}, {2147483648.0, 16384}, {1e308, 16384}, {-1e308, 100},
      {-1, 100},  {0, 100},       {std::nan(""), 800},   {16384, 16384}, {100, 100},
  };
  for (const auto& c : cases) {
    // Adds the configured value to a failure, which would otherwise not tell which row of the loop
    // it came from.
    SCOPED_TRACE(c.configured);
    Config config;
    config.width = c.configured;
    config.height = c.configured;
    const Settings settings = settings_from(config);
    EXPECT_EQ(settings.width, c.width);
    // Both dimensions share the same bounds and differ only in the default, 600 against 800.
    EXPECT_EQ(settings.height, std::isnan(c.configured) ? 600 : c.width);
  }
}

}  // namespace
}  // namespace quillbox
