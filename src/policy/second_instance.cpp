/*
 * Turns a second start into focus for the main window; its arguments and directory go unused.
 */
#include "core/package.hpp"
#include "policy/policy.hpp"

namespace quillbox {

void on_second_instance(shell::Application& app, const std::vector<std::string>&,
                        const std::string&) {
  // Null while no window has this label.
  if (shell::Window* main = app.window(package::main_window)) {
    main->set_focus();
  } else {
    print_line("second start ignored: no main window");
  }
}

}  // namespace quillbox
