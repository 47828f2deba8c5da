/*
 * Opens, identifies and reads files through Win32 handles. open_file takes kind, size and time
 * from the open handle and turns the time into Unix seconds and nanoseconds. Both forms of
 * real_path end in the same query on a handle, so the names they give can be compared with each
 * other. read_at passes its offset with each call and reports the end of the file as 0 bytes.
 */
#include "server/file.hpp"

#include <windows.h>

#include <algorithm>
#include <string>

namespace quillbox::server {
namespace {

// A sharing or lock violation means that the file exists but another process holds it, so it
// counts as denied and not as missing.
OpenError classify(DWORD error) noexcept {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return OpenError::missing;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return OpenError::denied;
    default:
      return OpenError::other;
  }
}

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t unix_epoch_ticks = 116'444'736'000'000'000;

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ != none) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, none);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (handle_ != none) CloseHandle(handle_);
}

OpenError open_file(const std::filesystem::path& path, FileHandle& file, FileInfo& info) {
  // Backup semantics let a folder be opened, so that it can be told from a file.
  FileHandle handle(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return classify(GetLastError());
  BY_HANDLE_FILE_INFORMATION status{};
  // Devices and pipes can be opened by name too. For them only the kind is set; size and times
  // keep what the caller had in `info`.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
    info.kind = FileKind::other;
    file = std::move(handle);
    return OpenError::none;
  }
  if (!GetFileInformationByHandle(handle.get(), &status)) return OpenError::other;
  info.kind = (status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory
                                                                        : FileKind::regular;
  info.size = (static_cast<std::uint64_t>(status.nFileSizeHigh) << 32) | status.nFileSizeLow;
  const std::int64_t ticks =
      static_cast<std::int64_t>(
          (static_cast<std::uint64_t>(status.ftLastWriteTime.dwHighDateTime) << 32) |
          status.ftLastWriteTime.dwLowDateTime) -
      unix_epoch_ticks;
  // Rounds towards the past so that the nanoseconds never come out negative. With ticks = -1 the
  // seconds are -((1 + 9,999,999) / 10,000,000) = -1 and the rest is 9,999,999 ticks, or
  // 999,999,900 ns; a plain division would give 0 seconds and a rest of -1 tick.
  info.modified_seconds = ticks >= 0 ? ticks / 10'000'000 : -((-ticks + 9'999'999) / 10'000'000);
  info.modified_nanoseconds =
      static_cast<std::uint32_t>((ticks - info.modified_seconds * 10'000'000) * 100);
  file = std::move(handle);
  return OpenError::none;
}

std::optional<std::filesystem::path> real_path(const FileHandle& file,
                                               const std::filesystem::path&) {
  // The name the system resolved for the open handle, links and junctions followed.
  std::wstring name(MAX_PATH, L'\0');
  // When the buffer is too small, the call returns the size it needs with the terminator counted;
  // on success it returns the length without it. A name of 300 characters gives 301 first, then
  // 300 in a buffer of 301. A name that grew between the two calls ends in nullopt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n =
        GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < name.size()) {
      name.resize(n);
      return std::filesystem::path(name);
    }
    name.resize(n);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
  // Access 0 asks for no right to read, so a file that refused open_file may still have its name
  // resolved.
  FileHandle handle(CreateFileW(path.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::nullopt;
  return real_path(handle, path);
}

std::ptrdiff_t read_at(const FileHandle& file, std::uint64_t offset, char* to, std::size_t size) {
  // On a handle opened without the overlapped flag this only carries the offset, in two halves of
  // 32 bits, and the read still waits for its data.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  // ReadFile takes a 32-bit count. A larger request is cut to 1 GiB, and the caller sees a short
  // read.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(file.get(), to, want, &n, &at)) {
    // With an explicit offset, a read that starts at or past the end fails with this error; it
    // becomes 0, the result pread gives there.
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<std::ptrdiff_t>(n);
}

}  // namespace quillbox::server
