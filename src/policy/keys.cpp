// The standard keys of every window: one table, the same on every backend, and the zoom level
// kept per application.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <utility>

#include "core/package.hpp"
#include "policy/policy.hpp"

namespace quillbox {

// Modifiers appear in the order of the table, whatever order they were combined in: control with
// shift gives "shift|control".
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
  // Bits the table does not name are shown together as one hexadecimal number, so no modifier is
  // lost from the text. The longest, 0xffffffff, fits the buffer with its terminator.
  if (rest != 0) {
    if (!rendered.empty()) rendered += '|';
    char hex[16];
    std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(rest));
    rendered += hex;
  }
  if (rendered.empty()) rendered = "none";
  return "Shortcut { key: " + key + ", modifiers: " + rendered + " }";
}

namespace {

using shell::Shortcut;
constexpr auto ctrl = Shortcut::control;
constexpr auto shift = Shortcut::shift;
constexpr auto alt = Shortcut::alt;
constexpr auto before = KeyTurn::before_page;
constexpr auto after = KeyTurn::after_page;

// Browser-like zoom steps.
constexpr double zoom_steps[] = {0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// Logical to physical pixels, rounded to the nearest with halves going up: 1001 at scale 1.5 is
// 1501.5 and gives 1502. A negative product becomes 0 before the cast to unsigned.
std::uint32_t physical(double logical, double scale) {
  return static_cast<std::uint32_t>(std::lround(std::max(0.0, logical * scale)));
}

// Returns whether the key was used. F11 always is; a press of Escape is used only when it takes
// the window out of full screen.
bool handle_fullscreen_key(const KeyContext& context, shell::Window& window, KeyAction action,
                           const Shortcut& shortcut, shell::ShortcutState state) {
  const bool f11 = action == KeyAction::toggle_fullscreen;
  print_line(shortcut.describe());
  if (state == shell::ShortcutState::released) {
    print_line(f11 ? "F11 Released!" : "ESCAPE Released!");
    return f11 || window.placement().fullscreen;
  }
  print_line(f11 ? "F11 PRESS!" : "ESCAPE PRESS!");
  const shell::Placement now = window.placement();
  if (now.fullscreen) {
    // Out of full screen first: the size is then the window's own, not the screen's.
    shell::PlacementChange leave, resize;
    leave.fullscreen = false;
    // The window gets the size from the settings, not the one it had before full screen. That size
    // is logical, so it is scaled: 1200 by 780 at scale 1.5 asks for 1800 by 1170.
    resize.size = std::pair{physical(context.width, now.scale), physical(context.height, now.scale)};
    window.apply_placement(leave);
    window.apply_placement(resize);
    return true;
  }
  if (f11) {
    shell::PlacementChange enter;
    enter.fullscreen = true;
    window.apply_placement(enter);
  }
  return f11;
}

}  // namespace

const std::vector<KeyBinding>& standard_keys() {
  // Key names are GDK's lower-case key names; Ctrl+Plus is Shift+= on many layouts and its own
  // key on others, and the keypad's 0 is KP_Insert while NumLock is off.
  static const std::vector<KeyBinding> table = {
      {{"F11", Shortcut::none}, KeyAction::toggle_fullscreen, before},
      {{"Escape", Shortcut::none}, KeyAction::leave_fullscreen, before},
      {{"F5", Shortcut::none}, KeyAction::reload, after},
      {{"r", ctrl}, KeyAction::reload, after},
      {{"plus", ctrl}, KeyAction::zoom_in, after},
      {{"plus", ctrl | shift}, KeyAction::zoom_in, after},
      {{"equal", ctrl}, KeyAction::zoom_in, after},
      {{"KP_Add", ctrl}, KeyAction::zoom_in, after},
      {{"minus", ctrl}, KeyAction::zoom_out, after},
      {{"KP_Subtract", ctrl}, KeyAction::zoom_out, after},
      {{"0", ctrl}, KeyAction::zoom_reset, after},
      {{"KP_0", ctrl}, KeyAction::zoom_reset, after},
      {{"KP_Insert", ctrl}, KeyAction::zoom_reset, after},
      // The engine takes Alt+arrows as its own (they never come back unused): before the page.
      {{"Left", alt}, KeyAction::back, before},
      {{"Right", alt}, KeyAction::forward, before},
      // The keyboard's back and forward keys (X's XF86Back and XF86Forward), by GDK's names.
      {{"Back", Shortcut::none}, KeyAction::back, after},
      {{"Forward", Shortcut::none}, KeyAction::forward, after},
      {{"Button8", Shortcut::none}, KeyAction::back, before},
      {{"Button9", Shortcut::none}, KeyAction::forward, before},
      {{"F12", Shortcut::none}, KeyAction::devtools, after},
      {{"i", ctrl | shift}, KeyAction::devtools, after},
      {{"w", ctrl}, KeyAction::close_window, after},
  };
  // Built on the first call and never changed after, so the pointers find_key hands out stay
  // valid.
  return table;
}

// A key matches only in the turn its row names: F5 asked for before the page gives null, so a
// caller that asks in both turns acts once.
const KeyBinding* find_key(const shell::Shortcut& key, KeyTurn turn) {
  for (const auto& binding : standard_keys())
    if (binding.turn == turn && binding.key == key) return &binding;
  return nullptr;
}

KeyContext key_context(const Settings& settings, std::shared_ptr<shell::DataFolder> data) {
  return KeyContext{settings.width, settings.height, !settings.disable_dev_tool,
                    settings.private_mode, std::move(data)};
}

// Only prints; F11 and Escape are matched through the table whether or not this has run.
void register_fullscreen_keys() {
  print_line("F11 shortcut registered successfully");
  print_line("Escape shortcut registered successfully");
}

bool handle_key(const KeyContext& context, shell::Application& app, shell::Window& window,
                const shell::Shortcut& key, shell::ShortcutState state, KeyTurn turn) {
  const KeyBinding* binding = find_key(key, turn);
  if (binding == nullptr) return false;
  const KeyAction action = binding->action;
  // Comes before the general release check because the full-screen handler deals with presses and
  // releases itself.
  if (action == KeyAction::toggle_fullscreen || action == KeyAction::leave_fullscreen)
    return handle_fullscreen_key(context, window, action, key, state);
  // Refused keys return false here, ahead of the release check, so that press and release get the
  // same answer. Ctrl+W closes any window but the main one.
  if (action == KeyAction::devtools && !context.devtools) return false;
  if (action == KeyAction::close_window && window.label() == package::main_window) return false;
  // The press acts; its release goes where the press went.
  if (state == shell::ShortcutState::released) return true;
  switch (action) {
    case KeyAction::reload:
      window.reload();
      break;
    case KeyAction::zoom_in:
    case KeyAction::zoom_out:
      // The step is taken from this window's level and then given to all windows. The data pointer
      // is dereferenced even in private mode, so it must not be null.
      set_zoom_everywhere(app, *context.data,
                          next_zoom(window.zoom(), action == KeyAction::zoom_in ? 1 : -1),
                          context.private_mode);
      break;
    case KeyAction::zoom_reset:
      set_zoom_everywhere(app, *context.data, 1.0, context.private_mode);
      break;
    case KeyAction::back:
      window.go_back();
      break;
    case KeyAction::forward:
      window.go_forward();
      break;
    case KeyAction::devtools:
      window.show_devtools();
      break;
    case KeyAction::close_window:
      window.close();
      break;
    default:
      break;
  }
  return true;
}

// ---- Zoom ----

double next_zoom(double level, int direction) {
  // NaN would compare false with every step and fall through to a limit, so a level that is not
  // finite counts as 1.0.
  if (!std::isfinite(level)) level = 1.0;
  // Tolerance for a level that comes back slightly off its step: from 1.0999 zooming in gives
  // 1.25, where an exact comparison would give 1.1 again.
  constexpr double near = 1e-3;
  if (direction > 0) {
    for (const double step : zoom_steps)
      if (step > level + near) return step;
    return max_zoom;
  }
  // Searched from the largest step down, so a level between steps goes to the nearest one below:
  // 1.2 gives 1.1. A direction of zero also ends up here.
  for (auto it = std::rbegin(zoom_steps); it != std::rend(zoom_steps); ++it)
    if (*it < level - near) return *it;
  return min_zoom;
}

std::string format_zoom(double level) {
  char text[32];
  // Writes the shortest text that reads back as the same double, with a point in any locale: 0.67
  // gives "0.67" and a newline.
  const auto [end, error] = std::to_chars(text, text + sizeof text, level);
  return error == std::errc{} ? std::string(text, end) + "\n" : "1\n";
}

std::optional<double> parse_zoom(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  double level = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  // The whole text must be a number: "1.25x" is refused, and so is a leading space, which
  // from_chars does not skip.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  // Written as a negation so that NaN, which from_chars accepts as text, is refused as well.
  if (!(level >= min_zoom && level <= max_zoom)) return std::nullopt;
  return level;
}

double current_zoom(shell::Application& app, shell::DataFolder& data, bool private_mode) {
  // An open window's level wins over the stored one, in private mode too. The first window is
  // enough, since set_zoom_everywhere gives all of them the same level.
  if (const auto open = app.windows(); !open.empty())
    return std::clamp(open.front()->zoom(), min_zoom, max_zoom);
  if (private_mode) return 1.0;
  // Two layers: an error is a failed read and is warned about, while an empty optional means
  // nothing is stored and quietly gives 1.0, as does text that does not parse.
  auto stored = data.read(zoom_file_name);
  if (!stored) {
    warn("zoom level not read: " + stored.error());
    return 1.0;
  }
  if (!*stored) return 1.0;
  return parse_zoom(**stored).value_or(1.0);
}

void set_zoom_everywhere(shell::Application& app, shell::DataFolder& data, double level,
                         bool private_mode) {
  // Finiteness is checked first because clamp would pass NaN through.
  level = std::clamp(std::isfinite(level) ? level : 1.0, min_zoom, max_zoom);
  for (shell::Window* window : app.windows()) window->set_zoom(level);
  // The windows have their new level by now; private mode only skips storing it, and a failed
  // write leaves them zoomed.
  if (private_mode) return;
  if (auto written = data.write(zoom_file_name, format_zoom(level)); !written)
    warn("zoom level not stored: " + written.error());
}

}  // namespace quillbox
