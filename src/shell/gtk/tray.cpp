/*
 * Picks the tray host for the application and holds the pixel, scaling and menu helpers that the
 * hosts draw on. Tray::create asks the session bus first, then the X display, and ends with
 * NoTray, so each path yields a tray and none returns an error. Menu widgets built here keep a
 * pointer to the caller's callbacks, so those callbacks must outlive the menu.
 */
#include "shell/gtk/tray.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstring>

#include "shell/gtk/tray_detail.hpp"

namespace quillbox::gtk_shell {
namespace tray_detail {

// Moves alpha from last to first in each pixel: the RGBA bytes 10, 20, 30, 255 come out as 255,
// 10, 20, 30. Trailing bytes that do not fill a pixel stay zero.
std::vector<std::uint8_t> argb32_network_order(const shell::Image& image) {
  std::vector<std::uint8_t> out(image.rgba.size());
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 3];
    out[i + 1] = image.rgba[i];
    out[i + 2] = image.rgba[i + 1];
    out[i + 3] = image.rgba[i + 2];
  }
  return out;
}

std::vector<shell::Image> icon_sizes(const shell::Image& image) {
  std::vector<shell::Image> sizes{image};
  const std::uint32_t largest = std::max(image.width, image.height);
  const auto source = pixbuf_from_image(image);
  if (!source) return sizes;
  for (std::uint32_t size : {64u, 48u, 32u, 24u, 16u}) {
    // Only shrinks: a 48-pixel image yields itself, then 32, 24 and 16.
    if (size >= largest) continue;
    // The longer side becomes `size` and the other follows in proportion: 256x128 at 48 gives
    // 48x24. Integer division can reach zero, as for 200x2 at 16, hence the floor of 1.
    const auto width = std::max<std::uint32_t>(1, image.width * size / largest);
    const auto height = std::max<std::uint32_t>(1, image.height * size / largest);
    GObjectPtr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(
        source.get(), static_cast<int>(width), static_cast<int>(height), GDK_INTERP_BILINEAR));
    if (scaled) sizes.push_back(image_from_pixbuf(scaled.get()));
  }
  return sizes;
}

namespace {

struct MenuItemData {
  std::string id;
  const Tray::Callbacks* callbacks;
};

void on_menu_item_activate(GtkMenuItem*, gpointer data) noexcept {
  auto* item = static_cast<MenuItemData*>(data);
  guarded("menu handler", [&] {
    if (item->callbacks->on_menu) item->callbacks->on_menu(item->id);
  });
}

}  // namespace

GtkWidget* build_menu(const std::vector<shell::MenuItem>& items, const Tray::Callbacks* callbacks) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const shell::MenuItem& item : items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    // The closure owns this MenuItemData and deletes it when the signal handler is disconnected,
    // at the latest with the widget.
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(on_menu_item_activate), new MenuItemData{item.id, callbacks},
        [](gpointer data, GClosure*) noexcept { delete static_cast<MenuItemData*>(data); },
        GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  return menu;
}

bool status_notifier_watcher_present(GDBusConnection* connection) {
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  // A failed or timed-out call counts as no watcher, so create() moves on to XEmbed.
  if (!reply) return false;
  gboolean present = FALSE;
  g_variant_get(reply.get(), "(b)", &present);
  return present;
}

bool xembed_manager_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // The tray manager owns one selection per X screen, so screen 0 is looked up as
  // _NET_SYSTEM_TRAY_S0.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
  const Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
  return XGetSelectionOwner(xdisplay, atom) != None;
}

}  // namespace tray_detail

namespace {

class NoTray final : public Tray {
 public:
  Host host() const override { return Host::none; }
};

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(
    const std::string& identifier, const std::optional<shell::Image>& icon,
    std::vector<shell::MenuItem> menu, Callbacks callbacks) {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus && tray_detail::status_notifier_watcher_present(bus.get())) {
    // Menu and callbacks are copied here, not moved, because the XEmbed fallback below still needs
    // them if this fails.
    auto tray = tray_detail::create_status_notifier(bus.get(), identifier, icon, menu, callbacks);
    if (tray) return tray;
    // Another program may hold our item's bus name: the application still starts.
    warn("the tray icon could not be offered to the panel (" + tray.error() +
         "); trying the older tray");
  }
  if (tray_detail::xembed_manager_present()) {
    return tray_detail::create_xembed(icon, std::move(menu), std::move(callbacks));
  }
  return std::make_unique<NoTray>();
}

}  // namespace quillbox::gtk_shell
