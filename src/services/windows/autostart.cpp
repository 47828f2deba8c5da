/*
 * Turns starting at sign-in on and off for the current user through a named value under a registry
 * key. enable() writes the quoted executable path, disable() deletes the value, and is_enabled()
 * compares the stored text with what enable() would write now, so an entry for another executable
 * counts as off.
 */
#include "services/windows/autostart.hpp"

#include <windows.h>

#include <cwctype>

#include "core/windows_text.hpp"

namespace quillbox::windows_services {
namespace {

// Owns one registry handle and closes it on destruction. out() is for a single opening call;
// filling it again would lose the first handle.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::string failure(std::string_view what, LSTATUS status) {
  return std::string(what) + ": " + windows::error_text(static_cast<unsigned long>(status));
}

bool same_text_ignoring_case(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

}  // namespace

std::filesystem::path running_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A result equal to the buffer size means the path was cut off, so the buffer doubles from 260
    // to 520 and so on. A shorter result is the length without the terminating zero. Failure gives
    // an empty path, which enable() refuses.
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

Autostart::Autostart(std::string identifier, std::filesystem::path executable, std::wstring key)
    : name_(windows::widen(identifier)), executable_(std::move(executable)), key_(std::move(key)) {}

std::wstring Autostart::default_key() {
  return L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
}

// The quotes keep a path with spaces, as under Program Files, in one piece when Windows runs the
// command.
std::wstring Autostart::command() const {
  return L"\"" + executable_.native() + L"\"";
}

std::expected<void, std::string> Autostart::enable() const {
  if (executable_.empty() || executable_.native().find(L'"') != std::wstring::npos)
    return std::unexpected("the executable's path cannot be written to the Run key");
  Key key;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, key.out(), nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(failure("cannot open the Run key", status));
  const std::wstring value = command();
  // The size is in bytes and includes the terminating zero: a command of 10 characters is passed
  // as 22.
  status = RegSetValueExW(key.get(), name_.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS)
    return std::unexpected(failure("cannot write the Run value", status));
  return {};
}

std::expected<void, std::string> Autostart::disable() const {
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str());
  // A value or key that is already absent counts as success, so disabling twice is fine.
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
  return std::unexpected(failure("cannot remove the Run value", status));
}

bool Autostart::is_enabled() const {
  wchar_t value[4096];
  DWORD size = sizeof value;
  // Accepts only a plain string value and ensures that it ends in a zero, which the comparison
  // below relies on. A failed read counts as not enabled.
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), RRF_RT_REG_SZ,
                                      nullptr, value, &size);
  if (status != ERROR_SUCCESS) return false;
  // Windows file names are compared without case.
  return same_text_ignoring_case(value, command());
}

}  // namespace quillbox::windows_services
