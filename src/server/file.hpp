// Opening and reading the files the service answers with, on POSIX descriptors or Windows
// handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace quillbox::server {

// An owned open file: a descriptor on POSIX, a HANDLE on Windows.
class FileHandle {
 public:
#ifdef _WIN32
  using native_type = void*;
  static inline native_type const none = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
#else
  using native_type = int;
  static constexpr native_type none = -1;
#endif

  FileHandle() = default;
  explicit FileHandle(native_type handle) noexcept : handle_(handle) {}
  FileHandle(FileHandle&& other) noexcept : handle_(std::exchange(other.handle_, none)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();
  native_type get() const noexcept {
    return handle_;
  }
  explicit operator bool() const noexcept {
    return handle_ != none;
  }

 private:
  native_type handle_ = none;
};

enum class FileKind { regular, directory, other };

struct FileInfo {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;  // since 1970-01-01 UTC
  std::uint32_t modified_nanoseconds = 0;
};

enum class OpenError { none, missing, denied, other };

// Opens the file or folder that `path` names for reading, following links.
OpenError open_file(const std::filesystem::path& path, FileHandle& file, FileInfo& info);

// Where an open file or folder really is: its path with every link resolved, as the system
// names it. `opened_as` is the path it was opened by. nullopt when it cannot be told.
std::optional<std::filesystem::path> real_path(const FileHandle& file,
                                               const std::filesystem::path& opened_as);

// The path of an existing file or folder with every link resolved; nullopt when it cannot be
// had (the file is missing, for one).
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path);

// Reads up to `size` bytes at `offset`; the count read, 0 at the end, -1 on an error.
std::ptrdiff_t read_at(const FileHandle& file, std::uint64_t offset, char* to, std::size_t size);

}  // namespace quillbox::server
