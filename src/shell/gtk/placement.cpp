// A shell window's size, place and state: what the platform tells of it and how it is changed.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "shell/gtk/backend.hpp"

#include <gdk/gdkwayland.h>

namespace quillbox::gtk_shell {

namespace {

// Whatever the size asked for, GTK gets a whole number it can draw (X and GDK stop at 32767).
int logical(double pixels) {
  if (!(pixels >= 1)) return 1;  // NaN too
  return static_cast<int>(std::lround(std::min(pixels, 32767.0)));
}

}  // namespace

void ShellWindow::apply_size(double width, double height) {
  const int w = logical(width), h = logical(height);
  if (resizable_) {
    gtk_window_set_default_size(gtk_window(), w, h);
    gtk_window_resize(gtk_window(), w, h);
  } else {
    // A fixed-size GtkWindow takes its size from its content's request.
    gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
  }
}

void ShellWindow::set_fullscreen(bool on) {
  if (!on) return gtk_window_unfullscreen(gtk_window());
  if (resizable_ || !gtk_widget_get_mapped(window_)) {
    // A fixed-size window's size hints would keep it from filling the screen.
    if (!resizable_) gtk_window_set_resizable(gtk_window(), TRUE);
    return gtk_window_fullscreen(gtk_window());
  }
  // A shown fixed-size window drops its size hints first: Wayland takes new hints with the
  // next frame, and a full-screen request before it leaves the window at its fixed size.
  gtk_window_set_resizable(gtk_window(), TRUE);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
  if (clock == nullptr) return gtk_window_fullscreen(gtk_window());
  struct Pending {
    GtkWindow* window;
    gulong handler = 0;
  };
  auto* pending = new Pending{gtk_window()};
  pending->handler = g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer data) noexcept {
        auto* waiting = static_cast<Pending*>(data);
        const gulong handler = waiting->handler;
        gtk_window_fullscreen(waiting->window);
        g_signal_handler_disconnect(clock, handler);  // frees `waiting`
      }),
      pending, +[](gpointer data, GClosure*) noexcept { delete static_cast<Pending*>(data); },
      G_CONNECT_DEFAULT);
  gtk_widget_queue_resize(window_);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
}

shell::Placement ShellWindow::placement() const {
  shell::Placement now;
  const int scale = gtk_widget_get_scale_factor(window_);
  int width = 0, height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  now.width = static_cast<std::uint32_t>(std::max(0, width * scale));
  now.height = static_cast<std::uint32_t>(std::max(0, height * scale));
  if (reporting_move_) {
    std::tie(now.x, now.y) = configured_frame();
  } else if (GdkWindow* gdk = gtk_widget_get_window(window_);
             gdk && gtk_widget_get_realized(window_)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    now.x = frame.x * scale;
    now.y = frame.y * scale;
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(gtk_window(), &x, &y);
    now.x = x * scale;
    now.y = y * scale;
  }
  // Wayland never tells a client where its window is.
  now.position_known = !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window_));
  now.maximized = maximized_;
  now.minimized = minimized_;
  now.visible = gtk_widget_get_visible(window_);
  now.decorated = gtk_window_get_decorated(gtk_window());
  now.fullscreen = fullscreen_;
  now.scale = scale;
  return now;
}

void ShellWindow::apply_placement(const shell::PlacementChange& change) {
  const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  if (change.decorated) gtk_window_set_decorated(gtk_window(), *change.decorated);
  if (change.size && change.size->first > 0 && change.size->second > 0)
    apply_size(static_cast<double>(change.size->first) / scale,
               static_cast<double>(change.size->second) / scale);
  if (change.position)
    gtk_window_move(gtk_window(), change.position->first / scale, change.position->second / scale);
  if (change.maximized) {
    if (*change.maximized) {
      gtk_window_maximize(gtk_window());
    } else {
      gtk_window_unmaximize(gtk_window());
    }
  }
  if (change.fullscreen) set_fullscreen(*change.fullscreen);
  if (change.visible) *change.visible ? show() : hide();
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  guarded("window configured", [&] {
    const bool moved = event->x != window->last_x_ || event->y != window->last_y_;
    const bool resized =
        event->width != window->last_width_ || event->height != window->last_height_;
    window->last_x_ = event->x;
    window->last_y_ = event->y;
    if (moved) window->read_frame_offset(event->x, event->y);
    window->last_width_ = event->width;
    window->last_height_ = event->height;
    if (moved) {
      window->reporting_move_ = true;
      struct Reported {
        bool& flag;
        ~Reported() { flag = false; }
      } reported{window->reporting_move_};
      window->app_.core().window_event(*window, shell::WindowEvent::moved);
    }
    if (resized) window->app_.core().window_event(*window, shell::WindowEvent::resized);
  });
  return FALSE;
}

// A busy application reads a configure event late: the window may have been maximised since.
// The place a move is remembered by is the event's, so the frame's offset is read only while
// the event still tells where the window is; an old event keeps the offset read before.
void ShellWindow::read_frame_offset(int x, int y) {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return;
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gdk, &origin_x, &origin_y);
  if (origin_x != x || origin_y != y) return;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  frame_left_ = origin_x - frame.x;
  frame_top_ = origin_y - frame.y;
}

std::pair<std::int32_t, std::int32_t> ShellWindow::configured_frame() const {
  const int scale = gtk_widget_get_scale_factor(window_);
  return {(last_x_ - frame_left_) * scale, (last_y_ - frame_top_) * scale};
}

gboolean ShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event,
                                      gpointer self) noexcept {
  auto* window = static_cast<ShellWindow*>(self);
  guarded("window state", [&] {
    const auto state = event->new_window_state;
    const bool left_fullscreen = window->fullscreen_ && (state & GDK_WINDOW_STATE_FULLSCREEN) == 0;
    window->fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (left_fullscreen && !window->resizable_)
      gtk_window_set_resizable(window->gtk_window(), FALSE);
    window->maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    window->minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // Minimising and maximising change the window's size as the policies see it.
    if ((event->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED |
                                GDK_WINDOW_STATE_FULLSCREEN)) != 0)
      window->app_.core().window_event(*window, shell::WindowEvent::resized);
  });
  return FALSE;
}

}  // namespace quillbox::gtk_shell
