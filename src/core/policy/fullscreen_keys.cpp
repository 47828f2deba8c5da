
#include <cstdio>

#include "core/package.hpp"
#include "core/policy.hpp"

namespace quillbox {

std::string shell::Shortcut::describe() const {
  static constexpr std::pair<std::uint32_t, std::string_view> names[] = {
      {shift, "shift"}, {control, "control"}, {alt, "alt"}, {super, "super"}};
  std::string rendered;
  std::uint32_t rest = modifiers;
  for (const auto& [flag, name] : names) {
    if ((modifiers & flag) == 0) continue;
    if (!rendered.empty()) rendered += '|';
    rendered += name;
    rest &= ~flag;
  }
  if (rest != 0) {
    if (!rendered.empty()) rendered += '|';
    char hex[16];
    std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(rest));
    rendered += hex;
  }
  if (rendered.empty()) rendered = "none";
  return "Shortcut { key: " + key + ", modifiers: " + rendered + " }";
}

shell::Result<> register_fullscreen_keys(shell::Application& app, const Settings& settings) {
  const FullscreenKeys keys{settings.width, settings.height};
  auto attached = app.attach_global_shortcuts(
      [keys](shell::Application& app, const shell::Shortcut& shortcut, shell::ShortcutState state) {
        handle_fullscreen_key(keys, app, shortcut, state);
      });
  if (!attached) return attached;

  if (auto f11 = app.register_shortcut(keys.f11)) {
    print_line("F11 shortcut registered successfully");
  } else {
    print_line("Failed to register F11 shortcut: " + f11.error());
  }
  if (auto escape = app.register_shortcut(keys.escape)) {
    print_line("Escape shortcut registered successfully");
  } else {
    print_line("Failed to register Escape shortcut: " + escape.error());
  }
  return {};
}

void handle_fullscreen_key(const FullscreenKeys& keys, shell::Application& app,
                           const shell::Shortcut& shortcut, shell::ShortcutState state) {
  print_line(shortcut.describe());
  const bool pressed = state == shell::ShortcutState::pressed;
  const bool f11 = shortcut == keys.f11;
  if (!f11 && shortcut != keys.escape) return;

  if (!pressed) {
    print_line(f11 ? "F11 Released!" : "ESCAPE Released!");
    return;
  }
  print_line(f11 ? "F11 PRESS!" : "ESCAPE PRESS!");
  shell::Window* main = app.window(package::main_window);
  if (main == nullptr) return;
  if (main->is_fullscreen()) {
    main->set_fullscreen(false);
    main->set_size(keys.width, keys.height);
  } else if (f11) {
    main->set_fullscreen(true);
  }
}

}  // namespace quillbox
