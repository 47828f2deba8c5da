// Records and stored files shared by the loader's and the packaging tool's tests.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/config.hpp"

namespace quillbox::test {

// One member of a JSON object: the key and the value's JSON text.
using Member = std::pair<std::string, std::string>;

// A complete record with a distinct value for every key.
Config sample_config();

// The members of sample_config() in declaration order, one JSON value text each.
std::vector<Member> sample_members();

// "{", one member per line without indent, "}": member i sits on line i + 2, column 1.
std::string object_text(const std::vector<Member>& members);

// The sample record as object_text, 43 lines.
std::string sample_json();

// Stored text whose base64 ends in padding of `pads` ("=" or "==").
std::string sealed_with_padding(std::string json, std::size_t pads);

struct StoredCase {
  std::string name;
  std::string file;                      // the bytes of config.json
  std::optional<ConfigStep> step;        // nullopt: loads
  std::vector<ConfigStep> or_step = {};  // further acceptable steps
  std::string message_part = {};
};

inline void PrintTo(const StoredCase& c, std::ostream* os) {
  *os << c.name;
}

// Every fault of the stored layers, and the forms that load.
std::vector<StoredCase> stored_cases();

}  // namespace quillbox::test
