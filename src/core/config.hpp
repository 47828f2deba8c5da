// The runtime configuration of a packaged site and the loader of its stored form.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace quillbox {

// One field per key of config.json, in declaration order. Every field is required.
// Flags are kept as the texts they are stored as; settings_from (core/settings.hpp) reads them.
struct Config {
  std::string name;
  std::string targetUrl;
  double width = 0;
  double height = 0;
  std::string userAgent;
  std::string customHeader;
  std::string fullScreen;
  std::string uid;
  std::string resizable;
  std::string disableDevTool;
  std::string disableCache;
  std::string mc;
  std::string quitTip;
  std::string backHome;
  std::string noNewWindow;
  std::string maximizeWindow;
  std::string showContextMenu;
  std::string singleInstance;
  std::string quitClear;
  std::string autoStart;
  std::string newWindowInBrowser;
  std::string noContentScale;
  std::string appId;
  std::string hideWhenMinimize;
  std::string version;
  std::string exeTitle;
  std::string exeAlert;
  std::string alwaysOnTop;
  std::string enableApi;
  std::string useEnglish;
  std::string hideWhenClose;
  std::string privateMode;
  std::string createServer;
  std::string portNum;
  std::string errorPage;
  std::string noFrameWindow;
  std::string antiScreenshot;
  std::string simulateTouch;
  std::string savePosition;
  std::string useLocalFolder;
  std::string vio;

  friend bool operator==(const Config&, const Config&) = default;
};

// A key of the record: its JSON name and the field it fills.
struct ConfigKey {
  std::string_view name;
  std::variant<std::string Config::*, double Config::*> field;
};

// All 41 keys in declaration order (the order in which a missing key is reported).
extern const std::array<ConfigKey, 41> config_keys;

// The step of loading that failed, outermost first.
enum class ConfigStep { read, base64, cipher, json };

struct ConfigError {
  ConfigStep step;
  std::string message;  // for the json step: "line L, column C: ..."

  // One line: the step and the message, e.g. "config.json: base64: ...".
  std::string describe() const;
};

template <class T>
using ConfigResult = std::expected<T, ConfigError>;

// Reads resources/config.json beside the running executable.
ConfigResult<Config> load_config();
// The same steps for a file anywhere.
ConfigResult<Config> load_config_file(const std::filesystem::path& file);
// Stored text (base64 of RC4) to the JSON text it carries, checked to be UTF-8.
ConfigResult<std::string> unseal_config(std::string_view stored);
// The reading step: the whole file, checked to be UTF-8 text.
ConfigResult<std::string> read_config_file(const std::filesystem::path& file);
// The same check for bytes read elsewhere (standard input); `source` names them in errors.
ConfigResult<std::string> config_text(std::string bytes, std::string_view source);
// JSON text to the record, by the loader's rules.
ConfigResult<Config> parse_config(std::string_view json);
// The same rules, except that a key left out keeps its value from `base`; for the packaging
// tool, whose input may rely on defaults.
ConfigResult<Config> parse_config_over(std::string_view json, Config base);
// What quillbox-pack's build puts in for a key that the author's record leaves out: each
// key's documented default.
Config packaging_defaults();
// The inverse of unseal_config: JSON text to stored text.
std::string seal_config(std::string_view json);
// The record as a JSON object, keys in declaration order.
std::string config_to_json(const Config& config);

}  // namespace quillbox
