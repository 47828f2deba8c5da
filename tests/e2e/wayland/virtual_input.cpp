// A keyboard and a pointer for a headless wlroots compositor (sway), made through the
// zwp_virtual_keyboard_v1 and zwlr_virtual_pointer_v1 protocols.
//
// Both devices live as long as this process, as a keyboard and a mouse stay plugged in: a device
// made for one key or one click reaches a client before the client has bound its keyboard or
// pointer to it. The keyboard has one full keymap (the "us" layout of xkeyboard-config) for its
// whole life; a tool that uploads a keymap of its own for each run (wtype) leaves GTK matching
// its key bindings against the previous keymap, so Tab and Return do nothing in a dialog.
//
// Usage: virtual_input WIDTH HEIGHT (the output layout's size). Reads lines on standard input:
//   move X Y          the pointer to X,Y of the layout
//   press N           pointer button N down (1 left, 2 middle, 3 right, 8 back, 9 forward)
//   release N         pointer button N up
//   down KEY          key KEY down, KEY an xkb key name (F11, Escape, Return, Tab, a, ...)
//   up KEY            key KEY up
//   modifiers MASK    the modifiers held (an xkb mask: 1 Shift, 4 Control, 8 Alt); the
//                     compositor takes a virtual keyboard's modifiers from this alone
// and answers each with "ok" once the compositor has taken it, or "error <why>". Writes "ready"
// first, once both devices exist.
//
// Debian ships no description of these two protocols for clients, so their interfaces are
// written out below; requests are listed in each protocol's order, which gives their opcodes.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace {

const wl_interface* no_types[5] = {};

extern const wl_interface pointer_interface;
extern const wl_interface keyboard_interface;
const wl_interface* create_pointer_types[] = {&wl_seat_interface, &pointer_interface};
const wl_interface* create_keyboard_types[] = {&wl_seat_interface, &keyboard_interface};

const wl_message pointer_requests[] = {
    {"motion", "uff", no_types},   {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types},   {"axis", "uuf", no_types},
    {"frame", "", no_types},       {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types}, {"axis_discrete", "uufi", no_types},
    {"destroy", "", no_types},
};
const wl_interface pointer_interface = {"zwlr_virtual_pointer_v1", 1, 9,
                                        pointer_requests,          0, nullptr};
const wl_message pointer_manager_requests[] = {
    {"create_virtual_pointer", "?on", create_pointer_types},
    {"destroy", "", no_types},
};
const wl_interface pointer_manager_interface = {"zwlr_virtual_pointer_manager_v1", 1, 2,
                                                pointer_manager_requests,          0, nullptr};

const wl_message keyboard_requests[] = {
    {"keymap", "uhu", no_types},
    {"key", "uuu", no_types},
    {"modifiers", "uuuu", no_types},
    {"destroy", "", no_types},
};
const wl_interface keyboard_interface = {"zwp_virtual_keyboard_v1", 1, 4,
                                         keyboard_requests,         0, nullptr};
const wl_message keyboard_manager_requests[] = {
    {"create_virtual_keyboard", "on", create_keyboard_types},
};
const wl_interface keyboard_manager_interface = {"zwp_virtual_keyboard_manager_v1", 1, 1,
                                                 keyboard_manager_requests,         0, nullptr};

enum pointer_opcode : uint32_t {
  pointer_motion_absolute = 1,
  pointer_button = 2,
  pointer_frame = 4
};
enum keyboard_opcode : uint32_t { keyboard_keymap = 0, keyboard_key = 1, keyboard_modifiers = 2 };

struct globals {
  wl_proxy* pointer_manager = nullptr;
  wl_proxy* keyboard_manager = nullptr;
  wl_seat* seat = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto& found = *static_cast<globals*>(data);
  auto bind = [&](const wl_interface& wanted) {
    return static_cast<wl_proxy*>(wl_registry_bind(registry, name, &wanted, 1));
  };
  if (std::strcmp(interface, pointer_manager_interface.name) == 0) {
    found.pointer_manager = bind(pointer_manager_interface);
  } else if (std::strcmp(interface, keyboard_manager_interface.name) == 0) {
    found.keyboard_manager = bind(keyboard_manager_interface);
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && found.seat == nullptr) {
    found.seat = reinterpret_cast<wl_seat*>(bind(wl_seat_interface));
  }
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registry_listener = {on_global, on_global_remove};

uint32_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

uint32_t button_code(int n) {
  switch (n) {
    case 1:
      return BTN_LEFT;
    case 2:
      return BTN_MIDDLE;
    case 3:
      return BTN_RIGHT;
    case 8:
      return BTN_SIDE;
    case 9:
      return BTN_EXTRA;
    default:
      return 0;
  }
}

void send(wl_proxy* proxy, uint32_t opcode, auto... args) {
  wl_proxy_marshal_flags(proxy, opcode, nullptr, 1, 0, args...);
}

struct xkb_deleter {
  void operator()(xkb_context* p) const { xkb_context_unref(p); }
  void operator()(xkb_keymap* p) const { xkb_keymap_unref(p); }
};

// The evdev code of the key that gives `name` at the first level of the first layout.
std::optional<uint32_t> key_code(xkb_keymap* keymap, const std::string& name) {
  const xkb_keysym_t wanted = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
  if (wanted == XKB_KEY_NoSymbol) return std::nullopt;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap);
       ++code) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    for (int i = 0; i < count; ++i) {
      if (syms[i] == wanted) return code - 8;  // xkb keycodes are evdev codes plus 8
    }
  }
  return std::nullopt;
}

