// File helpers shared by the Linux services: an owned descriptor, private folders and
// whole-file replacement that never leaves a torn file behind.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillbox::linux_services {

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept;
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The text of errno as "what: reason".
std::string errno_text(std::string_view what, int error);

// Creates `dir` and any missing parent with mode 0700; existing folders are left as they are.
std::expected<void, std::string> make_dirs(const std::filesystem::path& dir);

// Replaces `file` with `text`: a temporary file in the same folder, written, flushed to disk,
// then renamed over `file`. Creates the folder (0700) when missing. No temporary is left
// behind on failure.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view text, mode_t mode);

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path config_home();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path data_home();

// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::filesystem::path cache_home();

// `name` when it can serve as one file name as it is (no '/', no control character, not
// starting with '.', at most `max_length` bytes), else a fixed-length hash of it.
std::string safe_file_name(std::string_view name, std::size_t max_length);

// The whole content of `file`, refusing more than `limit` bytes. The error carries errno
// (0 for a file over the limit) so that a caller can tell a missing file apart.
struct ReadError {
  int error = 0;
  std::string text;
};
std::expected<std::string, ReadError> read_file(const std::filesystem::path& file,
                                                std::size_t limit);

// Whether a process holds a lock (flock) on `file`: tested by asking for an exclusive one and
// letting it go at once. Creates nothing: false when there is no such file.
std::expected<bool, std::string> lock_is_held(const std::filesystem::path& file);

}  // namespace quillbox::linux_services
