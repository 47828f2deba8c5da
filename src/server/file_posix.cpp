/*
 * Opens, identifies and reads files through POSIX descriptors. open_file hands over a descriptor
 * with what fstat says of that same descriptor, so kind, size and time belong to the file that
 * will be read even if its name passes to another one. real_path then tells where that file lies,
 * for the caller to compare with the site's root, and read_at reads by offset without moving a
 * shared file position.
 */
#include "server/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

namespace quillbox::server {
namespace {

// ENOTDIR is a path that goes on below a plain file, such as a.txt/b, which is as missing as a
// name with no entry.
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

// An inode number is unique only within its device, so both must agree.
bool same_file(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    // `other` is left with none, so its destructor does not close the descriptor that now belongs
    // here.
    handle_ = std::exchange(other.handle_, none);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (handle_ >= 0) ::close(handle_);
}

OpenError open_file(const std::filesystem::path& path, FileHandle& file, FileInfo& info) {
  // O_NONBLOCK: a FIFO in the site must not hold the thread until a writer comes.
  FileHandle handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!handle) return classify(errno);
  struct stat status {};
  // `file` and `info` are written only once this has succeeded; a failed call leaves both as they
  // came in.
  if (::fstat(handle.get(), &status) != 0) return OpenError::other;
  info.kind = S_ISREG(status.st_mode)   ? FileKind::regular
              : S_ISDIR(status.st_mode) ? FileKind::directory
                                        : FileKind::other;
  info.size = static_cast<std::uint64_t>(status.st_size);
  info.modified_seconds = status.st_mtim.tv_sec;
  info.modified_nanoseconds = static_cast<std::uint32_t>(status.st_mtim.tv_nsec);
  file = std::move(handle);
  return OpenError::none;
}

std::optional<std::filesystem::path> real_path(const FileHandle& file,
                                               const std::filesystem::path& opened_as) {
#ifdef __linux__
  // The kernel's own name for the open file: one system call, and no race with a link that
  // changes after the open.
  const std::string link = "/proc/self/fd/" + std::to_string(file.get());
  std::array<char, 4096> target{};
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  // readlink cuts a long name without an error, so a result that fills the buffer counts as cut:
  // at most 4095 bytes are accepted. A name without a leading "/" is not a path. Either case goes
  // on to the lookup by name below.
  if (n > 0 && static_cast<std::size_t>(n) < target.size() && target[0] == '/') {
    return std::filesystem::path(std::string(target.data(), static_cast<std::size_t>(n)));
  }
#endif
  // Without /proc: resolve the name, and make sure it names the file that is open.
  auto resolved = real_path(opened_as);
  struct stat open_status {
  }, named_status{};
  if (!resolved || ::fstat(file.get(), &open_status) != 0 ||
      ::stat(resolved->c_str(), &named_status) != 0 || !same_file(open_status, named_status)) {
    return std::nullopt;
  }
  return resolved;
}

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

std::ptrdiff_t read_at(const FileHandle& file, std::uint64_t offset, char* to, std::size_t size) {
  while (true) {
    const ssize_t n = ::pread(file.get(), to, size, static_cast<off_t>(offset));
    // A signal can interrupt the call before it has read anything; the same read is then repeated.
    // Fewer bytes than asked are passed on as they are, 0 means the end of the file.
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace quillbox::server
