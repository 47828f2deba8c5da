// The runtime a package ships: a runtime that still carries its symbols is stripped on the
// way in, and what was stripped is kept in a .debug file of its own, outside the package, that
// the shipped runtime names in its .gnu_debuglink section (as the build's dist/ folder does).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::pack {

enum class BinaryKind { other, elf, pe };

struct BinaryInfo {
  BinaryKind kind = BinaryKind::other;
  // ELF: a .symtab or a debug section; PE: COFF symbols (MinGW's way of keeping them).
  bool has_symbols = false;
};

// What the file is, read from its headers; anything that is neither a well-formed ELF nor a
// PE file is `other` (a script, a stand-in), which is shipped as it is.
BinaryInfo inspect_binary(const std::filesystem::path& file);

// The objcopy that can strip `kind`: binutils' own for ELF, MinGW's for PE.
std::string_view objcopy_for(BinaryKind kind);

// `name` looked up in PATH as a shell would; nullopt when no executable file has that name.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Writes `runtime`'s symbols and debug sections to `debug`, and `runtime` without them, naming
// `debug` in its debug link, to `stripped`. `debug`'s file name is what the link records: a
// debugger finds the file by that name beside the runtime, or in /usr/lib/debug.
std::expected<void, std::string> strip_runtime(const std::filesystem::path& objcopy,
                                               const std::filesystem::path& runtime,
                                               const std::filesystem::path& stripped,
                                               const std::filesystem::path& debug);

}  // namespace quillbox::pack
