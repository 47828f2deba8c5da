// Checks of a configuration record beyond what loading enforces: what the runtime would refuse
// when it starts (a portNum it cannot read) or quietly change (a window size it clamps), keys
// it does not know (likely typos), and a start page missing from the site. The runtime and the
// packaging tool both ask here, so the tool refuses exactly what the runtime would.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"

namespace quillbox {

enum class Severity { warning, error };

struct ConfigProblem {
  std::string key;
  Severity severity = Severity::error;
  std::string message;  // one line, naming the key

  friend bool operator==(const ConfigProblem&, const ConfigProblem&) = default;
};

// The port `portNum` asks for: nullopt for a port chosen at start (the empty text, or a number
// that reads as 0), else the port. The runtime's fatal message for a text it cannot read.
std::expected<std::optional<std::uint16_t>, std::string> configured_port(std::string_view port_num);

// The known key nearest to `name` when it is close enough to be a typo of it (letter case
// ignored, a swap of two neighbours counted as one edit); nullopt otherwise.
std::optional<std::string_view> nearest_key(std::string_view name);

// The problems of a record: `portNum` the runtime refuses and a `width` or `height` that is not
// a positive finite number (errors), a size the runtime clamps (warning). With `json`, the text
// the record was read from, also every top-level key the record does not know (warning, with
// the nearest known key).
std::vector<ConfigProblem> check_config(const Config& config, std::string_view json = {});

// For a start page inside the site (targetUrl not an address): a warning when `site` holds no
// such file; nothing for an address.
std::optional<ConfigProblem> check_start_page(const Config& config,
                                              const std::filesystem::path& site);

}  // namespace quillbox
