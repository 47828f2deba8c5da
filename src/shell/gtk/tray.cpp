#include "shell/gtk/tray.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstring>

#include "shell/gtk/tray_detail.hpp"

namespace quillbox::gtk_shell {
namespace tray_detail {

bool usable(const shell::Image& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == std::size_t{image.width} * image.height * 4;
}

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

GdkPixbuf* pixbuf_from(const shell::Image& image) {
  if (!usable(image)) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                     static_cast<int>(image.height));
  if (pixbuf == nullptr) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const std::size_t row = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(pixels + std::size_t(stride) * y, image.rgba.data() + row * y, row);
  }
  return pixbuf;
}

namespace {

shell::Image image_from(GdkPixbuf* pixbuf) {
  shell::Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const std::size_t row = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(image.rgba.data() + row * y, pixels + std::size_t(stride) * y, row);
  }
  return image;
}

}  // namespace

std::vector<shell::Image> icon_sizes(const shell::Image& image) {
  std::vector<shell::Image> sizes{image};
  const std::uint32_t largest = std::max(image.width, image.height);
  GdkPixbuf* source = pixbuf_from(image);
  if (source == nullptr) return sizes;
  for (std::uint32_t size : {64u, 48u, 32u, 24u, 16u}) {
    if (size >= largest) continue;
    const auto width = std::max<std::uint32_t>(1, image.width * size / largest);
    const auto height = std::max<std::uint32_t>(1, image.height * size / largest);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, static_cast<int>(width),
                                                static_cast<int>(height), GDK_INTERP_BILINEAR);
    if (scaled == nullptr) continue;
    sizes.push_back(image_from(scaled));
    g_object_unref(scaled);
  }
  g_object_unref(source);
  return sizes;
}

namespace {

struct MenuItemData {
  std::string id;
  const Tray::Callbacks* callbacks;
};

void on_menu_item_activate(GtkMenuItem*, gpointer data) {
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
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(on_menu_item_activate), new MenuItemData{item.id, callbacks},
        [](gpointer data, GClosure*) { delete static_cast<MenuItemData*>(data); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  return menu;
}

bool status_notifier_watcher_present(GDBusConnection* connection) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean present = FALSE;
  g_variant_get(reply, "(b)", &present);
  g_variant_unref(reply);
  return present;
}

bool xembed_manager_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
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
  std::string sni_error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) {
    if (tray_detail::status_notifier_watcher_present(bus)) {
      auto tray = tray_detail::create_status_notifier(bus, identifier, icon, menu, callbacks);
      g_object_unref(bus);
      if (tray) return tray;
      sni_error = tray.error();
    } else {
      g_object_unref(bus);
    }
  }
  if (tray_detail::xembed_manager_present()) {
    return tray_detail::create_xembed(icon, std::move(menu), std::move(callbacks));
  }
  if (!sni_error.empty()) return std::unexpected(std::move(sni_error));
  return std::make_unique<NoTray>();
}

}  // namespace quillbox::gtk_shell
