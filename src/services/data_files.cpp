/*
 * Maps an application identifier and a record name to a file in the application's data folder,
 * then reads it whole or replaces it atomically. Both ways go through record(), which checks the
 * name before the disk is touched.
 */
#include "services/data_files.hpp"

#include "core/platform.hpp"
#include "services/files.hpp"

namespace quillbox::services {

namespace {

// Records only: a page's data never goes here.
constexpr std::size_t data_file_limit = 1 << 20;

// The name must not lead out of the folder: "port.json" passes, while "../x", "a/b" and "C:x" are
// refused. A zero byte is refused because system calls would end the path there.
std::expected<std::filesystem::path, std::string> record(std::string_view identifier,
                                                         std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find_first_of("/\\:") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected("not a plain file name: " + std::string(name));
  return application_data_folder(identifier) / path_from_utf8(name);
}

}  // namespace

std::filesystem::path application_data_folder(std::string_view identifier) {
  return data_home() / path_from_utf8(safe_file_name(identifier, 255));
}

std::expected<std::optional<std::string>, std::string> read_data_file(std::string_view identifier,
                                                                      std::string_view name) {
  auto file = record(identifier, name);
  if (!file) return std::unexpected(file.error());
  auto text = read_file(*file, data_file_limit);
  if (text) return std::optional<std::string>(std::move(*text));
  // A record not yet written is a normal result, kept apart from one that exists but cannot be
  // read.
  if (text.error().missing) return std::nullopt;
  return std::unexpected(text.error().text);
}

std::expected<void, std::string> write_data_file(std::string_view identifier, std::string_view name,
                                                 std::string_view text) {
  auto file = record(identifier, name);
  if (!file) return std::unexpected(file.error());
  return write_file_atomically(*file, text);
}

}  // namespace quillbox::services
