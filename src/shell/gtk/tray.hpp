// The tray icon on Linux: a StatusNotifierItem over D-Bus (menu over com.canonical.dbusmenu)
// where a StatusNotifierWatcher runs, else an XEmbed icon (GtkStatusIcon), else nothing seen.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend_core.hpp"
#include "shell/shell.hpp"

namespace quillbox::gtk_shell {

class Tray {
 public:
  enum class Host { status_notifier, xembed, none };

  // Icon events: XEmbed reports GTK's clicks as they come (a left double click is press,
  // release, press, activate, release; other buttons' give double_click); right clicks also
  // open the menu there. StatusNotifierItem has no double click: Activate arrives as activate,
  // SecondaryActivate as a middle click, ContextMenu as a right click (and opens the menu).
  using Callbacks = shell::TrayEvents;

  // Must run on the GTK thread after gtk_init; callbacks come on that thread. `identifier` is
  // the item's Id and Title. Host::none is a success: the caller reports that nothing shows.
  // A StatusNotifierItem that cannot be offered falls back to XEmbed or none, with a line.
  // A watcher that appears later is not followed.
  static std::expected<std::unique_ptr<Tray>, std::string> create(
      const std::string& identifier, const std::optional<shell::Image>& icon,
      std::vector<shell::MenuItem> menu, Callbacks callbacks);

  virtual ~Tray() = default;
  virtual Host host() const = 0;
};

}  // namespace quillbox::gtk_shell
