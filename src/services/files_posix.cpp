#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "services/files.hpp"
#include "services/linux/files.hpp"
#include "services/linux/single_instance_detail.hpp"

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

struct FileLock::Held {
  linux_services::unique_fd fd;
};

FileLock::FileLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& file,
                                                                  LockKind kind) {
  if (auto made = linux_services::make_dirs(file.parent_path()); !made)
    return std::unexpected(made.error());
  linux_services::unique_fd fd(
      ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (!fd)
    return std::unexpected(linux_services::errno_text("cannot open " + file.string(), errno));
  if (::flock(fd.get(), (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    return std::unexpected(linux_services::errno_text("cannot lock " + file.string(), errno));
  }
  return FileLock(std::make_unique<FileLock::Held>(std::move(fd)));
}

std::expected<std::filesystem::path, std::string> running_lock_file(std::string_view identifier) {
  const auto dir = linux_services::SingleInstance::default_runtime_dir();
  if (auto ready = linux_services::detail::prepare_runtime_dir(dir); !ready)
    return std::unexpected(ready.error());
  return linux_services::running_lock_file(identifier, dir);
}

}  // namespace quillbox::services
