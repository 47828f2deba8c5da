/*
 * Turns the stored configuration into a Config and back. Loading reads the file, undoes base64,
 * undoes the cipher and parses the JSON, with a UTF-8 check after reading and after deciphering;
 * the first step to fail ends the load and is named in the ConfigError. One table of key names and
 * member pointers drives both parsing and writing. While nlohmann-json sends events to
 * ConfigReader, TrackingIterator keeps a shared count of the characters read, from which the
 * reader works out where a fault lies.
 */
#include "core/config.hpp"

#include <algorithm>
#include <bitset>
#include <iterator>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/codec.hpp"
#include "core/package.hpp"
#include "core/platform.hpp"
#include "core/strings.hpp"

namespace quillbox {

// A key is known elsewhere by its index here, and the kind of member pointer decides whether its
// JSON value must be a string or a number. The size must match the number of entries: with a
// larger one the array still compiles, but ends in entries with an empty name and a null member
// pointer.
const std::array<ConfigKey, 41> config_keys{{
    {"name", &Config::name},
    {"targetUrl", &Config::targetUrl},
    {"width", &Config::width},
    {"height", &Config::height},
    {"userAgent", &Config::userAgent},
    {"customHeader", &Config::customHeader},
    {"fullScreen", &Config::fullScreen},
    {"uid", &Config::uid},
    {"resizable", &Config::resizable},
    {"disableDevTool", &Config::disableDevTool},
    {"disableCache", &Config::disableCache},
    {"mc", &Config::mc},
    {"quitTip", &Config::quitTip},
    {"backHome", &Config::backHome},
    {"noNewWindow", &Config::noNewWindow},
    {"maximizeWindow", &Config::maximizeWindow},
    {"showContextMenu", &Config::showContextMenu},
    {"singleInstance", &Config::singleInstance},
    {"quitClear", &Config::quitClear},
    {"autoStart", &Config::autoStart},
    {"newWindowInBrowser", &Config::newWindowInBrowser},
    {"noContentScale", &Config::noContentScale},
    {"appId", &Config::appId},
    {"hideWhenMinimize", &Config::hideWhenMinimize},
    {"version", &Config::version},
    {"exeTitle", &Config::exeTitle},
    {"exeAlert", &Config::exeAlert},
    {"alwaysOnTop", &Config::alwaysOnTop},
    {"enableApi", &Config::enableApi},
    {"useEnglish", &Config::useEnglish},
    {"hideWhenClose", &Config::hideWhenClose},
    {"privateMode", &Config::privateMode},
    {"createServer", &Config::createServer},
    {"portNum", &Config::portNum},
    {"errorPage", &Config::errorPage},
    {"noFrameWindow", &Config::noFrameWindow},
    {"antiScreenshot", &Config::antiScreenshot},
    {"simulateTouch", &Config::simulateTouch},
    {"savePosition", &Config::savePosition},
    {"useLocalFolder", &Config::useLocalFolder},
    {"vio", &Config::vio},
}};

namespace {

// QUILLBOX_CONFIG_KEY_BYTES is the build setting QUILLBOX_CONFIG_KEY as a list of byte values.
constexpr unsigned char config_key[] = {QUILLBOX_CONFIG_KEY_BYTES};
// A build setting of another length stops the compilation here.
static_assert(sizeof(config_key) == 15, "the configuration key is 15 bytes");

constexpr std::string_view step_name(ConfigStep step) {
  switch (step) {
    case ConfigStep::read:
      return "read";
    case ConfigStep::base64:
      return "base64";
    case ConfigStep::cipher:
      return "cipher";
    case ConfigStep::json:
      return "json";
  }
  return "unknown";
}

std::unexpected<ConfigError> fail(ConfigStep step, std::string message) {
  return std::unexpected(ConfigError{step, std::move(message)});
}

// "line L, column C" of a byte offset; columns count characters, the text being UTF-8.
std::string location(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return concat("line ", line, ", column ", column);
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Offset of the first character at or after `from` that is neither a blank nor `separator`
// (skipped at most once).
std::size_t skip_separator(std::string_view text, std::size_t from, char separator) {
  while (from < text.size() && is_blank(text[from])) ++from;
  // The separator is optional because the first key has no comma before it, and because the reader
  // must take the character after a number to see where the number ends, which may be that comma.
  if (from < text.size() && text[from] == separator) ++from;
  while (from < text.size() && is_blank(text[from])) ++from;
  return from;
}

// nlohmann-json's messages start with "[json.exception.KIND.N] " and, for syntax errors,
// "parse error at line L, column C: "; the location is given by ours instead.
std::string reader_message(const std::string& what) {
  // Each prefix is cut only if its closing mark is found, so a message of another shape passes
  // through unchanged.
  std::string_view message = what;
  if (message.starts_with("[json.exception.")) {
    if (const auto end = message.find("] "); end != std::string_view::npos) {
      message.remove_prefix(end + 2);
    }
  }
  if (message.starts_with("parse error")) {
    if (const auto colon = message.find(": "); colon != std::string_view::npos) {
      message.remove_prefix(colon + 2);
    }
  }
  return std::string(message);
}

// A forward iterator over the text that records how far the JSON reader has read, because
// the SAX events carry no position of their own.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  // The begin pointer and the counter must outlive the iterator. Copies share the counter, so it
  // is updated whichever copy the library advances.
  TrackingIterator(const char* at, const char* begin, std::size_t* consumed)
      : at_(at), begin_(begin), consumed_(consumed) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    // The count is worked out from the position, not incremented, so a second copy passing over
    // the same text does not count it twice.
    ++at_;
    *consumed_ = static_cast<std::size_t>(at_ - begin_);
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  // Only positions are compared, which is all the test for the end of the text needs.
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_ = nullptr;
  const char* begin_ = nullptr;
  std::size_t* consumed_ = nullptr;
};

enum class JsonType { null, boolean, number, string, object, array };

constexpr std::string_view type_name(JsonType type) {
  switch (type) {
    case JsonType::null:
      return "null";
    case JsonType::boolean:
      return "a boolean";
    case JsonType::number:
      return "a number";
    case JsonType::string:
      return "a string";
    case JsonType::object:
      return "an object";
    case JsonType::array:
      return "an array";
  }
  return "a value";
}

// One past the last index, which is also what key_index returns for a name that is not in the
// table.
constexpr std::size_t no_key = config_keys.size();

std::size_t key_index(std::string_view name) {
  const auto it = std::ranges::find(config_keys, name, &ConfigKey::name);
  return static_cast<std::size_t>(it - config_keys.begin());
}

// SAX handler that fills the record by key. Depth is counted here, so values of unknown keys
// are skipped whatever their nesting; nlohmann-json's SAX parser keeps its own nesting in a
// vector, not on the call stack.
class ConfigReader {
 public:
  // The text, the counter and the record are not copied and must outlive the reader. A callback
  // that returns false stops the parsing; the record may then be partly filled, so it must not be
  // used after an error.
  ConfigReader(std::string_view text, const std::size_t& consumed, Config& config,
               bool keys_required)
      : text_(text), consumed_(consumed), config_(config), keys_required_(keys_required) {}

