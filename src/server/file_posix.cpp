#include "server/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillbox::server {
namespace {

OpenError classify(int error) noexcept {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return OpenError::missing;
    case EACCES:
    case EPERM:
      return OpenError::denied;
    default:
      return OpenError::other;
  }
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, none);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (handle_ >= 0) ::close(handle_);
}

OpenError open_regular_file(std::filesystem::path& path, FileHandle& file, FileInfo& info) {
  constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileHandle handle(::open(path.c_str(), flags));
    if (!handle) return classify(errno);
    struct stat status {};
    if (::fstat(handle.get(), &status) != 0) return OpenError::other;
    if (S_ISREG(status.st_mode)) {
      info.size = static_cast<std::uint64_t>(status.st_size);
      info.modified_seconds = status.st_mtim.tv_sec;
      info.modified_nanoseconds = static_cast<std::uint32_t>(status.st_mtim.tv_nsec);
      file = std::move(handle);
      return OpenError::none;
    }
    if (!S_ISDIR(status.st_mode) || attempt == 1) return OpenError::missing;
    path /= "index.html";
  }
  return OpenError::missing;
}

std::ptrdiff_t read_at(const FileHandle& file, std::uint64_t offset, char* to, std::size_t size) {
  while (true) {
    const ssize_t n = ::pread(file.get(), to, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace quillbox::server
