// Process-level helpers: where the executable lives, and how a fatal error ends the process.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillbox {

// The directory of the running executable, from the process's own path (never the
// working directory). An error text when the path or its parent cannot be had.
std::expected<std::filesystem::path, std::string> executable_dir();

// Writes one diagnostic line to standard error and ends the process at once with a
// non-zero status. No clean-up runs.
[[noreturn]] void fatal(std::string_view message);

}  // namespace quillbox
