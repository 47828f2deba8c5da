// Registers the keys named on the command line ("F11", "ctrl+F11", ...) and prints one line
// per registration (registered <key> | failed <key>: <reason>) and per event
// (pressed <key> | released <key>). Ends on SIGTERM or SIGINT.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "shell/gtk/hotkeys.hpp"

namespace {

using quillbox::shell::Shortcut;

// Each pass cuts the part before the next '+' off the front and ORs in its flag; the text left
// without a '+' is the key. "ctrl+F11" has its '+' at 4, so control is set and "F11" remains.
Shortcut parse(std::string_view text) {
  Shortcut shortcut;
  for (;;) {
    const auto plus = text.find('+');
    if (plus == std::string_view::npos) break;
    const std::string_view modifier = text.substr(0, plus);
    if (modifier == "shift") shortcut.modifiers |= Shortcut::shift;
    if (modifier == "ctrl") shortcut.modifiers |= Shortcut::control;
    if (modifier == "alt") shortcut.modifiers |= Shortcut::alt;
    if (modifier == "super") shortcut.modifiers |= Shortcut::super;
    text.remove_prefix(plus + 1);
  }
  shortcut.key = text;
  return shortcut;
}

// The flags come out in a fixed order, however they were typed: "ctrl+shift+F11" is reported as
// "shift+ctrl+F11", and a reader of the output must match that form.
std::string name(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.modifiers & Shortcut::shift) out += "shift+";
  if (shortcut.modifiers & Shortcut::control) out += "ctrl+";
  if (shortcut.modifiers & Shortcut::alt) out += "alt+";
  if (shortcut.modifiers & Shortcut::super) out += "super+";
  return out + shortcut.key;
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // A pipe is fully buffered by default, which would hold lines back from a waiting reader; line
  // buffering sends each one at its newline.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  gtk_init(&argc, &argv);
  auto hotkeys = quillbox::gtk_shell::Hotkeys::create(
      [](const Shortcut& shortcut, quillbox::shell::ShortcutState state) {
        std::printf("%s %s\n",
                    state == quillbox::shell::ShortcutState::pressed ? "pressed" : "released",
                    name(shortcut).c_str());
      });
  if (!hotkeys) {
    std::printf("unavailable: %s\n", hotkeys.error().c_str());
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const Shortcut shortcut = parse(argv[i]);
    // A failed key is reported and the loop goes on, so "ready" means that every key was tried,
    // not that each was registered.
    if (auto added = (*hotkeys)->add(shortcut)) {
      std::printf("registered %s\n", name(shortcut).c_str());
    } else {
      std::printf("failed %s: %s\n", name(shortcut).c_str(), added.error().c_str());
    }
  }
  std::printf("ready\n");
  // GLib runs quit from the main loop, not inside the signal handler itself, so it may call GTK.
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  gtk_main();
  hotkeys->reset();
  return 0;
}
