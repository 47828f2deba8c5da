// Start at login through an XDG autostart entry named after the application identifier.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/services.hpp"

namespace quillbox::linux_services {

// One argument of an Exec value as written in the file: double-quoted, with a backslash
// before each of " ` $ \ and % doubled, then the string escapes (\\, \n, \t, \r) on top.
// nullopt when it holds a control character that a desktop entry cannot carry.
std::optional<std::string> quote_exec_argument(std::string_view argument);

// The executable of this process (/proc/self/exe); empty when it cannot be read.
std::filesystem::path running_executable();

class Autostart final : public shell::Autostart {
 public:
  // `autostart_dir` is $XDG_CONFIG_HOME/autostart (~/.config/autostart when unset).
  Autostart(std::string identifier, std::string display_name, std::filesystem::path executable,
            std::filesystem::path autostart_dir = default_dir());

  static std::filesystem::path default_dir();

  std::expected<void, std::string> enable() const;   // writes <identifier>.desktop atomically
  std::expected<void, std::string> disable() const;  // removes it; absent is not an error
  // The entry exists, runs this executable, and is neither Hidden nor switched off for GNOME.
  bool is_enabled() const;
  // The service the policies are handed: enable or disable, and is_enabled.
  shell::Result<> set(bool on) override { return on ? enable() : disable(); }
  shell::Result<bool> enabled() override { return is_enabled(); }

  const std::filesystem::path& entry() const { return entry_; }
  // The entry's text; Exec quotes the executable the way desktop entry files require.
  // Fails only for an executable path with a control character other than \n, \t, \r.
  std::expected<std::string, std::string> entry_text() const;

 private:
  std::string identifier_;
  std::string display_name_;
  std::filesystem::path executable_;
  std::filesystem::path entry_;
};

}  // namespace quillbox::linux_services
