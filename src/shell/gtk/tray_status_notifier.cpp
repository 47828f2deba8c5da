// The StatusNotifierItem at /StatusNotifierItem and its menu (com.canonical.dbusmenu) at
// /MenuBar, both over GDBus. The menu is written here rather than with libdbusmenu-glib:
// for a flat menu it is short, and it is exported before the item is announced (libdbusmenu
// exports only after a later main-loop turn).
//
// StatusNotifierItem knows no double click: the host's primary activation (Activate, usually
// a left click) is reported as the icon's activation, which brings the window forward;
// SecondaryActivate as a middle click, ContextMenu as a right click (it also opens
// the menu itself for hosts that do not show dbusmenu); Scroll is ignored.
#include <unistd.h>

#include <atomic>
#include <string_view>
#include <utility>

#include "shell/gtk/tray_detail.hpp"

namespace quillbox::gtk_shell::tray_detail {
namespace {

// The paths and interface names must match the introspection XML below: start() looks the
// interfaces up by these names, and the Menu property hands menu_path to the host.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";

// GDBus checks incoming calls against these signatures before the handlers run, so the handlers
// can unpack parameters without checking types. A signature changed here must be changed in the
// matching g_variant_get and g_variant_new format strings too.
constexpr const char* introspection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
 </interface>
</node>)xml";

// Parsed on first use and kept for the rest of the process, so several trays share one copy. The
// interface descriptions looked up in start() belong to this node and must not be freed by the
// caller.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
  return info;
}

// dbusmenu reads "_" as a mnemonic marker; a literal one is written twice.
std::string menu_label(std::string_view label) {
  std::string out;
  // Going byte by byte is fine for UTF-8, since an underscore byte never occurs inside a
  // multi-byte character. "save_as" becomes "save__as", which the host shows with one underscore.
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Packs each image as width, height and pixel bytes. An empty list gives an empty array of the
// right type, which the overlay, attention and tooltip properties rely on. The result is a
// floating reference that the caller passes on.
GVariant* pixmaps(const std::vector<shell::Image>& images) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const shell::Image& image : images) {
    const std::vector<std::uint8_t> bytes = argb32_network_order(image);
    // The new variant copies the bytes, so the vector may go away at the end of the iteration. The
    // "@ay" below then takes over the floating reference.
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(image.width),
                          static_cast<gint32>(image.height), data);
  }
  return g_variant_builder_end(&builder);
}

// Completes the call with an InvalidArgs error. The invocation is used up, so callers return
// straight after it and must not reply again.
void return_error(GDBusMethodInvocation* invocation, const char* message) {
  g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                message);
}

// One tray icon with its menu, served from two D-Bus objects whose handlers receive this object as
// a raw pointer. It must therefore stay at one address while registered, which holds because
// create_status_notifier keeps it on the heap. Construction only stores data; nothing is visible
// on the bus until start().
class StatusNotifierTray final : public Tray {
 public:
  StatusNotifierTray(GDBusConnection* connection, std::string identifier,
                     const std::optional<shell::Image>& icon, std::vector<shell::MenuItem> menu,
                     Callbacks callbacks)
      : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
        identifier_(std::move(identifier)),
        menu_(std::move(menu)),
        callbacks_(std::move(callbacks)) {
    // Without a usable icon, icons_ stays empty and the IconPixmap property answers with an empty
    // array.
    if (icon && usable(*icon)) icons_ = icon_sizes(*icon);
  }

