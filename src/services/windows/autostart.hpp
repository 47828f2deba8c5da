// Start at login on Windows: a value of the current user's
// Software\Microsoft\Windows\CurrentVersion\Run key named after the application identifier,
// holding the quoted path of the executable.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "shell/services.hpp"

namespace quillbox::windows_services {

// The executable of this process; empty when it cannot be read.
std::filesystem::path running_executable();

class Autostart final : public shell::Autostart {
 public:
  // `key` is the Run key's path under HKEY_CURRENT_USER (another one in tests).
  Autostart(std::string identifier, std::filesystem::path executable,
            std::wstring key = default_key());

  static std::wstring default_key();

  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> disable() const;  // an absent value is not an error
  // The value exists and starts this executable.
  bool is_enabled() const;
  // The service the policies are handed: enable or disable, and is_enabled.
  shell::Result<> set(bool on) override { return on ? enable() : disable(); }
  shell::Result<bool> enabled() override { return is_enabled(); }

  // "C:\path\to\app.exe", quoted so that a path with blanks stays one program.
  std::wstring command() const;

 private:
  std::wstring name_;
  std::filesystem::path executable_;
  std::wstring key_;
};

}  // namespace quillbox::windows_services
