/*
 * Implements the shared file services on the Win32 API. Paths come from the known folders, and new
 * files, folders and moves rely on calls that fail on an existing name, so a free name is found by
 * trying and not by looking first. Handle closes what CreateFileW opened on every way out, and
 * FileLock keeps one such handle open for as long as its lock should last. Failures are returned
 * as UTF-8 text with the system's own message, which means GetLastError has to be read before
 * another call can change it.
 */
#include <windows.h>
// shlobj.h needs the types of windows.h first.
#include <knownfolders.h>
#include <shlobj.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "core/platform.hpp"
#include "core/windows_text.hpp"
#include "server/request_path.hpp"
#include "services/downloads.hpp"
#include "services/files.hpp"

namespace quillbox::services {
namespace {

// Owns one file handle, with INVALID_HANDLE_VALUE, the failure result of CreateFileW, standing for
// none. It can be neither copied nor moved, so two objects never close the same handle.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  // May be called again: with no handle left it does nothing and returns true. After false,
  // GetLastError still gives the reason, which write_file_atomically uses.
  bool close() {
    const bool closed = handle_ == INVALID_HANDLE_VALUE || CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// KF_FLAG_CREATE makes the folder when it is absent. An empty path means the lookup failed. The
// buffer is freed after success and failure alike, as the shell call requires.
std::filesystem::path known_folder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

std::string failure(std::string_view what, const std::filesystem::path& file, DWORD error) {
  return std::string(what) + " " + path_to_utf8(file) + ": " + windows::error_text(error);
}

}  // namespace

std::filesystem::path config_home() {
  return known_folder(FOLDERID_RoamingAppData);
}

std::filesystem::path data_home() {
  return known_folder(FOLDERID_LocalAppData);
}

// The same folder that data_home returns, so cache and data need different names beneath it.
std::filesystem::path cache_home() {
  return known_folder(FOLDERID_LocalAppData);
}

std::expected<std::filesystem::path, std::string> make_private_folder(
    const std::filesystem::path& parent) {
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error)
    return std::unexpected("cannot create " + path_to_utf8(parent) + ": " + error.message());
  // The folders under %LOCALAPPDATA% are the user's own: the new one inherits that.
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the counter separates calls within one, even in the
  // same tick: 4120-98765-0, then 4120-98765-1. A name that is taken all the same costs one
  // attempt.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto folder =
        parent / (std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter.fetch_add(1)));
    // Never an existing folder: CreateDirectoryW fails on a name that is there.
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      return std::unexpected(failure("cannot create", folder, GetLastError()));
  }
  return std::unexpected("cannot create a new folder in " + path_to_utf8(parent));
}

