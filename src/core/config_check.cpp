/*
 * Looks for mistakes in a Config that has already been parsed and returns them as problems,
 * without changing the record. check_config judges the port and the window size, then reads the
 * JSON text again, because the loader skips unknown keys silently and the record holds no trace of
 * them. check_start_page stands apart because it needs the site's folder and asks the file system.
 * An unusable port or size is an error; the other findings are warnings.
 */
#include "core/config_check.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include <nlohmann/json.hpp>

#include "core/platform.hpp"
#include "core/port.hpp"
#include "core/settings.hpp"
#include "core/strings.hpp"

namespace quillbox {

namespace {

// Changes ASCII letters only and does not depend on the locale.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Optimal string alignment distance of the lower-cased texts.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const std::size_t n = b.size();
  // Rows for i-2, i-1 and i. The oldest is needed for swapped neighbours: "widht" is one edit from
  // "width", where plain substitutions would make it two.
  std::vector<std::size_t> before(n + 1), previous(n + 1), current(n + 1);
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= n; ++j) {
      const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // The order matters: previous must be saved before current overwrites it. The result is then
    // in previous, also when a is empty and the loop never ran.
    before = previous;
    previous = current;
  }
  return previous[n];
}

// The shortest text that reads back as `value`: 1024, 1024.5, 1e+300, inf.
std::string number_text(double value) {
  char text[64];
  // Fixed notation keeps ordinary sizes free of an exponent. to_chars writes no terminating zero,
  // so the length comes from result.ptr.
  const auto format =
      std::abs(value) < 1e15 ? std::chars_format::fixed : std::chars_format::general;
  const auto result = std::to_chars(text, text + sizeof text, value, format);
  return std::string(text, result.ptr);
}

void check_extent(std::vector<ConfigProblem>& problems, std::string_view key, double value) {
  // The finite test is needed for NaN, which fails every comparison and would pass both branches
  // unreported.
  if (!std::isfinite(value) || value <= 0) {
    problems.push_back({std::string(key), Severity::error,
                        concat(key, " ", number_text(value),
                               " is not a window size: give a positive number of pixels")});
  } else if (value < min_window_extent || value > max_window_extent) {
    problems.push_back(
        {std::string(key), Severity::warning,
         concat(key, " ", number_text(value), " is outside ", number_text(min_window_extent), "..",
                number_text(max_window_extent), "; the window gets ",
                number_text(std::clamp(value, min_window_extent, max_window_extent)))});
  }
}

// A percent-encoded path as the local server reads it; invalid escapes stay as written.
std::string percent_decoded(std::string_view text) {
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present, so "%4" at the end stays as written, while "%20" gives 2 * 16 +
    // 0 = 32, a blank. Decoded output is not decoded again: "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// There are three outcomes: an error for text that is no port, nullopt for an empty text or zero,
// meaning no fixed port, and otherwise the port.
std::expected<std::optional<std::uint16_t>, std::string> configured_port(
    std::string_view port_num) {
  if (port_num.empty()) return std::nullopt;
  const auto port = parse_port(port_num);
  if (!port) return std::unexpected(concat("Invalid port number in portNum: \"", port_num, "\""));
  if (*port == 0) return std::nullopt;
  return *port;
}

std::optional<std::string_view> nearest_key(std::string_view name) {
  // Short keys tolerate one edit, longer ones a few more.
  const std::size_t allowed = name.size() <= 4 ? 1 : name.size() <= 8 ? 2 : 3;
  std::optional<std::string_view> best;
  // Starting one above the limit means that a key must be within it to be chosen. The strict
  // comparison below lets the earlier key of the table win a tie.
  std::size_t best_distance = allowed + 1;
  for (const ConfigKey& key : config_keys) {
    const std::size_t distance = edit_distance(name, key.name);
    if (distance < best_distance) {
      best = key.name;
      best_distance = distance;
    }
  }
  return best;
}

std::vector<ConfigProblem> check_config(const Config& config, std::string_view json) {
  std::vector<ConfigProblem> problems;
  if (const auto port = configured_port(config.portNum); !port) {
    problems.push_back({"portNum", Severity::error,
                        concat(port.error(),
                               ": give a decimal port 1..65535, or \"\" for one "
                               "chosen at start")});
  }
  check_extent(problems, "width", config.width);
  check_extent(problems, "height", config.height);
  // Without the JSON text only the record can be checked, so unknown keys go unreported.
  if (json.empty()) return problems;
  // The last argument turns exceptions off; unreadable text gives a discarded value, which is not
  // an object.
  const auto object = nlohmann::ordered_json::parse(json, nullptr, false);
  if (!object.is_object()) return problems;
  for (const auto& [name, value] : object.items()) {
    if (std::ranges::find(config_keys, name, &ConfigKey::name) != config_keys.end()) continue;
    std::string message = concat("unknown key \"", name, "\" is ignored");
    if (const auto suggestion = nearest_key(name)) {
      message += concat("; did you mean \"", *suggestion, "\"?");
    }
    problems.push_back({name, Severity::warning, std::move(message)});
  }
  return problems;
}

std::optional<ConfigProblem> check_start_page(const Config& config,
                                              const std::filesystem::path& site) {
  const Settings settings = settings_from(config);
  if (settings.start_mode() == StartMode::remote) return std::nullopt;
  std::string path = config.targetUrl;
  const bool served = settings.start_mode() == StartMode::local_server;
  if (served) {
    // The server reads the path part of the address, decoded, and a folder's index.html.
    path = percent_decoded(path.substr(0, path.find_first_of("?#")));
    if (path.empty() || path.ends_with('/')) path += "index.html";
  }
  std::error_code error;
  // relative_path() drops a leading slash; joining an absolute path would discard the site folder.
  const std::filesystem::path file = site / path_from_utf8(path).relative_path();
  // With an error code a failed lookup counts as not found and does not throw. The second test
  // covers a folder named without a final slash, in served mode only.
  const bool found = std::filesystem::is_regular_file(file, error) ||
                     (served && std::filesystem::is_regular_file(file / "index.html", error));
  if (found) return std::nullopt;
  return ConfigProblem{"targetUrl", Severity::warning,
                       concat("targetUrl \"", config.targetUrl, "\" is not a file of the site",
                              served ? " (the local server would answer 404)" : "")};
}

}  // namespace quillbox