  // Also cleans up after a start() that failed halfway, so each step checks whether its part was
  // set up. The objects go first, so that no new call is dispatched to a tray being destroyed, and
  // the connection is released last because the earlier steps use it.
  ~StatusNotifierTray() override {
    if (item_registration_ != 0)
      g_dbus_connection_unregister_object(connection_, item_registration_);
    if (menu_registration_ != 0)
      g_dbus_connection_unregister_object(connection_, menu_registration_);
    // Only a name we really own is released. The reply is dropped at once, and the 2000 ms limit
    // keeps an unresponsive bus from holding up shutdown for long.
    if (name_owned_) {
      GVariantPtr(g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
          2000, nullptr, nullptr));
    }
    // Replies to the last menu event must leave before the process may end.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    // Destroying the widget makes GTK let go of it, and the unref then drops the reference
    // build_menu left with us. This must happen before the members are destroyed, because the menu
    // items point at callbacks_.
    if (gtk_menu_ != nullptr) {
      gtk_widget_destroy(gtk_menu_);
      g_object_unref(gtk_menu_);
    }
    g_object_unref(connection_);
  }

  Host host() const override { return Host::status_notifier; }

  // Exports the menu, then the item, then takes the bus name, and only then announces that name to
  // the watcher. With this order a host that reacts at once finds both objects in place. On
  // failure it returns the reason and leaves the undoing to the destructor. Calls are dispatched
  // in the main context of the thread that runs this, so it must be the GTK thread.
  std::expected<void, std::string> start() {
    // The counter keeps names distinct when one process creates several trays: process 4242 gets
    // org.kde.StatusNotifierItem-4242-1, then the same with -2. It counts attempts, so a failed
    // start uses up a number too.
    static std::atomic<int> instance{0};
    bus_name_ =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++instance);

    static constexpr GDBusInterfaceVTable item_vtable =
        walled_vtable<&StatusNotifierTray::item_call, &StatusNotifierTray::item_property>();
    static constexpr GDBusInterfaceVTable menu_vtable =
        walled_vtable<&StatusNotifierTray::menu_call, &StatusNotifierTray::menu_property>();
    GErrorPtr error;
    menu_registration_ = g_dbus_connection_register_object(
        connection_, menu_path, g_dbus_node_info_lookup_interface(node_info(), menu_interface),
        &menu_vtable, this, nullptr, out(error));
    // GDBus returns 0 when registration fails and never as a valid id, so 0 also serves as "not
    // registered" in the destructor.
    if (menu_registration_ == 0) return fail("cannot export the tray menu", error);
    item_registration_ = g_dbus_connection_register_object(
        connection_, item_path, g_dbus_node_info_lookup_interface(node_info(), item_interface),
        &item_vtable, this, nullptr, out(error));
    if (item_registration_ == 0) return fail("cannot export the tray icon", error);

    // DBUS_NAME_FLAG_DO_NOT_QUEUE; 1 means we are the primary owner.
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, out(error)));
    if (!reply) return fail("cannot own " + bus_name_, error);
    guint32 result = 0;
    g_variant_get(reply.get(), "(u)", &result);
    // With queueing turned off, a name held by another connection gives a different code instead
    // of a place in line. The item is then not announced, and create() tries the older tray.
    if (result != 1) return std::unexpected("the bus name " + bus_name_ + " is taken");
    name_owned_ = true;

    // Asynchronous: a watcher that queries the item before it answers must not deadlock us.
    g_dbus_connection_call(connection_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           10000, nullptr, &StatusNotifierTray::registered, nullptr);
    return {};
  }

 private:
  // Builds the failure text for start(), adding the GLib message only when one was set.
  static std::unexpected<std::string> fail(std::string what, const GErrorPtr& error) {
    if (error) what += ": " + error_text(error);
    return std::unexpected(std::move(what));
  }

  // Runs on a later main-loop turn, when create() has already returned the tray. A refusal can
  // therefore only be logged here and no longer leads to the XEmbed fallback. The user data is
  // null on purpose: the reply may arrive after the tray is gone, so nothing here may touch it.
  static void registered(GObject* source, GAsyncResult* result, gpointer) noexcept {
    guarded("tray registration", [&] {
      GErrorPtr error;
      GVariantPtr reply(
          g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error)));
      if (!reply) warn("the StatusNotifierWatcher refused the tray icon: " + error_text(error));
    });
  }

  // Single exit for icon events to the application. An empty on_icon simply drops the event.
  void report(shell::TrayIconEvent::Kind kind, shell::MouseButton button) {
    guarded("icon handler", [&] {
      if (callbacks_.on_icon) callbacks_.on_icon(shell::TrayIconEvent{kind, button, false});
    });
  }

  // Hosts that do not read the exported menu ask the item to show it at a screen point.
  void popup_menu(gint32 x, gint32 y) {
    // Built at the first request and then reused, which is enough because menu_ is not modified
    // after construction. The widgets keep the address of callbacks_, not a copy.
    if (gtk_menu_ == nullptr) gtk_menu_ = build_menu(menu_, &callbacks_);
    GdkWindow* root = gdk_get_default_root_window();
    // GTK wants the event that opened a menu; a D-Bus call has none, so one is made up.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free drops a reference on the event's window, while the root window is only
    // borrowed here, so an extra reference is taken to balance it.
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    trigger->button.x_root = x;
    trigger->button.y_root = y;
    // GTK takes the device for the menu's grab from the trigger event, so the made-up event is
    // given the seat's pointer.
    gdk_event_set_device(
        trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(root))));
    // The point becomes a 1x1 rectangle in root coordinates, and the menu's top-left corner is
    // placed on its top-left corner. For x 100 and y 20 the menu opens right and down from there,
    // unless GTK has to move it to fit the screen.
    const GdkRectangle point{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(gtk_menu_), root, &point, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
  }

  static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    const std::string_view name = method;
    // These methods return no values, so the empty reply goes out before any handler runs and the
    // host does not wait for the application. Scroll also gets this reply and then matches no
    // branch.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    using Kind = shell::TrayIconEvent::Kind;
    if (name == "Activate") {
      tray->report(Kind::activate, shell::MouseButton::left);
    } else if (name == "SecondaryActivate") {
      tray->report(Kind::click, shell::MouseButton::middle);
    } else if (name == "ContextMenu") {
      tray->report(Kind::click, shell::MouseButton::right);
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      tray->popup_menu(x, y);
    }
  }

  // Answers one property read with a floating variant, which GDBus takes over. For an unknown name
  // it must set the error and return null, as a null result without an error breaks GDBus's
  // contract.
  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError** error, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    const std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id" || name == "Title") return g_variant_new_string(tray->identifier_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps(tray->icons_);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps({});
    if (name == "IconName" || name == "IconThemePath" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), "", "");
    // False tells the host that the primary click should call Activate instead of just opening the
    // menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(menu_path);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // Item 0 is the root; item k (1-based) is menu_[k - 1].
  bool known(gint32 id) const { return id >= 0 && std::size_t(id) <= menu_.size(); }

  // Builds the property dictionary for one item, keeping only the names in `wanted`; an empty list
  // means all of them. The caller must have checked the id with known(), since menu_ is indexed
  // without a further check.
  GVariant* properties(gint32 id, const std::vector<std::string>& wanted) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* name, GVariant* value) {
      bool keep = wanted.empty();
      for (const std::string& w : wanted) keep = keep || w == name;
      if (keep) {
        g_variant_builder_add(&builder, "{sv}", name, value);
      } else {
        // A value that is filtered out is still a floating reference nobody has claimed. Sinking
        // it and dropping it at once frees it.
        g_variant_unref(g_variant_ref_sink(value));
      }
    };
    if (id == 0) {
      add("children-display", g_variant_new_string("submenu"));
    } else {
      const shell::MenuItem& item = menu_[std::size_t(id) - 1];
      add("type", g_variant_new_string("standard"));
      add("label", g_variant_new_string(menu_label(item.label).c_str()));
      add("enabled", g_variant_new_boolean(item.enabled));
      add("visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&builder);
  }

  // Describes an item and, for the root, its children down to `depth`. Depth 0 gives no children
  // and a negative depth means no limit. With two menu entries, layout(0, 1) contains layout(1, 0)
  // and layout(2, 0). The menu is flat, so entries themselves have no children and the recursion
  // ends after one step.
  GVariant* layout(gint32 id, gint32 depth, const std::vector<std::string>& wanted) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (std::size_t k = 1; k <= menu_.size(); ++k) {
        g_variant_builder_add(&children, "v", layout(gint32(k), depth - 1, wanted));
      }
    }
    return g_variant_new("(i@a{sv}@av)", id, properties(id, wanted),
                         g_variant_builder_end(&children));
  }

  // Runs the menu handler for a known id. The root and disabled entries are ignored, even if a
  // host reports a click on them. The entry's id string is copied first, so the handler's argument
  // does not refer into menu_.
  void clicked(gint32 id) {
    if (id < 1 || !menu_[std::size_t(id) - 1].enabled) return;
    const std::string item_id = menu_[std::size_t(id) - 1].id;
    guarded("menu handler", [&] {
      if (callbacks_.on_menu) callbacks_.on_menu(item_id);
    });
  }

  // Copies the strings out, because "&s" only lends pointers into the array. Callers can then
  // release the variant before using the result.
  static std::vector<std::string> strings(GVariant* array) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar* s = nullptr;
    while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
    return out;
  }

  // Reads the array as one block of 4-byte integers and copies it, so the result outlives the
  // variant. An empty array gives an empty vector.
  static std::vector<gint32> ints(GVariant* array) {
    gsize n = 0;
    const auto* data = static_cast<const gint32*>(g_variant_get_fixed_array(array, &n, 4));
    return std::vector<gint32>(data, data + n);
  }

  static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<StatusNotifierTray*>(self)->menu_method(method, parameters, invocation);
  }

  // Serves the whole dbusmenu interface. Each branch must answer the invocation exactly once,
  // which is why the error paths return at once. Ids come from the host and have to pass known()
  // before they reach properties(), layout() or clicked().
  void menu_method(std::string_view method, GVariant* parameters,
                   GDBusMethodInvocation* invocation) {
    if (method == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
      const auto wanted = strings(names);
      // "@as" handed us a reference of our own, and the names have been copied by now. Releasing
      // it before the id check keeps the early return from leaking it.
      g_variant_unref(names);
      if (!known(parent)) return return_error(invocation, "unknown menu item");
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u@(ia{sv}av))", revision, layout(parent, depth, wanted)));
    } else if (method == "GetGroupProperties") {
      GVariant *ids = nullptr, *names = nullptr;
      g_variant_get(parameters, "(@ai@as)", &ids, &names);
      std::vector<gint32> asked = ints(ids);
      const auto wanted = strings(names);
      g_variant_unref(ids);
      g_variant_unref(names);
      // An empty id list asks for everything, so the root and each entry are filled in: three
      // entries give the ids 0 to 3. Unknown ids in a list that was sent are left out of the
      // answer without an error.
      if (asked.empty()) {
        for (std::size_t k = 0; k <= menu_.size(); ++k) asked.push_back(gint32(k));
      }
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
      for (gint32 id : asked) {
        if (known(id)) g_variant_builder_add(&builder, "(i@a{sv})", id, properties(id, wanted));
      }
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
    } else if (method == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &name);
      if (!known(id)) return return_error(invocation, "unknown menu item");
      // Asking for this one name leaves a dictionary with at most one entry. The lookup returns
      // its own reference to the value, so the dictionary can be released before the result is
      // checked.
      GVariant* props = g_variant_ref_sink(properties(id, {name}));
      GVariant* value = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(props);
      if (value == nullptr) return return_error(invocation, "the item has no such property");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (method == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      if (!known(id)) return return_error(invocation, "unknown menu item");
      // The event name is borrowed from the parameters, so it is compared before the reply hands
      // over the invocation. Other events on a known item are acknowledged and otherwise ignored.
      const bool click = std::string_view(event) == "clicked";
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (click) clicked(id);
    } else if (method == "EventGroup") {
      GVariant* events = g_variant_get_child_value(parameters, 0);
      // Clicks are collected first and run only after the reply, so the host does not wait for
      // handlers. With three entries, clicks on 1 and 9 are answered with 9 in idErrors, and then
      // the handler runs for 1.
      std::vector<gint32> clicks;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::size_t failed = 0, total = 0;
      GVariantIter iter;
      g_variant_iter_init(&iter, events);
      gint32 id = 0;
      const gchar* event = nullptr;
      while (g_variant_iter_next(&iter, "(i&svu)", &id, &event, nullptr, nullptr)) {
        ++total;
        if (!known(id)) {
          ++failed;
          g_variant_builder_add(&errors, "i", id);
        } else if (std::string_view(event) == "clicked") {
          clicks.push_back(id);
        }
      }
      g_variant_unref(events);
      // The call fails as a whole only if it held events and each one named an unknown id. An
      // empty group gets an empty error list. The unfinished builder has to be cleared here,
      // because nothing will end it.
      if (total > 0 && failed == total) {
        g_variant_builder_clear(&errors);
        return return_error(invocation, "unknown menu items");
      }
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (gint32 click : clicks) clicked(click);
    } else if (method == "AboutToShow") {
      gint32 id = 0;
      g_variant_get(parameters, "(i)", &id);
      if (!known(id)) return return_error(invocation, "unknown menu item");
      // The menu is fixed, so the host never needs to fetch the layout again before showing it.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (method == "AboutToShowGroup") {
      GVariant* ids = g_variant_get_child_value(parameters, 0);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      for (gint32 id : ints(ids)) {
        if (!known(id)) g_variant_builder_add(&errors, "i", id);
      }
      g_variant_unref(ids);
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                        g_variant_builder_end(&errors)));
    } else {
      // The name is copied into a std::string because "%s" needs a terminating NUL, which a
      // string_view does not promise.
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "no method %s", std::string(method).c_str());
    }
  }

  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError** error, gpointer) {
    const std::string_view name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  static constexpr guint32 revision = 1;  // the menu never changes after creation

  // Holds a reference of its own, since Tray::create drops its connection when it returns.
  GDBusConnection* connection_;
  std::string identifier_;
  std::vector<shell::Image> icons_;
  std::vector<shell::MenuItem> menu_;
  // Menu widgets point at this member, so it must neither move nor be destroyed before gtk_menu_.
  Callbacks callbacks_;
  std::string bus_name_;
  // Set only once the bus has confirmed ownership; the destructor releases the name on this flag
  // alone.
  bool name_owned_ = false;
  guint item_registration_ = 0;
  guint menu_registration_ = 0;
  // Null until a host first calls ContextMenu; from then on we own one reference.
  GtkWidget* gtk_menu_ = nullptr;
};

}  // namespace

// Setting up is split from construction so that a failure can be returned as text.
std::expected<std::unique_ptr<Tray>, std::string> create_status_notifier(
    GDBusConnection* connection, const std::string& identifier,
    const std::optional<shell::Image>& icon, std::vector<shell::MenuItem> menu,
    Tray::Callbacks callbacks) {
  auto tray = std::make_unique<StatusNotifierTray>(connection, identifier, icon, std::move(menu),
                                                   std::move(callbacks));
  // Returning here destroys the tray, and its destructor withdraws whatever start() had already
  // exported, so a failed attempt leaves no objects behind on the bus connection.
  if (auto started = tray->start(); !started) return std::unexpected(started.error());
  return tray;
}

}  // namespace quillbox::gtk_shell::tray_detail