std::expected<std::filesystem::path, std::string> place_file(const std::filesystem::path& file,
                                                             const std::filesystem::path& folder,
                                                             std::string_view name) {
  // Windows reads both slashes as separators and a colon as part of a drive or stream name, so a
  // name holding one would not be a plain entry of the folder.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\:") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected("not a plain file name: " + std::string(name));
  for (int n = 0; n < place_attempts; ++n) {
    const auto target = folder / path_from_utf8(numbered_name(name, n));
    // Without MOVEFILE_REPLACE_EXISTING a name that exists, a link included, fails the move;
    // across volumes MOVEFILE_COPY_ALLOWED copies into a new file, then deletes `file`.
    if (MoveFileExW(file.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
      return target;
    const DWORD error = GetLastError();
    // Only a taken name is worth another number; a missing source, for one, would fail under every
    // name.
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
      return std::unexpected(failure("cannot move to", target, error));
  }
  return std::unexpected("no free name for " + std::string(name) + " in " + path_to_utf8(folder));
}

// Returns a usable name unchanged and turns any other into q- and 16 hex digits of its hash. The
// same input gives the same result, so a file can be found again by its name. An empty name skips
// the hash loop and becomes q-cbf29ce484222325.
std::string safe_file_name(std::string_view name, std::size_t max_length) {
  bool safe = !name.empty() && name.size() <= max_length && name.front() != '.' &&
              !server::names_something_else_on_windows(name);
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) safe = false;
  }
  if (safe) return std::string(name);
  // FNV-1a, as on every platform: stable across builds and runs.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char text[24];
  std::snprintf(text, sizeof text, "q-%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The checks and the reading go through one handle, so they concern the same file even if its path
// is given to another meanwhile. The share flags let other programs write, rename or delete the
// file during the read.
std::expected<std::string, ReadError> read_file(const std::filesystem::path& file,
                                                std::size_t limit) {
  Handle handle(CreateFileW(file.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    const DWORD error = GetLastError();
    return std::unexpected(ReadError{error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND,
                                     failure("cannot open", file, error)});
  }
  // Only a regular file on disk: never a pipe or a device that could hold start-up.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle.get()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(ReadError{false, path_to_utf8(file) + " is not a regular file"});
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. It is tested before
  // memory is set aside, and a file of exactly limit bytes is accepted.
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > limit) return std::unexpected(ReadError{false, path_to_utf8(file) + " is too large"});
  std::string text(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!ReadFile(handle.get(), text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                  nullptr))
      return std::unexpected(ReadError{false, failure("cannot read", file, GetLastError())});
    // The file has become shorter since it was measured; the resize below drops the part of text
    // that was not filled.
    if (n == 0) break;
    done += n;
  }
  text.resize(done);
  return text;
}

// Writes a temporary file beside the target and moves it over the target once the bytes are
// flushed, so a failed write leaves the old text in place. The shared folder keeps the move within
// one volume.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view text) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error)
    return std::unexpected("cannot create " + path_to_utf8(file.parent_path()) + ": " +
                           error.message());
  // The folders under %APPDATA% and %LOCALAPPDATA% are the user's own: the file inherits that.
  std::filesystem::path temporary = file;
  temporary +=
      L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
  Handle handle(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return std::unexpected(failure("cannot create", temporary, GetLastError()));
  bool written = true;
  DWORD error_code = 0;
  while (!text.empty() && written) {
    DWORD n = 0;
    // Pieces of at most 1 MiB: 2.5 MiB goes out as 1, 1 and 0.5. Only the n bytes really written
    // are removed, so a short write goes on from the right place.
    const DWORD chunk = text.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(text.size());
    written = WriteFile(handle.get(), text.data(), chunk, &n, nullptr);
    text.remove_prefix(n);
  }
  if (written) written = FlushFileBuffers(handle.get());
  if (!written) error_code = GetLastError();
  // close comes first in the test so that it runs after a failed write too: the handle shares no
  // access, and while open it would block both the move and the deletion. An earlier error code is
  // kept.
  if (!handle.close() && written) {
    written = false;
    error_code = GetLastError();
  }
  if (written && MoveFileExW(temporary.c_str(), file.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return {};
  // If written is still true here, the move is what failed; its code is saved before DeleteFileW
  // can replace it.
  if (written) error_code = GetLastError();
  DeleteFileW(temporary.c_str());
  return std::unexpected(failure("cannot write", file, error_code));
}

// Handle cannot move, so it lives on the heap and a moved FileLock passes on the pointer. Closing
// the handle releases the lock.
struct FileLock::Held {
  Handle handle;
};

FileLock::FileLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

// The file is opened with read and write sharing so that rivals get as far as LockFileEx and are
// told there that the lock is taken. nullopt reports such a conflict; other failures are errors.
std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& file,
                                                                  LockKind kind) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error)
    return std::unexpected("cannot create " + path_to_utf8(file.parent_path()) + ": " +
                           error.message());
  // Not inheritable (no security attributes), so a program this one starts never holds it.
  std::unique_ptr<FileLock::Held> held(new FileLock::Held{Handle(
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))});
  if (!held->handle) return std::unexpected(failure("cannot open", file, GetLastError()));
  OVERLAPPED whole{};
  const DWORD exclusive = kind == LockKind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  // Locks one byte at offset 0, given by the zeroed OVERLAPPED. Windows allows a range beyond the
  // end of a file, so an empty file will do. Without the exclusive flag the lock is a shared one.
  if (!LockFileEx(held->handle.get(), exclusive | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    const DWORD failed = GetLastError();
    if (failed == ERROR_LOCK_VIOLATION || failed == ERROR_IO_PENDING) return std::nullopt;
    return std::unexpected(failure("cannot lock", file, failed));
  }
  return FileLock(std::move(held));
}

std::expected<std::filesystem::path, std::string> running_lock_file(std::string_view identifier) {
  // %TEMP% (%LOCALAPPDATA%\Temp): the user's own, and not the data that private mode keeps.
  wchar_t folder[MAX_PATH + 1];
  // On success the length leaves out the final NUL; a larger value than the buffer holds is the
  // size needed, with no path to use.
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH)
    return std::unexpected("cannot find the folder for temporary files: " +
                           windows::error_text(GetLastError()));
  // At most 240 characters plus the 8 of .running make 248, within the 255 that a file name may
  // have.
  return std::filesystem::path(std::wstring(folder, length)) /
         path_from_utf8(safe_file_name(identifier, 240) + ".running");
}

}  // namespace quillbox::services
