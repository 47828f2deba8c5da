// Running the Debian tools the packaging relies on (tar, strip, gzip, dpkg-shlibdeps,
// dpkg-deb): no shell between, arguments passed as they are.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillbox::pack {

// Runs `argv` (argv[0] looked up in PATH) in `cwd` when not empty and returns its standard
// output. Fails with a line naming the program and, when it ran, its exit status and the end
// of its standard error.
std::expected<std::string, std::string> run_command(const std::vector<std::string>& argv,
                                                    const std::filesystem::path& cwd = {});

}  // namespace quillbox::pack
