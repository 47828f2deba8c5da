// Text building for messages (g++ 12 has no std::format).
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace quillbox {

// The pieces one after the other; integers in decimal.
template <class... Pieces>
std::string concat(const Pieces&... pieces) {
  std::string out;
  auto add = [&out](const auto& piece) {
    using T = std::decay_t<decltype(piece)>;
    if constexpr (std::integral<T> && !std::same_as<T, char>) {
      out += std::to_string(piece);
    } else {
      out += piece;
    }
  };
  (add(pieces), ...);
  return out;
}

}  // namespace quillbox
