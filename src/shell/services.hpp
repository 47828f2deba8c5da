// The services the policies are handed beside the shell: the window-state store, the
// application's data folder and start at login. None of them is platform work of a window or
// of the event loop; the start-up hands the real ones (src/services), tests hand fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace quillbox::shell {

// What the window-state store keeps of one window: its inner size, the outer frame's place, the
// place before its last move, and four flags. Physical pixels.
struct SavedWindow {
  std::uint32_t width = 0;  // 0: no size recorded yet
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

// The window-state store: per window label, what SavedWindow holds.
class WindowStates {
 public:
  virtual ~WindowStates() = default;
  virtual std::optional<SavedWindow> get(const std::string& label) const = 0;
  // Records the properties chosen by `flags` (StateFlags) of a window as it is now, by the
  // store's save rule.
  virtual void record(const std::string& label, const Placement& now, std::uint32_t flags) = 0;
  // A window in its normal state moved to (x, y): the store keeps the place it left as well.
  virtual void moved(const std::string& label, std::int32_t x, std::int32_t y) = 0;
  // Writes the store's file.
  virtual Result<> save() const = 0;
};

// Small records of the application's own in its data folder (where its web data lives), by
// plain file name.
class DataFolder {
 public:
  virtual ~DataFolder() = default;
  // The text of `name`, nullopt when there is none.
  virtual Result<std::optional<std::string>> read(std::string_view name) = 0;
  // Replaces `name` with `text`; a reader sees the old text or the new, never a mix.
  virtual Result<> write(std::string_view name, std::string_view text) = 0;
};

// Start at login of the running executable, for the current user.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<> set(bool on) = 0;
  virtual Result<bool> enabled() = 0;
};

// What the policies are handed.
struct Services {
  std::shared_ptr<WindowStates> window_states;  // nullptr: the window-state extension is off
  std::shared_ptr<DataFolder> data;
  std::shared_ptr<Autostart> autostart;
  // The icon of the main window and the tray when the package brings none of its own.
  Image default_icon;
};

}  // namespace quillbox::shell
