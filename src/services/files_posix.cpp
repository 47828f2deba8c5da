#include <sys/stat.h>

#include <cerrno>

#include "services/files.hpp"
#include "services/linux/files.hpp"

namespace quillbox::services {

std::filesystem::path config_home() {
  return linux_services::config_home();
}

std::filesystem::path data_home() {
  return linux_services::data_home();
}

std::string safe_file_name(std::string_view name, std::size_t max_length) {
  return linux_services::safe_file_name(name, max_length);
}

std::expected<std::string, ReadError> read_file(const std::filesystem::path& file,
                                                std::size_t limit) {
  auto text = linux_services::read_file(file, limit);
  if (text) return std::move(*text);
  return std::unexpected(ReadError{text.error().error == ENOENT, std::move(text.error().text)});
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view text) {
  return linux_services::write_file_atomically(file, text, S_IRUSR | S_IWUSR);
}

}  // namespace quillbox::services