  const std::optional<ConfigError>& error() const { return error_; }

  bool null() { return scalar(JsonType::null); }
  bool boolean(bool) { return scalar(JsonType::boolean); }
  // Integers are stored as double, so 1024 and 1024.0 fill a field alike, and values beyond 2^53
  // may be rounded.
  bool number_integer(std::int64_t value) { return number(static_cast<double>(value)); }
  bool number_unsigned(std::uint64_t value) { return number(static_cast<double>(value)); }
  bool number_float(double value, const std::string&) { return number(value); }
  bool string(std::string& value) {
    // Only a known key directly inside the top-level object fills a field. In {"x": {"name": "a"}}
    // the inner string arrives at depth 2 and is passed over by scalar().
    if (depth_ == 1 && current_ != no_key) {
      const auto* field = std::get_if<std::string Config::*>(&config_keys[current_].field);
      if (field == nullptr) return wrong_type(JsonType::string);
      // The parameter is a non-const reference, so the text can be moved out of the library's
      // buffer without a copy.
      config_.*(*field) = std::move(value);
      mark();
      return true;
    }
    return scalar(JsonType::string);
  }
  // The library's SAX interface requires this callback; JSON text has no binary values.
  bool binary(nlohmann::json::binary_t&) { return scalar(JsonType::string); }

  bool start_object(std::size_t) { return open(JsonType::object); }
  bool start_array(std::size_t) { return open(JsonType::array); }
  bool end_array() {
    --depth_;
    mark();
    return true;
  }
  bool end_object() {
    --depth_;
    mark();
    if (depth_ == 0 && keys_required_) {
      for (std::size_t i = 0; i < config_keys.size(); ++i) {
        if (!seen_[i]) {
          return error_at(consumed_ - 1, concat("missing key \"", config_keys[i].name, "\""));
        }
      }
    }
    return true;
  }

