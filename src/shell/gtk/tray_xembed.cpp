// The XEmbed tray icon (GtkStatusIcon), for panels without a StatusNotifierWatcher.
#include <utility>

#include "shell/gtk/tray_detail.hpp"

namespace quillbox::gtk_shell::tray_detail {
namespace {

using Kind = shell::TrayIconEvent::Kind;

// Buttons beyond the three, such as the back and forward ones of a mouse, come out as nullopt, and
// neither handler reports them.
std::optional<shell::MouseButton> button_of(guint button) {
  switch (button) {
    case GDK_BUTTON_PRIMARY:
      return shell::MouseButton::left;
    case GDK_BUTTON_MIDDLE:
      return shell::MouseButton::middle;
    case GDK_BUTTON_SECONDARY:
      return shell::MouseButton::right;
    default:
      return std::nullopt;
  }
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class XEmbedTray final : public Tray {
 public:
  // The menu is built before the signals are connected because the handlers use menu_, and the
  // icon turns visible last.
  XEmbedTray(const std::optional<shell::Image>& icon, std::vector<shell::MenuItem> items,
             Callbacks callbacks)
      : callbacks_(std::move(callbacks)) {
    // The menu gets the address of the callbacks_ member, so this object must stay where it was
    // built; create_xembed puts it on the heap.
    menu_ = build_menu(items, &callbacks_);
    status_icon_ = gtk_status_icon_new();
    // No image, or one that gives no pixbuf, leaves the icon blank but working.
    if (auto pixbuf = icon ? pixbuf_from_image(*icon) : nullptr)
      gtk_status_icon_set_from_pixbuf(status_icon_, pixbuf.get());
    g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(&XEmbedTray::on_press), this);
    g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(&XEmbedTray::on_release),
                     this);
    g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(&XEmbedTray::on_popup_menu), this);
    gtk_status_icon_set_visible(status_icon_, TRUE);
  }

  ~XEmbedTray() override {
    // Disconnecting comes first, so nothing emitted during the teardown can call into a
    // half-destroyed object.
    g_signal_handlers_disconnect_by_data(status_icon_, this);
    gtk_status_icon_set_visible(status_icon_, FALSE);
    g_object_unref(status_icon_);
    gtk_widget_destroy(menu_);
    // Destroying takes the menu apart; this then gives back the reference the tray held on it.
    g_object_unref(menu_);
  }

  Host host() const override { return Host::xembed; }

 private:
  // An unset on_icon is skipped. The callback runs inside guarded because the signal handlers are
  // noexcept, where an escaping exception would end the process.
  void report(Kind kind, shell::MouseButton button, bool pressed) {
    guarded("icon handler", [&] {
      if (callbacks_.on_icon) callbacks_.on_icon(shell::TrayIconEvent{kind, button, pressed});
    });
  }

  // Double clicks arrive as GDK_2BUTTON_PRESS after the second GDK_BUTTON_PRESS.
  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) noexcept {
    auto* tray = static_cast<XEmbedTray*>(self);
    const auto button = button_of(event->button);
    if (!button) return FALSE;
    // A left double click is reported as click down, click up, click down, activate, click up.
    if (event->type == GDK_2BUTTON_PRESS) {
      // A left double click is the icon's primary activation.
      tray->report(*button == shell::MouseButton::left ? Kind::activate : Kind::double_click,
                   *button, true);
      return TRUE;
    }
    // A triple click (GDK_3BUTTON_PRESS) is swallowed without a report, as its single presses were
    // already reported.
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    tray->report(Kind::click, *button, true);
    // The menu opens on the right button only; the left button never opens it.
    if (*button == shell::MouseButton::right) {
      gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), reinterpret_cast<GdkEvent*>(event));
    }
    // TRUE stops GtkStatusIcon's own handling, which would answer a right press with "popup-menu"
    // and open the menu again.
    return TRUE;
  }

  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) noexcept {
    const auto button = button_of(event->button);
    if (button) static_cast<XEmbedTray*>(self)->report(Kind::click, *button, false);
    return TRUE;
  }

  // The keyboard's menu key on a focused icon.
  static void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer self) noexcept {
    // This signal carries no event to place the menu by, so the icon's position is used instead of
    // the pointer's.
    auto* tray = static_cast<XEmbedTray*>(self);
    gtk_menu_popup(GTK_MENU(tray->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                   button, time);
  }

  Callbacks callbacks_;
  GtkWidget* menu_ = nullptr;
  GtkStatusIcon* status_icon_ = nullptr;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

std::unique_ptr<Tray> create_xembed(const std::optional<shell::Image>& icon,
                                    std::vector<shell::MenuItem> menu, Tray::Callbacks callbacks) {
  return std::make_unique<XEmbedTray>(icon, std::move(menu), std::move(callbacks));
}

}  // namespace quillbox::gtk_shell::tray_detail
