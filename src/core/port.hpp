// Reading the configured port text (portNum).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillbox {

// One or more decimal digits, optionally after a single "+", valued 0..65535 (leading zeros
// allowed). Anything else, including blanks and a "-" sign, gives nullopt.
constexpr std::optional<std::uint16_t> parse_port(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace quillbox