  bool key(std::string& name) {
    // Nested names leave current_ alone. It is no_key all through a nested value, since open()
    // refuses a container under a known key.
    if (depth_ != 1) {
      mark();
      return true;
    }
    // This must come before mark(): last_end_ still points behind the previous value, so the
    // result is the opening quote of this key.
    const std::size_t start = skip_separator(text_, last_end_, ',');
    current_ = key_index(name);
    if (current_ != no_key) {
      // A repeated known key is an error, not a silent overwrite. Repeated unknown keys pass, as
      // they have no bit in seen_.
      if (seen_[current_]) return error_at(start, concat("duplicate key \"", name, "\""));
      seen_[current_] = true;
    }
    mark();
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) {
    // The library counts characters from one, so one is taken off to get an offset; zero is kept
    // apart because the unsigned value would wrap.
    return error_at(position == 0 ? 0 : position - 1, reader_message(ex.what()));
  }

 private:
  bool number(double value) {
    if (depth_ == 1 && current_ != no_key) {
      const auto* field = std::get_if<double Config::*>(&config_keys[current_].field);
      if (field == nullptr) return wrong_type(JsonType::number);
      config_.*(*field) = value;
      mark();
      return true;
    }
    return scalar(JsonType::number);
  }

  bool scalar(JsonType type) {
    if (depth_ == 0) return not_an_object(type);
    // Strings and numbers that fit their field were stored before this point, so whatever arrives
    // here for a known key has the wrong type: {"width": true} fails, while {"extra": true} is
    // skipped.
    if (depth_ == 1 && current_ != no_key) return wrong_type(type);
    mark();
    return true;
  }

  bool open(JsonType type) {
    if (depth_ == 0 && type != JsonType::object) return not_an_object(type);
    // No field can hold an object or array, so opening one under a known key is an error whatever
    // it contains.
    if (depth_ == 1 && current_ != no_key) return wrong_type(type);
    ++depth_;
    mark();
    return true;
  }

  bool not_an_object(JsonType type) {
    // Blanks are skipped anyway, so passing a blank as the separator means that there is none to
    // pass over.
    return error_at(skip_separator(text_, 0, ' '),
                    concat("the top level must be an object, not ", type_name(type)));
  }

  bool wrong_type(JsonType type) {
    const ConfigKey& key = config_keys[current_];
    const bool wants_number = std::holds_alternative<double Config::*>(key.field);
    return error_at(skip_separator(text_, last_end_, ':'),
                    concat("key \"", key.name, "\" must be ",
                           type_name(wants_number ? JsonType::number : JsonType::string), ", not ",
                           type_name(type)));
  }

  // Returns false so that a callback can record the error and stop the parser in one statement.
  bool error_at(std::size_t offset, std::string message) {
    error_ = ConfigError{ConfigStep::json, concat(location(text_, offset), ": ", message)};
    return false;
  }

  // Each accepted event must end with this call; without it the next error would be located from
  // an older token.
  void mark() { last_end_ = consumed_; }

