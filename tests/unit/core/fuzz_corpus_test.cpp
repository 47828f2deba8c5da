// Replays the saved corpus of the configuration fuzzer through its own entry function.
#include <cstdint>
#include <filesystem>

#include <gtest/gtest.h>

#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace quillbox {
namespace {

TEST(ConfigFuzzCorpus, EveryInputRunsThroughTheEntry) {
  std::size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUILLBOX_FUZZ_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = test::read_file(entry.path());
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        0);
    ++inputs;
  }
  EXPECT_GT(inputs, 0u) << "no corpus in " << QUILLBOX_FUZZ_CORPUS;
}

}  // namespace
}  // namespace quillbox
