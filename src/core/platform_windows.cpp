/*
 * Does the platform work through the wide Windows calls and converts at the edges: text inside the
 * program is UTF-8, text handed to the system is UTF-16. widen, narrow and error_text carry that
 * conversion, and the file, folder and argument functions build their results and messages on
 * them. Files and standard input share one read loop. Failures come back as error text made from
 * the system's error code, which must be fetched before another system call replaces it.
 */
#include "core/platform.hpp"

#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <random>

#include "core/strings.hpp"
#include "core/windows_text.hpp"

namespace quillbox {
namespace windows {

// Converts in two calls: the first, without a buffer, only counts the UTF-16 units, the second
// fills a string of exactly that size. The length is passed explicitly, so the text needs no
// terminator and none is counted. Empty text returns early because the system call rejects a
// length of 0.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

// The reverse of widen, with the same count-then-fill pair. The two last arguments must be null
// for CP_UTF8, which accepts no default character.
std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string error_text(unsigned long code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast of a pointer to a pointer and the LocalFree once it is copied. IGNORE_INSERTS leaves
  // placeholders such as %1 alone, as no arguments are supplied for them.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // System messages usually end in a full stop and a line break; "Access is denied.\r\n" becomes
  // "Access is denied", which fits inside a longer line.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return concat("system error ", static_cast<unsigned long long>(code));
  return narrow(message);
}

}  // namespace windows

namespace {

// Owns one file handle and closes it on every way out of the scope. Copying is deleted because two
// owners would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

std::expected<std::string, std::string> read_all(HANDLE handle, std::string_view name) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return bytes;  // the writer of a pipe has finished
      return std::unexpected(concat("cannot read ", name, ": ", windows::error_text(error)));
    }
    // A successful read of no bytes is the end of a file; a short read just goes round again.
    if (n == 0) return bytes;
    bytes.append(buffer, n);
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      return std::unexpected(
          concat("cannot get the executable's path: ", windows::error_text(GetLastError())));
    }
    // On success n leaves out the terminator and is below the buffer size. A path that does not
    // fit is cut and n equals the size, so the buffer doubles, from 260 to 520 and so on, and the
    // call is made again.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const std::filesystem::path exe(buffer);
  if (!exe.has_parent_path() || exe.parent_path() == exe) {
    return std::unexpected(concat("the executable's path ", path_to_utf8(exe), " has no parent"));
  }
  return exe.parent_path();
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& file) {
  // The sharing flags let other programs read, write, rename or delete the file while it is open
  // here.
  const Handle handle(CreateFileW(file.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    return std::unexpected(
        concat("cannot open ", path_to_utf8(file), ": ", windows::error_text(GetLastError())));
  }
  return read_all(handle.get(), path_to_utf8(file));
}

std::expected<std::string, std::string> read_standard_input() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // A process without a console or redirection may have no standard input; that counts as empty
  // input, not as an error. The handle belongs to the process, so it is not wrapped in Handle.
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::string();
  return read_all(input, "standard input");
}

std::expected<std::filesystem::path, std::string> create_unique_directory(
    const std::filesystem::path& prefix) {
  static constexpr std::wstring_view letters = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  DWORD error = ERROR_ALREADY_EXISTS;
  // Only a name already taken leads to another draw, at most 100 in all. Any other error, such as
  // a missing parent folder, ends the loop at once and is the one reported. The starting value of
  // `error` lets the first attempt run.
  for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
    std::wstring name = prefix.native();
    for (int i = 0; i < 8; ++i) name += letters[pick(seed)];
    if (CreateDirectoryW(name.c_str(), nullptr)) return std::filesystem::path(name);
    error = GetLastError();
  }
  return std::unexpected(
      concat("cannot create a folder ", path_to_utf8(prefix), "*: ", windows::error_text(error)));
}

std::vector<std::string> utf8_arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  // Index 0 is the program itself. Each argument is copied as UTF-8 before the single LocalFree
  // below, which releases the array and its strings together.
  for (int i = 1; i < count; ++i) args.push_back(windows::narrow(wide[i]));
  if (wide != nullptr) LocalFree(wide);
  return args;
}

void use_binary_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace quillbox
