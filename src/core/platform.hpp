// Process-level helpers: where the executable lives, and
// file names and files handled the same way on every platform.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.hpp"

namespace quillbox {

// The directory of the running executable, from the process's own path (never the
// working directory). An error text when the path or its parent cannot be had.
std::expected<std::filesystem::path, std::string> executable_dir();

// UTF-8 text to a path and back. On Windows this goes to UTF-16 directly: the narrow forms of
// std::filesystem::path use the ANSI code page there, which cannot hold every name.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// The whole content of a file; an error text "cannot open F: why" or "cannot read F: why".
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& file);

// Everything on standard input, read as bytes.
std::expected<std::string, std::string> read_standard_input();

// Creates a new folder whose name is `prefix` followed by a random suffix.
std::expected<std::filesystem::path, std::string> create_unique_directory(
    const std::filesystem::path& prefix);

// The program's arguments (without the program itself) as UTF-8; on Windows from the wide
// command line, since `argv` there is in the ANSI code page.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Standard input and output pass bytes unchanged (Windows would turn "\n" into "\r\n").
void use_binary_standard_streams();

// The file name suffix of executables: ".exe" on Windows, empty elsewhere.
#ifdef _WIN32
inline constexpr std::string_view executable_suffix = ".exe";
#else
inline constexpr std::string_view executable_suffix = "";
#endif

}  // namespace quillbox
