// A shell window's keys and pointer buttons: the standard keys before and after the page, the
// pointer's back and forward buttons, and the drag and edges of a frameless window.
#include "shell/gtk/backend.hpp"

namespace quillbox::gtk_shell {

namespace {

// The key or button as the policies name it, with the modifiers held.
shell::Shortcut shortcut_of(const char* name, guint state) {
  std::uint32_t modifiers = shell::Shortcut::none;
  if (state & GDK_SHIFT_MASK) modifiers |= shell::Shortcut::shift;
  if (state & GDK_CONTROL_MASK) modifiers |= shell::Shortcut::control;
  if (state & GDK_MOD1_MASK) modifiers |= shell::Shortcut::alt;
  if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) modifiers |= shell::Shortcut::super;
  return shell::Shortcut{name, modifiers};
}

}  // namespace

bool ShellWindow::begin_move() {
  // The move must start while the press is held and with its own time: the window manager
  // (X11: _NET_WM_MOVERESIZE) and the compositor (xdg_toplevel.move, the press's serial) take
  // the pointer from there.
  if (!press_.held) return false;
  press_.held = false;
  gtk_window_begin_move_drag(gtk_window(), static_cast<gint>(press_.button),
                             static_cast<gint>(press_.x_root), static_cast<gint>(press_.y_root),
                             press_.time);
  return true;
}

std::optional<GdkWindowEdge> ShellWindow::resize_edge(double x, double y) const {
  if (resize_border_ <= 0 || gtk_window_get_decorated(gtk_window()) ||
      !gtk_window_get_resizable(gtk_window()) || maximized_ || fullscreen_)
    return std::nullopt;
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  const bool left = x < resize_border_, right = x >= width - resize_border_;
  const bool top = y < resize_border_, bottom = y >= height - resize_border_;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

gboolean ShellWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  bool handled = false;
  guarded("key", [&] {
    const bool press = event->type == GDK_KEY_PRESS;
    const auto state = press ? shell::ShortcutState::pressed : shell::ShortcutState::released;
    const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
    SeenKey seen{event->type, event->keyval, event->time};
    const auto earlier = std::ranges::find_if(
        window->seen_keys_, [&](const SeenKey& key) { return key.same_event(seen); });
    if (earlier != window->seen_keys_.end()) {
      // WebKit hands back a key its page neither prevented nor used, later, when other keys
      // may have come between: its second turn, once.
      if (!earlier->delivered || name == nullptr) return;
      earlier->delivered = false;
      window->app_.core().unused_key(*window, shortcut_of(name, event->state), state);
      return;
    }
    window->seen_keys_.push_back(seen);
    if (window->seen_keys_.size() > 32) window->seen_keys_.pop_front();
    // Held keys by their key, not their symbol: Shift let go first turns the release of
    // Shift+= ("plus") into one of "equal".
    const guint key = event->hardware_keycode;
    if (!window->keys_down_.passes(key, state)) return;
    if (press) window->app_.core().user_pressed();
    if (name == nullptr) return;
    window->seen_keys_.back().delivered = true;
    handled = window->app_.core().key(*window, shortcut_of(name, event->state), state);
  });
  return handled ? TRUE : FALSE;
}

gboolean ShellWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  bool handled = false;
  guarded("button", [&] {
    if (event->type == GDK_BUTTON_PRESS) window->app_.core().user_pressed();
    if (event->button == GDK_BUTTON_PRIMARY) {
      if (event->type == GDK_BUTTON_RELEASE) {
        window->press_.held = false;
        return;
      }
      if (event->type != GDK_BUTTON_PRESS) return;
      // A frameless window's edges resize it, before the page sees the press.
      if (const auto edge = window->resize_edge(event->x, event->y)) {
        gtk_window_begin_resize_drag(window->gtk_window(), *edge, static_cast<gint>(event->button),
                                     static_cast<gint>(event->x_root),
                                     static_cast<gint>(event->y_root), event->time);
        handled = true;
        return;
      }
      window->press_ = {event->button, event->x_root, event->y_root, event->time, true};
      return;
    }
    // The pointer's back and forward buttons; a double press is no new press.
    if (event->button != 8 && event->button != 9) return;
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return;
    handled = window->app_.core().key(
        *window, shortcut_of(event->button == 8 ? "Button8" : "Button9", event->state),
        event->type == GDK_BUTTON_PRESS ? shell::ShortcutState::pressed
                                        : shell::ShortcutState::released);
  });
  return handled ? TRUE : FALSE;
}

}  // namespace quillbox::gtk_shell
