// The few file operations the portable services (window-state store, remembered port) need,
// with one implementation per platform: the user's folders, small files read whole, and
// whole-file replacement that never leaves a torn file behind.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::services {

// The user's folder for configuration: $XDG_CONFIG_HOME or ~/.config; %APPDATA% on Windows.
std::filesystem::path config_home();

// The user's folder for application data: $XDG_DATA_HOME or ~/.local/share; %LOCALAPPDATA%
// on Windows.
std::filesystem::path data_home();

// The user's folder for cached data: $XDG_CACHE_HOME or ~/.cache; %LOCALAPPDATA% on Windows.
std::filesystem::path cache_home();

// A new folder inside `parent` (made when missing), readable and writable by the user only,
// that no other call of this returns: its path.
std::expected<std::filesystem::path, std::string> make_private_folder(
    const std::filesystem::path& parent);

// `name` when it can serve as one file name as it is on this platform, else a fixed-length
// hash of it.
std::string safe_file_name(std::string_view name, std::size_t max_length);

struct ReadError {
  bool missing = false;  // there is no such file
  std::string text;
};
// The whole content of a regular file, refusing more than `limit` bytes.
std::expected<std::string, ReadError> read_file(const std::filesystem::path& file,
                                                std::size_t limit);

// Replaces `file` with `text`, readable and writable by the user only: a temporary file in the
// same folder, written, flushed to disk, then moved over `file`. Creates missing folders.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view text);

// An exclusive lock on a file, held until the object goes or the process ends, however it ends.
class FileLock {
 public:
  struct Held;  // the platform's open file
  explicit FileLock(std::unique_ptr<Held> held);
  FileLock(FileLock&&) noexcept;
  FileLock& operator=(FileLock&&) noexcept;
  ~FileLock();

 private:
  std::unique_ptr<Held> held_;
};

// An exclusive lock has one holder; a shared one many, and keeps an exclusive one out.
enum class LockKind { exclusive, shared };

// Takes the lock of `file`, creating the file (readable and writable by the user only) and its
// folders when missing: nullopt while another process holds it. Never follows a link on Linux,
// and a child process does not inherit it.
std::expected<std::optional<FileLock>, std::string> try_lock_file(
    const std::filesystem::path& file, LockKind kind = LockKind::exclusive);

// The file every running copy of the application `identifier` holds a shared lock on for its
// whole run, so that another program can tell it runs: in the user's runtime folder (made
// ready), beside the single-instance lock; %TEMP% on Windows. Never in the data folder, which
// private mode leaves unwritten.
std::expected<std::filesystem::path, std::string> running_lock_file(std::string_view identifier);

}  // namespace quillbox::services
