// Creates the tray with the two-item menu and prints every callback as one line:
//   host <status_notifier|xembed|none>, menu <id>, icon <kind> <button> <pressed|released>.
// "quit" ends the program with exit code 0. Options: --chinese (labels 显示/退出), --no-icon.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "shell/gtk/tray.hpp"

namespace {

using quillbox::gtk_shell::Tray;
using quillbox::shell::TrayIconEvent;

// The switch has no default, here and in the two functions below, so the compiler can warn when
// the enum gains a value; "?" covers a value outside the enum.
const char* host_name(Tray::Host host) {
  switch (host) {
    case Tray::Host::status_notifier:
      return "status_notifier";
    case Tray::Host::xembed:
      return "xembed";
    case Tray::Host::none:
      return "none";
  }
  return "?";
}

const char* kind_name(TrayIconEvent::Kind kind) {
  switch (kind) {
    case TrayIconEvent::Kind::click:
      return "click";
    case TrayIconEvent::Kind::double_click:
      return "double_click";
    case TrayIconEvent::Kind::activate:
      return "activate";
    case TrayIconEvent::Kind::enter:
      return "enter";
    case TrayIconEvent::Kind::move:
      return "move";
    case TrayIconEvent::Kind::leave:
      return "leave";
  }
  return "?";
}

const char* button_name(quillbox::shell::MouseButton button) {
  switch (button) {
    case quillbox::shell::MouseButton::left:
      return "left";
    case quillbox::shell::MouseButton::right:
      return "right";
    case quillbox::shell::MouseButton::middle:
      return "middle";
  }
  return "?";
}

// 32x32, every pixel R=0x11 G=0x22 B=0x33 A=0x80, so the wire format can be checked.
quillbox::shell::Image probe_icon() {
  quillbox::shell::Image image{32, 32, {}};
  // Four bytes per pixel make 32 * 32 * 4 = 4096 bytes. The four values differ, so a swapped
  // channel order shows, and the alpha of 0x80 shows premultiplying: 0x11 would shrink to about
  // 0x09.
  for (int i = 0; i < 32 * 32; ++i) image.rgba.insert(image.rgba.end(), {0x11, 0x22, 0x33, 0x80});
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  gtk_init(&argc, &argv);
  bool chinese = false, icon = true, squat = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--chinese") chinese = true;
    if (arg == "--no-icon") icon = false;
    if (arg == "--squatted") squat = true;
  }
  // Another program holds the bus name our tray item will ask for.
  GDBusConnection* squatter = nullptr;
  if (squat) {
    // The name needs a connection of its own: g_bus_get_sync would hand out the connection shared
    // within this process, and a name held there would not conflict with a tray item using the
    // same one.
    squatter = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // The name is built from this process's own pid, since the tray is created in this same
    // process further down: pid 4242 gives "org.kde.StatusNotifierItem-4242-1".
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    GVariant* reply = squatter ? g_dbus_connection_call_sync(
                                     squatter, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "RequestName",
                                     g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)
                               : nullptr;
    guint32 result = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    // The result starts at 0 and changes only when a reply arrives, so a failed connection or call
    // ends here too. Exit code 3 keeps this apart from a tray that cannot be created, which gives
    // 2.
    if (result != 1) {
      std::printf("cannot squat %s\n", name.c_str());
      return 3;
    }
  }

  Tray::Callbacks callbacks;
  callbacks.on_menu = [](std::string_view id) {
    // A string_view need not end in NUL, so the length is passed along, as the int that "%.*s"
    // requires.
    std::printf("menu %.*s\n", static_cast<int>(id.size()), id.data());
    if (id == "quit") gtk_main_quit();
  };
  callbacks.on_icon = [](const TrayIconEvent& event) {
    std::printf("icon %s %s %s\n", kind_name(event.kind), button_name(event.button),
                event.pressed ? "pressed" : "released");
  };
  // Only the labels change with the language; the ids stay "show" and "quit", so on_menu works the
  // same for both.
  auto tray = Tray::create(
      "quillbox.trayprobe", icon ? std::optional(probe_icon()) : std::nullopt,
      {{"show", chinese ? "显示" : "Show"}, {"quit", chinese ? "退出" : "Quit"}}, callbacks);
  if (!tray) {
    std::printf("error %s\n", tray.error().c_str());
    return 2;
  }
  std::printf("host %s\n", host_name((*tray)->host()));
  gtk_main();
  tray->reset();
  // The connection is dropped after the tray, so the name stays taken for the tray's whole life.
  if (squatter) g_object_unref(squatter);
  return 0;
}
