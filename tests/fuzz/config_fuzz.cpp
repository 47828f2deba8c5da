// libFuzzer target of the configuration path: base64 decode, RC4 decipher, JSON read.
// The first byte chooses the input's form: even, the rest is a stored file as it is; odd, the
// rest is JSON text, sealed first so that the reader gets well-formed layers to work through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string stored = (data[0] & 1) != 0 ? quillbox::seal_config(rest) : std::string(rest);

  const auto json = quillbox::unseal_config(stored);
  if (!json) return 0;
  // Both layers are exact inverses: a stored text that unseals is what sealing gives back.
  if (quillbox::seal_config(*json) != stored) std::abort();

  const auto config = quillbox::parse_config(*json);
  if (!config) {
    if (config.error().message.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  const auto again = quillbox::parse_config(quillbox::config_to_json(*config));
  if (!again || !(*again == *config)) std::abort();
  return 0;
}
