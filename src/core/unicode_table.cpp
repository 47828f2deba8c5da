/*
 * Answers whether a code point is alphabetic or numeric by binary search in a table of ranges,
 * which must be sorted and must not overlap.
 */
#include <algorithm>
#include <array>

#include "core/unicode.hpp"

namespace quillbox::unicode {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

#include "core/unicode_table.inc"

}  // namespace

bool is_alphabetic_or_numeric(char32_t c) noexcept {
  // Finds the first range starting after c, so only the range before it can hold c; both ends
  // count as inside.
  const auto it = std::ranges::upper_bound(alphabetic_or_numeric, c, {}, &Range::first);
  return it != alphabetic_or_numeric.begin() && c <= std::prev(it)->last;
}

}  // namespace quillbox::unicode
