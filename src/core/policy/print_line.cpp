#include <cstdio>
#include <iostream>

#include "core/policy.hpp"

namespace quillbox {

void print_line(std::string_view line) {
  try {
    std::cout << line << '\n';
    std::cout.flush();
  } catch (...) {
  }
  // A closed or broken standard output only loses the line; later lines try again.
  if (!std::cout) std::cout.clear();
  std::clearerr(stdout);
}

}  // namespace quillbox
