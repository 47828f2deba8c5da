/*
 * Decides what a close request or a resize does to a window, and answers whether the event may go
 * ahead. A close request is turned into hiding, a question to the user, or a plain close,
 * depending on the configuration. A resize is watched only to send a minimised window to the tray.
 * Both paths hide a window only while the tray icon is shown.
 */
#include <utility>

#include "core/config.hpp"
#include "core/policy.hpp"
#include "core/text.hpp"

namespace quillbox {

namespace {

// The order matters: hiding returns first, so browsing data is cleared and placement saved only
// when the window is not merely hidden.
shell::Policy handle_close_request(const Config& config, shell::Application& app,
                                   shell::Window& window) {
  if (is_on(config.hideWhenClose)) {
    if (app.tray_visible()) {
      window.hide();
      return shell::Policy::block;
    }
    // Hiding with no tray icon shown would leave no way back to the window.
    print_line("hideWhenClose is on but no tray icon is shown: closing instead of hiding");
  }

  if (is_on(config.quitClear)) {
    if (shell::Window* main = app.window("main")) main->clear_browsing_data();
  }

  // A failed save is only printed; it does not hold up the close.
  if (is_on(config.savePosition)) {
    if (auto saved = app.save_window_state(shell::state_size | shell::state_position); !saved) {
      print_line("cannot save the window size and position: " + saved.error());
    }
  }

  if (!is_on(config.quitTip)) return shell::Policy::allow;

  const bool chinese = !is_on(config.useEnglish);
  shell::MessageDialog dialog;
  dialog.kind = shell::MessageDialog::Kind::info;
  dialog.title = ui_text(chinese, "tip");
  dialog.message = ui_text(chinese, "quit-tip");
  dialog.ok_label = ui_text(chinese, "ok");
  dialog.cancel_label = ui_text(chinese, "cancel");
  dialog.owner = &window;
  // The answer may come on another thread: the exit goes through the UI thread.
  app.show_message(std::move(dialog), [&app](bool ok) {
    if (ok) app.post([](shell::Application& ui) { ui.exit(0); });
  });
  // The close is refused now because the answer arrives through the callback: OK ends the whole
  // application, while cancel changes nothing.
  return shell::Policy::block;
}

void handle_resize(const Config& config, shell::Application& app, shell::Window& window) {
  if (!is_on(config.hideWhenMinimize)) return;
  shell::Window* main = app.window("main");
  if (main == nullptr || !main->is_minimized()) return;
  if (!app.tray_visible()) {
    print_line("hideWhenMinimize is on but no tray icon is shown: the window stays minimised");
    return;
  }
  window.hide();
}

}  // namespace

shell::Policy handle_window_event(const Config& config, shell::Application& app,
                                  shell::Window& window, shell::WindowEvent event) {
  switch (event) {
    case shell::WindowEvent::close_requested:
      return handle_close_request(config, app, window);
    case shell::WindowEvent::resized:
      // Minimising is noticed through the resize event, which itself is never blocked.
      handle_resize(config, app, window);
      return shell::Policy::allow;
    default:
      return shell::Policy::allow;
  }
}

}  // namespace quillbox
