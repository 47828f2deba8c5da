// Test helper: loads the configuration beside this executable, as the runtime does, and ends
// with the fatal-error convention when it cannot.
#include <cstdio>

#include "core/config.hpp"
#include "core/platform.hpp"

int main() {
  quillbox::use_binary_standard_streams();
  const auto config = quillbox::load_config();
  if (!config) quillbox::fatal(config.error().describe());
  std::printf("%s\n", config->name.c_str());
  return 0;
}
