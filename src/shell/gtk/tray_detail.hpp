// Pieces of the tray shared by its two hosts; not part of the backend's interface.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/glib.hpp"
#include "shell/gtk/image.hpp"
#include "shell/gtk/tray.hpp"

namespace quillbox::gtk_shell::tray_detail {

// Pixels as StatusNotifierItem wants them: ARGB32 in network byte order, row by row.
std::vector<std::uint8_t> argb32_network_order(const shell::Image& image);

// The image and its smaller renderings for the common panel sizes, largest first.
std::vector<shell::Image> icon_sizes(const shell::Image& image);

// A GtkMenu of the items (floating reference sunk and owned by the caller).
GtkWidget* build_menu(const std::vector<shell::MenuItem>& items, const Tray::Callbacks* callbacks);

bool status_notifier_watcher_present(GDBusConnection* connection);
bool xembed_manager_present();

std::expected<std::unique_ptr<Tray>, std::string> create_status_notifier(
    GDBusConnection* connection, const std::string& identifier,
    const std::optional<shell::Image>& icon, std::vector<shell::MenuItem> menu,
    Tray::Callbacks callbacks);

std::unique_ptr<Tray> create_xembed(const std::optional<shell::Image>& icon,
                                    std::vector<shell::MenuItem> menu, Tray::Callbacks callbacks);

}  // namespace quillbox::gtk_shell::tray_detail
