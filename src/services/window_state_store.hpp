// The window-state file: per window label, inner size, outer position, previous position and
// four flags, written atomically as two-space-indented JSON.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace quillbox::services {

struct WindowState {
  std::uint32_t width = 0;  // inner, physical pixels; 0: no size recorded yet
  std::uint32_t height = 0;
  std::int32_t x = 0;  // outer frame, physical pixels
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// What a window is now, as the backend reads it off the platform.
struct WindowSnapshot {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool maximized = false;
  bool minimized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool position_known = true;  // false where the desktop does not tell (Wayland)
};

class WindowStateStore {
 public:
  // `file` is <config folder>/<identifier>/.window-state.json. An unreadable or corrupt file is
  // reported once on standard error and treated as empty; the next save rewrites it.
  // A record with a field missing, of the wrong type or out of range is dropped (one line).
  explicit WindowStateStore(std::filesystem::path file);

  // <config folder>/<identifier>/.window-state.json: $XDG_CONFIG_HOME or ~/.config, and
  // %APPDATA% on Windows.
  static std::filesystem::path default_file(const std::string& identifier);

  const std::filesystem::path& file() const { return file_; }
  std::optional<WindowState> get(const std::string& label) const;

  // Records the properties chosen by `flags` (shell::StateFlags) of one window. Size and
  // position follow the save rule: size only when neither maximised nor minimised and neither
  // dimension is 0; position only when neither maximised nor minimised. A full-screen window
  // counts as maximised here: its frame is the monitor's. An unknown position keeps the old one.
  void record(const std::string& label, const WindowSnapshot& now, std::uint32_t flags);
  // A move of a window that is neither maximised, minimised nor full screen: prev_x/prev_y
  // take the old position, x/y the new one. A "move" to the same place changes nothing.
  void moved(const std::string& label, std::int32_t x, std::int32_t y);

  // Writes every record: temporary file, flush, rename. Creates the folder (0700) if missing.
  std::expected<void, std::string> save() const;

  // The whole file as it would be written, ending with a newline.
  std::string to_json() const;

 private:
  std::filesystem::path file_;
  std::map<std::string, WindowState> states_;
};

}  // namespace quillbox::services
