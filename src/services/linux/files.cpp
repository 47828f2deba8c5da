/*
 * Holds the Linux file work that the other services build on: finding the user's folders, making
 * names fit for files, reading with a size limit, replacing a file in one step and probing a lock.
 * Descriptors are kept in unique_fd, so early returns close them. Writing goes through make_dirs,
 * a sweep of old temporary files, a new temporary in the target's own folder, and a rename. Errors
 * are turned into text while errno still belongs to the call that failed.
 */
#include "services/linux/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/strings.hpp"

namespace quillbox::linux_services {

// Closes the descriptor held here and takes over the other's, leaving that one with -1.
unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

// The caller has to close the result; a later reset no longer touches it.
int unique_fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// close may change errno, so the fail helpers make their message before calling this.
void unique_fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string errno_text(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Makes each missing part in turn with mode 0700: for /home/u/.config it tries /, /home, /home/u
// and then the whole path. Existing parts keep their mode. An empty path means the current folder
// and succeeds.
std::expected<void, std::string> make_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return std::unexpected(errno_text("cannot create " + partial.string(), errno));
  }
  // EEXIST is also the answer for a plain file of that name, so the result is checked. stat
  // follows links, and a link to a folder passes.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(dir.string(), errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  return {};
}

namespace {

// `variable` when it holds an absolute path, else `in_home` under the user's home.
std::filesystem::path xdg_folder(const char* variable, const char* in_home) {
  // Asking for a leading slash turns away empty and relative values alike.
  if (const char* dir = std::getenv(variable); dir && dir[0] == '/') return dir;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::filesystem::path(home) / in_home;
  }
  // Without a usable HOME, the user database supplies the folder. The entry lies in storage that
  // later calls may reuse, so its text is copied into a path at once.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
    return std::filesystem::path(entry->pw_dir) / in_home;
  }
  return "/tmp";  // no home at all: nothing better is known
}

}  // namespace

std::filesystem::path config_home() {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path data_home() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path cache_home() {
  return xdg_folder("XDG_CACHE_HOME", ".cache");
}

std::string safe_file_name(std::string_view name, std::size_t max_length) {
  // The test for a leading dot covers . and .. as well as hidden names.
  bool safe = !name.empty() && name.size() <= max_length && name.front() != '.';
  for (unsigned char c : name) {
    if (c == '/' || c < 0x20 || c == 0x7f) safe = false;
  }
  if (safe) return std::string(name);
  // FNV-1a: stable across builds and runs, which std::hash does not promise.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char text[24];
  // The prefix and 16 zero-padded digits are 18 characters, 19 with the NUL, so 24 are enough.
  std::snprintf(text, sizeof text, "q-%016llx", static_cast<unsigned long long>(hash));
  return text;
}

namespace {

// Goes on after short writes: if 4 of 10 bytes are taken, the next call gets the remaining 6. On
// false, errno still holds the reason for the caller's message.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

namespace {

// Temporary files of earlier writes that never reached their rename (the process was killed).
// Only those untouched for a minute: a younger one may be another process's write under way.
void remove_stale_temporaries(const std::filesystem::path& dir, const std::string& prefix) {
  std::error_code error;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(dir.empty() ? "." : dir, error)) {
    const std::string name = entry.path().filename().string();
    // Matches the names mkostemp makes from this prefix: for settings.json the prefix
    // .settings.json. has 15 characters and a temporary 21.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    std::error_code entry_error;
    // is_regular_file follows links, hence the separate test that leaves links alone.
    if (!entry.is_regular_file(entry_error) || entry.is_symlink(entry_error)) continue;
    const auto written = entry.last_write_time(entry_error);
    // The error is tested first because a failed last_write_time returns the earliest possible
    // time, which is no real age.
    if (!entry_error && now - written > std::chrono::minutes(1))
      std::filesystem::remove(entry.path(), entry_error);
  }
}

}  // namespace

// Readers of the path find the old file or the complete new one. The temporary lies in the same
// folder because rename cannot cross file systems, and it is flushed before the rename so that the
// new name does not reach the disk ahead of its contents. Up to the rename, a failure leaves the
// old file as it was.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view text, mode_t mode) {
  const auto dir = file.parent_path();
  if (auto made = make_dirs(dir); !made) return made;
  const std::string prefix = concat(".", file.filename().string(), ".");
  remove_stale_temporaries(dir, prefix);

  std::string pattern = (dir / concat(prefix, "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  unique_fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(errno_text("cannot create a file in " + dir.string(), errno));
  const std::string temporary(name.data());

  auto fail = [&](std::string_view what) {
    auto message = errno_text(what, errno);
    fd.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(message));
  };
  // mkostemp creates the file with mode 0600; fchmod sets the wanted mode exactly, without the
  // umask.
  if (::fchmod(fd.get(), mode) != 0) return fail("cannot set the mode of " + temporary);
  if (!write_all(fd.get(), text)) return fail("cannot write " + temporary);
  if (::fsync(fd.get()) != 0) return fail("cannot flush " + temporary);
  // The descriptor is given up first, so the reset in fail does not close it again.
  if (::close(fd.release()) != 0) return fail("cannot close " + temporary);
  if (::rename(temporary.c_str(), file.c_str()) != 0)
    return fail("cannot replace " + file.string());

  // The rename itself reaches the disk only with the folder; failing here loses nothing written.
  if (unique_fd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      folder) {
    ::fsync(folder.get());
  }
  return {};
}

std::expected<std::string, ReadError> read_file(const std::filesystem::path& file,
                                                std::size_t limit) {
  // Non-blocking: a FIFO put in the file's place must not hold start-up in open().
  unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd)
    return std::unexpected(ReadError{errno, errno_text("cannot open " + file.string(), errno)});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(ReadError{errno, errno_text("cannot read " + file.string(), errno)});
  // Refusals decided here and not by a system call carry error 0, so they cannot be taken for a
  // missing file.
  if (!S_ISREG(st.st_mode))
    return std::unexpected(ReadError{0, file.string() + " is not a regular file"});
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{errno, errno_text("cannot read " + file.string(), errno)});
    }
    if (n == 0) break;
    // Counts the bytes really read and not the size in st, so a file that grows meanwhile is still
    // bounded. With a limit of 10000, a second chunk of 1808 bytes after 8192 fits and one of 1809
    // does not.
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      return std::unexpected(
          ReadError{0, file.string() + " is larger than " + std::to_string(limit) + " bytes"});
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Asks for an exclusive lock without waiting, so a shared holder is noticed as well as an
// exclusive one, including one in this process that opened the file separately. A missing file
// counts as not held and is not created.
std::expected<bool, std::string> lock_is_held(const std::filesystem::path& file) {
  unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return false;
    return std::unexpected(errno_text("cannot open " + file.string(), errno));
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return false;  // closing the file lets it go
  if (errno == EWOULDBLOCK) return true;
  return std::unexpected(errno_text("cannot test the lock of " + file.string(), errno));
}

}  // namespace quillbox::linux_services
