// Filling the template of a text file that the tool writes (the installer's NSIS script).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quillbox::pack {

struct TemplateField {
  std::string_view name;
  std::string value;
};

// `text` with each "{{name}}" replaced by the value of the field of that name. A line that
// starts with "{{!" is a note of the template and is left out. A line that holds one field and
// nothing else is replaced by the value, which is whole lines (each ending in a line break) or
// nothing. Throws std::invalid_argument naming a field that `fields` lacks, or a "{{" left open:
// a template and its caller that do not match.
std::string fill_template(std::string_view text, std::span<const TemplateField> fields);

}  // namespace quillbox::pack
