// The window-state file: per window label, inner size, outer position, previous position and
// four flags, written atomically as two-space-indented JSON.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "shell/services.hpp"
#include "shell/shell.hpp"

namespace quillbox::services {

using WindowState = shell::SavedWindow;

class WindowStateStore final : public shell::WindowStates {
 public:
  // `file` is <config folder>/<identifier>/.window-state.json. An unreadable or corrupt file is
  // reported once on standard error and treated as empty; the next save rewrites it.
  // A record with a field missing, of the wrong type or out of range is dropped (one line).
  explicit WindowStateStore(std::filesystem::path file);

  // <config folder>/<identifier>/.window-state.json: $XDG_CONFIG_HOME or ~/.config, and
  // %APPDATA% on Windows.
  static std::filesystem::path default_file(const std::string& identifier);

  const std::filesystem::path& file() const { return file_; }
  std::optional<WindowState> get(const std::string& label) const override;

  // Records the properties chosen by `flags` (shell::StateFlags) of one window. Size and
  // position follow the save rule: size only when neither maximised nor minimised and neither
  // dimension is 0; position only when neither maximised nor minimised. A full-screen window
  // counts as maximised here: its frame is the monitor's. An unknown position keeps the old one.
  void record(const std::string& label, const shell::Placement& now, std::uint32_t flags) override;
  // A move of a window that is neither maximised, minimised nor full screen: prev_x/prev_y
  // take the old position, x/y the new one. A "move" to the same place changes nothing.
  void moved(const std::string& label, std::int32_t x, std::int32_t y) override;

  // Writes every record: temporary file, flush, rename. Creates the folder (0700) if missing.
  shell::Result<> save() const override;

  // The whole file as it would be written, ending with a newline.
  std::string to_json() const;

 private:
  std::filesystem::path file_;
  std::map<std::string, WindowState> states_;
};

}  // namespace quillbox::services
