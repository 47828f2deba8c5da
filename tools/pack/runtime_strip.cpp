#include "pack/runtime_strip.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "core/strings.hpp"
#include "pack/command.hpp"

namespace fs = std::filesystem;

namespace quillbox::pack {

namespace {

// Reads `size` bytes at `offset`; empty when the file is shorter.
std::string read_at(std::ifstream& in, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::size_t>(in.gcount()) != size) return {};
  return bytes;
}

// An unsigned number of `size` bytes at `at` in `bytes`, in the file's byte order.
std::uint64_t number(std::string_view bytes, std::size_t at, std::size_t size, bool big_endian) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[at + (big_endian ? i : size - 1 - i)]);
    value = (value << 8) | byte;
  }
  return value;
}

bool is_debug_section(std::string_view name) {
  return name == ".symtab" || name.starts_with(".debug_") || name.starts_with(".zdebug_");
}

// The names of an ELF file's sections, read from its section header table and the table of
// section names; false when the headers do not hold together.
bool elf_has_symbols(std::ifstream& in, std::string_view header) {
  const bool wide = header[4] == 2;
  const bool big = header[5] == 2;
  const std::uint64_t table = number(header, wide ? 40 : 32, wide ? 8 : 4, big);
  const std::size_t entry = number(header, wide ? 58 : 46, 2, big);
  const std::size_t count = number(header, wide ? 60 : 48, 2, big);
  const std::size_t names_index = number(header, wide ? 62 : 50, 2, big);
  const std::size_t least_entry = wide ? 64 : 40;
  if (table == 0 || count == 0 || entry < least_entry || names_index >= count) return false;
  const std::string sections = read_at(in, table, entry * count);
  if (sections.empty()) return false;
  const auto field = [&](std::size_t index, std::size_t at32, std::size_t at64) {
    return number(sections, index * entry + (wide ? at64 : at32), wide ? 8 : 4, big);
  };
  const std::uint64_t names_offset = field(names_index, 16, 24);
  const std::uint64_t names_size = field(names_index, 20, 32);
  constexpr std::uint64_t names_limit = 1 << 20;
  if (names_size == 0 || names_size > names_limit) return false;
  const std::string names = read_at(in, names_offset, names_size);
  if (names.empty()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t name_at = number(sections, i * entry, 4, big);
    if (name_at >= names.size()) continue;
    const std::string_view name(names.c_str() + name_at);
    if (is_debug_section(name)) return true;
  }
  return false;
}

}  // namespace

BinaryInfo inspect_binary(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  const std::string elf = read_at(in, 0, 64);
  if (elf.size() == 64 && elf.starts_with("\x7f" "ELF") && (elf[4] == 1 || elf[4] == 2) &&
      (elf[5] == 1 || elf[5] == 2)) {
    return {BinaryKind::elf, elf_has_symbols(in, elf)};
  }
  const std::string dos = read_at(in, 0, 64);
  if (dos.size() != 64 || !dos.starts_with("MZ")) return {};
  const std::uint64_t pe_at = number(dos, 0x3c, 4, false);
  // The PE signature, then the COFF header: machine, sections, time, symbol table, symbols.
  // A stripped file may keep the table's place for the names of its long section names
  // (.gnu_debuglink among them): the count of symbols is what tells.
  const std::string coff = read_at(in, pe_at, 24);
  if (coff.size() != 24 || !coff.starts_with(std::string_view("PE\0\0", 4))) return {};
  return {BinaryKind::pe, number(coff, 16, 4, false) != 0};
}

std::string_view objcopy_for(BinaryKind kind) {
  return kind == BinaryKind::pe ? "x86_64-w64-mingw32-objcopy" : "objcopy";
}

std::optional<fs::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::expected<void, std::string> strip_runtime(const fs::path& objcopy, const fs::path& runtime,
                                               const fs::path& stripped, const fs::path& debug) {
  if (auto kept = run_command({objcopy.string(), "--only-keep-debug", runtime.string(),
                               debug.string()});
      !kept) {
    return std::unexpected(kept.error());
  }
  // Data for a debugger, not a program: objcopy keeps the runtime's mode.
  std::error_code error;
  fs::permissions(debug,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  error);
  if (error) return std::unexpected(concat("cannot set the mode of ", debug.string(), ": ",
                                           error.message()));
  if (auto made = run_command({objcopy.string(), "--strip-all",
                               "--add-gnu-debuglink=" + debug.string(), runtime.string(),
                               stripped.string()});
      !made) {
    return std::unexpected(made.error());
  }
  return {};
}

}  // namespace quillbox::pack
