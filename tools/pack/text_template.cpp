/*
 * Fills a template line by line, copying plain text and looking up each field by name through
 * value_of. Values go straight to the output and are not scanned again, so a "{{" inside a value
 * stays as it is.
 */
#include "pack/text_template.hpp"

#include <algorithm>
#include <stdexcept>

namespace quillbox::pack {
namespace {

constexpr std::string_view open = "{{";
constexpr std::string_view close = "}}";

// The name must match exactly, blanks included; the first of two equal names wins.
const std::string& value_of(std::string_view name, std::span<const TemplateField> fields) {
  const auto field = std::ranges::find(fields, name, &TemplateField::name);
  if (field == fields.end()) {
    throw std::invalid_argument("the template names a field it is not given: " + std::string(name));
  }
  return field->value;
}

}  // namespace

std::string fill_template(std::string_view text, std::span<const TemplateField> fields) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto end = text.find('\n');
    const bool ended = end != std::string_view::npos;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(ended ? end + 1 : text.size());
    if (line.starts_with("{{!")) continue;
    // True only when the first "}}" ends the line and no second "{{" follows: "{{a}}" qualifies,
    // "{{a}}{{b}}" does not. The template's line break is dropped here, since the value brings its
    // own.
    if (line.starts_with(open) && line.ends_with(close) && line.find(open, 2) == line.npos &&
        line.find(close) == line.size() - close.size()) {
      out += value_of(line.substr(2, line.size() - 4), fields);
      continue;
    }
    while (true) {
      const auto at = line.find(open);
      out += line.substr(0, at);
      if (at == line.npos) break;
      const auto stop = line.find(close, at + open.size());
      if (stop == line.npos) {
        throw std::invalid_argument("the template leaves a field open: " + std::string(line));
      }
      out += value_of(line.substr(at + open.size(), stop - at - open.size()), fields);
      line.remove_prefix(stop + close.size());
    }
    // A last line without a line break gets none.
    if (ended) out += '\n';
  }
  return out;
}

}  // namespace quillbox::pack
