// System-wide keys on X11 (root-window key grabs); presses and releases on the GTK thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace quillbox::gtk_shell {

class Hotkeys {
 public:
  using Handler = std::function<void(const shell::Shortcut&, shell::ShortcutState)>;

  // Fails when no system-wide key facility is available at all (e.g. no X11 display).
  static std::expected<std::unique_ptr<Hotkeys>, std::string> create(Handler handler);

  virtual ~Hotkeys() = default;
  // Fails with a printable reason, e.g. when another program holds the key.
  virtual std::expected<void, std::string> add(const shell::Shortcut& shortcut) = 0;
};

}  // namespace quillbox::gtk_shell
