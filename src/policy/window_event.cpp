// What window events do: close, hide, minimise, quit, the end of the last window, and when
// the window-state store restores, records and saves (the rules themselves: window_state.cpp).
#include <utility>

#include "core/package.hpp"
#include "policy/policy.hpp"
#include "policy/internal.hpp"
#include "core/text.hpp"

namespace quillbox {

namespace {

shell::Policy handle_close_request(const Settings& settings, shell::Application& app,
                                   shell::WindowStates* store, shell::Window& window) {
  if (settings.hide_when_close) {
    if (app.tray_visible()) {
      window.hide();
      return shell::Policy::block;
    }
    // Hiding with no tray icon shown would leave no way back to the window.
    print_line("hideWhenClose is on but no tray icon is shown: closing instead of hiding");
  }

  if (settings.quit_clear) {
    if (shell::Window* main = app.window(package::main_window)) main->clear_browsing_data();
  }

  if (settings.save_position) {
    if (auto saved = save_every_window(app, store, shell::state_size | shell::state_position);
        !saved) {
      print_line("cannot save the window size and position: " + saved.error());
    }
  }

  if (!settings.quit_tip) {
    // The window goes: what it is now is what the store keeps of it.
    if (settings.save_position && store != nullptr)
      store->record(window.label(), window.placement(), shell::state_all);
    return shell::Policy::allow;
  }

  shell::MessageDialog dialog;
  dialog.kind = shell::MessageDialog::Kind::info;
  dialog.title = ui_text(settings.chinese, "tip");
  dialog.message = ui_text(settings.chinese, "quit-tip");
  dialog.ok_label = ui_text(settings.chinese, "ok");
  dialog.cancel_label = ui_text(settings.chinese, "cancel");
  dialog.owner = &window;
  // The answer may come on another thread: the exit goes through the UI thread.
  app.show_message(std::move(dialog), [&app](bool ok) {
    if (ok) app.post([](shell::Application& ui) { ui.exit(0); });
  });
  return shell::Policy::block;
}

void handle_resize(const Settings& settings, shell::Application& app, shell::Window& window) {
  if (!settings.hide_when_minimize) return;
  shell::Window* main = app.window(package::main_window);
  if (main == nullptr || !main->placement().minimized) return;
  if (!app.tray_visible()) {
    print_line("hideWhenMinimize is on but no tray icon is shown: the window stays minimised");
    return;
  }
  window.hide();
}

}  // namespace

shell::Policy handle_window_event(const Settings& settings, shell::Application& app,
                                  const shell::Services& services, shell::Window& window,
                                  shell::WindowEvent event) {
  shell::WindowStates* store = services.window_states.get();
  switch (event) {
    case shell::WindowEvent::created:
      if (settings.save_position) detail::restore_new_window(app, store, window);
      return shell::Policy::allow;
    case shell::WindowEvent::close_requested:
      return handle_close_request(settings, app, store, window);
    case shell::WindowEvent::resized:
      handle_resize(settings, app, window);
      return shell::Policy::allow;
    case shell::WindowEvent::moved:
      if (settings.save_position && store != nullptr) record_move(*store, window);
      return shell::Policy::allow;
    case shell::WindowEvent::destroyed:
      // The run ends with its last window; a hidden window is not gone.
      if (app.windows().empty()) app.exit(0);
      return shell::Policy::allow;
    default:
      return shell::Policy::allow;
  }
}

void on_exit(const Settings& settings, shell::Application& app, const shell::Services& services) {
  if (!settings.save_position) return;
  if (auto saved = save_every_window(app, services.window_states.get(), shell::state_all); !saved)
    warn("window state not saved: " + saved.error());
}

}  // namespace quillbox
