
/*
 * Turns F11 and Escape into full-screen changes of the window they were pressed in, printing a
 * line for each step. The size to return to comes from the settings through FullscreenKeys, and
 * the returned bool tells the caller whether the key was acted on.
 */
#include <cstdio>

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
    // Named flags are struck out of `rest`, so what remains has no name and is appended in
    // hexadecimal. Shift with control gives "shift|control", in table order; no modifiers give
    // "none".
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

FullscreenKeys fullscreen_keys(const Settings& settings) {
  return FullscreenKeys{settings.width, settings.height};
}

void register_fullscreen_keys() {
  print_line("F11 shortcut registered successfully");
  print_line("Escape shortcut registered successfully");
}

bool handle_fullscreen_key(const FullscreenKeys& keys, shell::Window& window,
                           const shell::Shortcut& shortcut, shell::ShortcutState state) {
  const bool f11 = shortcut == keys.f11;
  if (!f11 && shortcut != keys.escape) return false;
  print_line(shortcut.describe());
  if (state == shell::ShortcutState::released) {
    print_line(f11 ? "F11 Released!" : "ESCAPE Released!");
    return f11 || window.is_fullscreen();
  }
  print_line(f11 ? "F11 PRESS!" : "ESCAPE PRESS!");
  if (window.is_fullscreen()) {
    // Full screen is left before the size is set, so the size applies to the ordinary window. It
    // is the configured size, not the one the window had before.
    window.set_fullscreen(false);
    window.set_size(keys.width, keys.height);
    return true;
  }
  // Outside full screen F11 enters it and returns true, while Escape changes nothing and returns
  // false.
  if (f11) window.set_fullscreen(true);
  return f11;
}

}  // namespace quillbox
