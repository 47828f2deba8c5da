/*
 * Sends notifications to the session bus and turns the service's replies and signals into events
 * for each caller's handler. A notification gets a local id at once; the asynchronous reply ties
 * it to the service's id, by which later signals find the entry again. Closing before that reply
 * can only mark the entry, and the reply handler then carries the close out. The shared state is
 * held weakly by pending steps, which do nothing once the notifier is gone.
 */
#include "shell/gtk/notifications.hpp"

#include <algorithm>
#include <utility>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/gtk/image.hpp"

namespace quillbox::gtk_shell {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";
// A service that does not answer within this is taken to be absent.
constexpr int call_timeout_ms = 5000;
// Icons travel as pixels in the message; a notification shows them small.
constexpr int icon_size = 128;

// The "image-data" hint, (iiibiiay): the icon's pixels, at most icon_size on a side.
GVariant* image_hint(const shell::Image& icon) {
  // An unusable icon gives no pixbuf, and the null returned here makes the caller leave the hint
  // out.
  auto pixbuf = pixbuf_from_image(icon);
  if (!pixbuf) return nullptr;
  const int width = gdk_pixbuf_get_width(pixbuf.get());
  const int height = gdk_pixbuf_get_height(pixbuf.get());
  if (width > icon_size || height > icon_size) {
    // The longer side becomes icon_size and the other follows: 512 x 256 scales by 0.25 to 128 x
    // 64. A very thin icon would truncate to 0, as 1000 x 2 does (2 * 0.128), hence the minimum of
    // 1.
    const double scale = static_cast<double>(icon_size) / std::max(width, height);
    pixbuf.reset(gdk_pixbuf_scale_simple(pixbuf.get(), std::max(1, static_cast<int>(width * scale)),
                                         std::max(1, static_cast<int>(height * scale)),
                                         GDK_INTERP_BILINEAR));
    if (!pixbuf) return nullptr;
  }
  // Going back through Image drops any row padding, so the row length sent is exactly width * 4,
  // e.g. 256 bytes for 64 pixels.
  const auto image = image_from_pixbuf(pixbuf.get());
  // The bytes are copied, so `image` may end with this function. The floating result is taken over
  // by the tuple through "@ay".
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.rgba.data(),
                                             image.rgba.size(), sizeof(std::uint8_t));
  return g_variant_new("(iiibii@ay)", static_cast<gint32>(image.width),
                       static_cast<gint32>(image.height), static_cast<gint32>(image.width * 4),
                       TRUE, 8, 4, data);
}

}  // namespace

struct DesktopNotifier::State {
  struct Shown {
    std::function<void(shell::NotificationEvent)> on_event;
    guint32 server_id = 0;  // 0 until the service has answered
    bool withdraw = false;  // closed before the service answered
  };

  std::string app_name;
  std::string desktop_entry;
  GObjectPtr<GDBusConnection> bus;
  guint action_signal = 0;
  guint closed_signal = 0;
  shell::NotificationId next_id = 1;
  std::map<shell::NotificationId, Shown> shown;

  // Delivers and, for a last event, forgets. The handler may call back into the notifier.
  void deliver(shell::NotificationId id, shell::NotificationEvent event) {
    const auto it = shown.find(id);
    if (it == shown.end()) return;
    // Copied out first: the erase destroys the stored handler, and the handler may itself add or
    // remove entries. Nothing touches `it` after the call. The shown and clicked events keep the
    // entry, since more can follow.
    auto on_event = it->second.on_event;
    if (event == shell::NotificationEvent::unavailable || event == shell::NotificationEvent::closed)
      shown.erase(it);
    if (on_event) on_event(event);
  }

  // Returns 0 when nothing matches, which no entry has as its id because next_id starts at 1.
  // Signals about other programs' notifications end here.
  shell::NotificationId by_server_id(guint32 server_id) const {
    for (const auto& [id, entry] : shown)
      if (entry.server_id == server_id) return id;
    return 0;
  }

  // No reply is awaited and the entry stays in `shown`; the NotificationClosed signal that follows
  // removes it and tells the handler.
  void close_on_server(guint32 server_id) {
    g_dbus_connection_call(bus.get(), service, object_path, interface, "CloseNotification",
                           g_variant_new("(u)", server_id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           call_timeout_ms, nullptr, nullptr, nullptr);
  }
};

namespace {

// What an asynchronous step holds: the notifier may be gone when it runs.
struct Pending {
  std::weak_ptr<DesktopNotifier::State> state;
  shell::NotificationId id;
};

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
               GVariant* parameters, gpointer data) noexcept {
  guarded("notification signal", [&] {
    auto& state = *static_cast<DesktopNotifier::State*>(data);
    guint32 server_id = 0;
    // The type is checked before unpacking, since g_variant_get requires a value that fits its
    // format string.
    if (g_str_equal(name, "ActionInvoked") &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      const gchar* action = nullptr;
      // "&s" borrows the string from `parameters`, so there is nothing to free.
      g_variant_get(parameters, "(u&s)", &server_id, &action);
      if (const auto id = state.by_server_id(server_id); id && g_str_equal(action, "default"))
        state.deliver(id, shell::NotificationEvent::clicked);
    } else if (g_str_equal(name, "NotificationClosed") &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      // Unpacked because the format calls for it; whatever the reason, the handler gets the same
      // closed event.
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &server_id, &reason);
      if (const auto id = state.by_server_id(server_id))
        state.deliver(id, shell::NotificationEvent::closed);
    }
  });
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::string app_name, std::string desktop_entry)
    : state_(std::make_shared<State>()) {
  state_->app_name = std::move(app_name);
  state_->desktop_entry = std::move(desktop_entry);
}