// The keymap as the protocol takes it: a file of its text, NUL included.
int keymap_file(const std::string& text) {
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const auto size = static_cast<ssize_t>(text.size() + 1);
  if (write(fd, text.c_str(), static_cast<size_t>(size)) != size) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: virtual_input WIDTH HEIGHT\n";
    return 2;
  }
  const auto width = static_cast<uint32_t>(std::stoul(argv[1]));
  const auto height = static_cast<uint32_t>(std::stoul(argv[2]));

  std::unique_ptr<xkb_context, xkb_deleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  std::unique_ptr<xkb_keymap, xkb_deleter> keymap(
      context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
              : nullptr);
  if (!keymap) {
    std::cerr << "virtual_input: cannot compile the us keymap (is xkb-data installed?)\n";
    return 1;
  }
  std::unique_ptr<char, decltype(&std::free)> keymap_text(
      xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &std::free);

  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::cerr << "virtual_input: cannot connect to the Wayland display\n";
    return 1;
  }
  globals found;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, &found);
  wl_display_roundtrip(display);
  if (found.pointer_manager == nullptr || found.keyboard_manager == nullptr ||
      found.seat == nullptr) {
    std::cerr << "virtual_input: the compositor lacks a seat, " << pointer_manager_interface.name
              << " or " << keyboard_manager_interface.name << "\n";
    return 1;
  }
  auto* pointer = wl_proxy_marshal_flags(found.pointer_manager, 0, &pointer_interface, 1, 0,
                                         found.seat, nullptr);
  auto* keyboard = wl_proxy_marshal_flags(found.keyboard_manager, 0, &keyboard_interface, 1, 0,
                                          found.seat, nullptr);
  const int keymap_fd = keymap_file(keymap_text.get());
  if (keymap_fd < 0) {
    std::cerr << "virtual_input: cannot write the keymap\n";
    return 1;
  }
  send(keyboard, keyboard_keymap, uint32_t{WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1}, keymap_fd,
       static_cast<uint32_t>(std::strlen(keymap_text.get()) + 1));
  close(keymap_fd);
  if (wl_display_roundtrip(display) < 0) {
    std::cerr << "virtual_input: the compositor refused the devices\n";
    return 1;
  }
  std::cout << "ready" << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "move") {
      long x = -1, y = -1;
      words >> x >> y;
      if (!words || x < 0 || y < 0 || x > width || y > height) {
        std::cout << "error bad position: " << line << std::endl;
        continue;
      }
      send(pointer, pointer_motion_absolute, now_ms(), static_cast<uint32_t>(x),
           static_cast<uint32_t>(y), width, height);
      send(pointer, pointer_frame);
    } else if (verb == "press" || verb == "release") {
      int n = 0;
      words >> n;
      if (button_code(n) == 0) {
        std::cout << "error bad button: " << line << std::endl;
        continue;
      }
      send(pointer, pointer_button, now_ms(), button_code(n),
           uint32_t{verb == "press" ? WL_POINTER_BUTTON_STATE_PRESSED
                                    : WL_POINTER_BUTTON_STATE_RELEASED});
      send(pointer, pointer_frame);
    } else if (verb == "down" || verb == "up") {
      std::string name;
      words >> name;
      const auto code = key_code(keymap.get(), name);
      if (!code) {
        std::cout << "error no key gives " << name << std::endl;
        continue;
      }
      send(keyboard, keyboard_key, now_ms(), *code,
           uint32_t{verb == "down" ? WL_KEYBOARD_KEY_STATE_PRESSED
                                   : WL_KEYBOARD_KEY_STATE_RELEASED});
    } else if (verb == "modifiers") {
      uint32_t mask = 0;
      words >> mask;
      send(keyboard, keyboard_modifiers, mask, uint32_t{0}, uint32_t{0}, uint32_t{0});
    } else {
      std::cout << "error unknown request: " << line << std::endl;
      continue;
    }
    if (wl_display_roundtrip(display) < 0) {
      std::cout << "error the compositor closed the connection" << std::endl;
      return 1;
    }
    std::cout << "ok" << std::endl;
  }
  wl_display_disconnect(display);
  return 0;
}