  std::string_view text_;
  const std::size_t& consumed_;
  Config& config_;
  bool keys_required_;
  // Zero outside the top-level value, one directly inside the top-level object.
  std::size_t depth_ = 0;
  std::size_t current_ = no_key;
  std::size_t last_end_ = 0;
  std::bitset<config_keys.size()> seen_;
  std::optional<ConfigError> error_;
};

ConfigResult<Config> parse(std::string_view json, Config config, bool keys_required) {
  // nlohmann-json skips a byte-order mark without complaint, so it has to be refused before
  // parsing.
  if (json.starts_with("\xEF\xBB\xBF")) {
    return fail(ConfigStep::json, concat(location(json, 0), ": byte-order mark before the object"));
  }
  std::size_t consumed = 0;
  ConfigReader reader(json, consumed, config, keys_required);
  const TrackingIterator first(json.data(), json.data(), &consumed);
  const TrackingIterator last(json.data() + json.size(), json.data(), &consumed);
  const bool ok = nlohmann::json::sax_parse(first, last, &reader);
  // The handler's own error goes first because it carries the location; the general message serves
  // only when parsing stopped without one.
  if (reader.error()) return std::unexpected(*reader.error());
  if (!ok) return fail(ConfigStep::json, concat(location(json, consumed), ": unreadable JSON"));
  return config;
}

}  // namespace

std::string ConfigError::describe() const {
  return concat("config.json: ", step_name(step), ": ", message);
}

ConfigResult<std::string> config_text(std::string bytes, std::string_view source) {
  if (const auto bad = codec::first_invalid_utf8(bytes)) {
    return fail(ConfigStep::read, concat(source, " is not UTF-8 text (byte offset ", *bad, ")"));
  }
  return bytes;
}

ConfigResult<std::string> read_config_file(const std::filesystem::path& file) {
  auto bytes = read_file_bytes(file);
  if (!bytes) return fail(ConfigStep::read, std::move(bytes.error()));
  return config_text(std::move(*bytes), path_to_utf8(file));
}

ConfigResult<std::string> unseal_config(std::string_view stored) {
  // The decoder accepts no line breaks, so a stored file with a newline at its end fails at this
  // step.
  auto bytes = codec::base64_decode(stored);
  if (!bytes) return fail(ConfigStep::base64, std::move(bytes.error()));
  codec::rc4_apply(config_key, *bytes);
  // RC4 gives output for any key and cannot report a wrong one. This check catches a result that
  // is not text; one that happens to be valid UTF-8 goes on to the JSON reader.
  if (const auto bad = codec::first_invalid_utf8(*bytes)) {
    return fail(ConfigStep::cipher, concat("the deciphered bytes are not UTF-8 (byte offset ", *bad,
                                           "); was the file sealed with another key?"));
  }
  return std::move(*bytes);
}

std::string seal_config(std::string_view json) {
  // The cipher works in place, so it gets a copy. The input is not checked here: text that is not
  // UTF-8 is sealed too and fails only in unseal_config.
  std::string bytes(json);
  codec::rc4_apply(config_key, bytes);
  return codec::base64_encode(bytes);
}

ConfigResult<Config> parse_config(std::string_view json) {
  return parse(json, Config{}, true);
}

ConfigResult<Config> parse_config_over(std::string_view json, Config base) {
  return parse(json, std::move(base), false);
}

// Meant as the base for parse_config_over. Keys not set here, such as portNum, stay empty. Flags
// are texts, so an author's record must say "true" in quotes; a JSON boolean is refused.
Config packaging_defaults() {
  Config c;
  c.targetUrl = "index.html";
  c.width = 1024;
  c.height = 768;
  c.fullScreen = "false";
  c.resizable = "true";
  c.disableDevTool = "false";
  c.disableCache = "false";
  c.quitTip = "false";
  c.noNewWindow = "false";
  c.maximizeWindow = "false";
  c.showContextMenu = "true";
  c.singleInstance = "false";
  c.quitClear = "false";
  c.autoStart = "false";
  c.newWindowInBrowser = "false";
  c.noContentScale = "false";
  c.hideWhenMinimize = "false";
  c.alwaysOnTop = "false";
  c.useEnglish = "true";
  c.hideWhenClose = "false";
  c.privateMode = "false";
  c.createServer = "false";
  c.noFrameWindow = "false";
  c.antiScreenshot = "false";
  c.savePosition = "false";
  c.useLocalFolder = "false";
  return c;
}

std::string config_to_json(const Config& config) {
  // The ordered variant keeps keys in the order of insertion, here the table's; the plain json
  // type would sort them by name.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const ConfigKey& key : config_keys) {
    // The lambda is compiled for both kinds of member pointer, so texts are written as strings and
    // sizes as floating-point numbers, 1024 as 1024.0.
    std::visit([&](auto field) { object[std::string(key.name)] = config.*field; }, key.field);
  }
  // With the default handler dump() throws on invalid UTF-8. Here bad bytes become U+FFFD, so such
  // a text does not read back unchanged.
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ConfigResult<Config> load_config_file(const std::filesystem::path& file) {
  auto text = read_config_file(file);
  if (!text) return std::unexpected(std::move(text.error()));
  auto json = unseal_config(*text);
  if (!json) return std::unexpected(std::move(json.error()));
  return parse_config(*json);
}

ConfigResult<Config> load_config() {
  // The path starts from the executable's folder, so the working directory does not matter.
  auto dir = executable_dir();
  if (!dir) return fail(ConfigStep::read, std::move(dir.error()));
  return load_config_file(package::beside(*dir, package::config_file));
}

}  // namespace quillbox