DesktopNotifier::~DesktopNotifier() {
  // on_signal holds a bare pointer to State, unlike the weak Pending, so the subscriptions must
  // end before state_ is released.
  if (state_->bus) {
    if (state_->action_signal)
      g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->action_signal);
    if (state_->closed_signal)
      g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->closed_signal);
  }
}

shell::NotificationId DesktopNotifier::notify(
    const shell::Notification& notification, const shell::Image& icon,
    std::function<void(shell::NotificationEvent)> on_event) {
  auto& state = *state_;
  const shell::NotificationId id = state.next_id++;
  // Registered before anything is sent, so that close(), the reply and the idle callback can find
  // the entry by its id.
  state.shown[id].on_event = std::move(on_event);

  // Connects on first use, and again on each later call as long as that fails. Subscribing comes
  // before the first Notify, so an early click or close is not missed.
  if (!state.bus) {
    state.bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (state.bus) {
      // Signals are matched on the service's name; the bus delivers the owner's.
      for (auto [member, slot] : {std::pair{"ActionInvoked", &state.action_signal},
                                  std::pair{"NotificationClosed", &state.closed_signal}})
        *slot = g_dbus_connection_signal_subscribe(state.bus.get(), service, interface, member,
                                                   object_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                   on_signal, state_.get(), nullptr);
    }
  }
  if (!state.bus) {
    // No session bus: say so from the loop, after this call has returned.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) noexcept -> gboolean {
          guarded("notification", [&] {
            const auto* pending = static_cast<Pending*>(data);
            if (auto state = pending->state.lock())
              state->deliver(pending->id, shell::NotificationEvent::unavailable);
          });
          return G_SOURCE_REMOVE;
        },
        new Pending{state_, id}, +[](gpointer data) { delete static_cast<Pending*>(data); });
    return id;
  }

  // The array alternates action keys and labels. "default" is the key on_signal looks for; without
  // it the array stays empty and no click is asked for.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (notification.clickable) {
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (GVariant* image = image_hint(icon))
    g_variant_builder_add(&hints, "{sv}", "image-data", image);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(state.desktop_entry.c_str()));
  const auto title = shell::native_text(notification.title, shell::native_title_bytes);
  const auto body = shell::native_text(notification.body, shell::native_label_bytes);
  // Building the tuple consumes both builders. The 0 replaces no earlier notification, and -1
  // leaves the expiry to the service. A reply of another type than (u) arrives as an error.
  g_dbus_connection_call(
      state.bus.get(), service, object_path, interface, "Notify",
      g_variant_new("(susssasa{sv}i)", state.app_name.c_str(), 0u, "", title.c_str(), body.c_str(),
                    &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) noexcept {
        // Takes ownership back, so the early returns below free it too.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        guarded("notification", [&] {
          GErrorPtr error;
          GVariantPtr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error)));
          auto state = pending->state.lock();
          if (!state) return;
          const auto it = state->shown.find(pending->id);
          if (it == state->shown.end()) return;
          if (!reply) {
            warn("no desktop notification: " + error_text(error));
            return state->deliver(pending->id, shell::NotificationEvent::unavailable);
          }
          // Stored before any event goes out, and `it` is not used after deliver, whose handler
          // may change the map. A withdrawn notification is closed now; its handler still gets
          // shown first, then closed once the signal comes.
          g_variant_get(reply.get(), "(u)", &it->second.server_id);
          if (it->second.withdraw) state->close_on_server(it->second.server_id);
          state->deliver(pending->id, shell::NotificationEvent::shown);
        });
      },
      new Pending{state_, id});
  return id;
}

// An unknown or already finished id is ignored. The entry is not erased here, so the handler still
// hears how the notification ended.
void DesktopNotifier::close(shell::NotificationId id) {
  const auto it = state_->shown.find(id);
  if (it == state_->shown.end()) return;
  if (it->second.server_id)
    state_->close_on_server(it->second.server_id);
  else
    it->second.withdraw = true;
}

}  // namespace quillbox::gtk_shell
