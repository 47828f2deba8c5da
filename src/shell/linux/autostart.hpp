// Start at login through an XDG autostart entry named after the application identifier.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quillbox::linux_shell {

class Autostart {
 public:
  // `autostart_dir` is $XDG_CONFIG_HOME/autostart (~/.config/autostart when unset).
  Autostart(std::string identifier, std::string display_name, std::filesystem::path executable,
            std::filesystem::path autostart_dir = default_dir());

  static std::filesystem::path default_dir();

  std::expected<void, std::string> enable() const;   // writes <identifier>.desktop atomically
  std::expected<void, std::string> disable() const;  // removes it; absent is not an error
  bool is_enabled() const;

  const std::filesystem::path& entry() const { return entry_; }
  // The entry's text; Exec quotes the executable as the Desktop Entry specification asks.
  std::string entry_text() const;

 private:
  std::string identifier_;
  std::string display_name_;
  std::filesystem::path executable_;
  std::filesystem::path entry_;
};

}  // namespace quillbox::linux_shell
