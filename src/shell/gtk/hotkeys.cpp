// System-wide keys on X11: a passive grab on the root window per key, with the lock-key
// variants, and a GDK filter on the root window that sees both KeyPress and KeyRelease.
// keybinder is not used: it reports presses only and hides why a grab failed.
#include "shell/gtk/hotkeys.hpp"

#include "shell/gtk/glib.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <utility>
#include <vector>

namespace quillbox::gtk_shell {
namespace {

// The modifiers that tell one shortcut from another. Other bits of an event's state, such as
// CapsLock or a held mouse button, are masked out before comparing.
constexpr unsigned relevant_modifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x_modifiers(std::uint32_t modifiers) {
  using M = shell::Shortcut;
  unsigned mask = 0;
  if (modifiers & M::shift) mask |= ShiftMask;
  if (modifiers & M::control) mask |= ControlMask;
  if (modifiers & M::alt) mask |= Mod1Mask;
  if (modifiers & M::super) mask |= Mod4Mask;
  return mask;
}

// The modifier bit a lock key (NumLock, ScrollLock) is mapped to on this server, 0 if none.
unsigned modifier_of_key(Display* display, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(display, sym);
  // Code 0 means no key produces this symbol. It must stop here, because unused slots of the
  // modifier map also hold 0 and would match.
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      // The map has eight rows of max_keypermod key codes. With 4 codes per row, a NumLock code at
      // index 16 is in row 4, which gives 1 << 4 = 16, the Mod2 bit.
      if (map->modifiermap[modifier * map->max_keypermod + k] == code) mask |= 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// Every combination of the lock bits, so a grab holds whatever CapsLock/NumLock/ScrollLock say.
std::vector<unsigned> lock_variants(unsigned lock_masks) {
  std::vector<unsigned> bits;
  // The test for 0 ends the loop if the shift pushes the bit out of the top of the integer.
  for (unsigned bit = 1; bit != 0 && bit <= lock_masks; bit <<= 1) {
    if (lock_masks & bit) bits.push_back(bit);
  }
  std::vector<unsigned> variants;
  // Each subset number picks some of the bits. Lock masks 2 and 16 give the variants 0, 2, 16 and
  // 18; with no lock bits the only variant is 0.
  for (unsigned subset = 0; subset < (1u << bits.size()); ++subset) {
    unsigned mask = 0;
    for (std::size_t i = 0; i < bits.size(); ++i) {
      if (subset & (1u << i)) mask |= bits[i];
    }
    variants.push_back(mask);
  }
  return variants;
}

// Holds the grabs and turns raw key events into one pressed and one released report per use. GDK
// keeps a raw pointer to the object for the filter, so the destructor has to remove it.
class X11Hotkeys final : public Hotkeys {
 public:
  X11Hotkeys(GdkDisplay* display, Handler handler)
      : display_(display),
        xdisplay_(GDK_DISPLAY_XDISPLAY(display)),
        root_(gdk_get_default_root_window()),
        handler_(std::move(handler)) {
    const unsigned locks = LockMask | modifier_of_key(xdisplay_, XK_Num_Lock) |
                           modifier_of_key(xdisplay_, XK_Scroll_Lock);
    // A lock key mapped to a shortcut modifier is dropped here; otherwise a grab would also take
    // the key together with that modifier.
    lock_masks_ = locks & ~relevant_modifiers;
    variants_ = lock_variants(lock_masks_);
    // Holding a key then gives repeated presses only, with no release in between.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(xdisplay_, True, &supported);
    detectable_repeat_ = supported;
    gdk_window_add_filter(root_, &X11Hotkeys::filter, this);
  }

  ~X11Hotkeys() override {
    gdk_window_remove_filter(root_, &X11Hotkeys::filter, this);
    // X errors while ungrabbing are ignored, as nothing can be done about them at this point.
    gdk_x11_display_error_trap_push(display_);
    for (const Grab& grab : grabs_) ungrab(grab.code, grab.modifiers);
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  std::expected<void, std::string> add(const shell::Shortcut& shortcut) override {
    const KeySym sym = XStringToKeysym(shortcut.key.c_str());
    if (sym == NoSymbol) return std::unexpected("unknown key name \"" + shortcut.key + "\"");
    const KeyCode code = XKeysymToKeycode(xdisplay_, sym);
    if (code == 0) return std::unexpected("the key " + shortcut.key + " is not on this keyboard");
    const unsigned modifiers = x_modifiers(shortcut.modifiers);
    // The same combination is refused before asking the server, which reports no conflict for a
    // client's own grabs. handle() would serve only the first of two equal entries.
    for (const Grab& grab : grabs_) {
      if (grab.code == code && grab.modifiers == modifiers) {
        return std::unexpected("the key is already registered by this program");
      }
    }

    gdk_x11_display_error_trap_push(display_);
    for (unsigned variant : variants_) {
      XGrabKey(xdisplay_, code, modifiers | variant, GDK_WINDOW_XID(root_), False, GrabModeAsync,
               GrabModeAsync);
    }
    // Grab requests are answered asynchronously; popping the trap waits for the server, so an
    // error from any variant shows up here.
    const int error = gdk_x11_display_error_trap_pop(display_);
    if (error != 0) {
      gdk_x11_display_error_trap_push(display_);
      // Some variants may have been granted before one failed, so all are released and a failed
      // add leaves no partial grab behind.
      ungrab(code, modifiers);
      gdk_x11_display_error_trap_pop_ignored(display_);
      if (error == BadAccess)
        return std::unexpected("the key is already grabbed by another program");
      return std::unexpected("the X server refused the key grab (X error " + std::to_string(error) +
                             ")");
    }
    grabs_.push_back(Grab{shortcut, code, modifiers});
    return {};
  }

 private:
  struct Grab {
    shell::Shortcut shortcut;
    KeyCode code = 0;
    unsigned modifiers = 0;
    // True from the reported press to the reported release; this is what filters out repeats.
    bool down = false;
  };

  void ungrab(KeyCode code, unsigned modifiers) {
    for (unsigned variant : variants_) {
      XUngrabKey(xdisplay_, code, modifiers | variant, GDK_WINDOW_XID(root_));
    }
  }

  // Without detectable autorepeat the server sends release+press pairs with one timestamp.
  bool is_repeat_release(const XKeyEvent& release) {
    // XPeekEvent blocks on an empty queue, so the queue is checked first. Peeking leaves the press
    // in place, and handle() then drops it as a repeat.
    if (detectable_repeat_ || XEventsQueued(xdisplay_, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(xdisplay_, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode &&
           next.xkey.time == release.time;
  }

  bool handle(const XKeyEvent& event, bool press) {
    for (Grab& grab : grabs_) {
      if (grab.code != event.keycode) continue;
      if (press) {
        // A press must match the modifiers exactly, so Ctrl+K and Ctrl+Shift+K can both be
        // registered. A release is matched by key and down alone, because the user may let go of
        // Ctrl before K.
        if ((event.state & relevant_modifiers) != grab.modifiers) continue;
        if (grab.down) return true;  // autorepeat
        grab.down = true;
        deliver(grab.shortcut, shell::ShortcutState::pressed);
        return true;
      }
      if (!grab.down) continue;
      if (is_repeat_release(event)) return true;
      grab.down = false;
      deliver(grab.shortcut, shell::ShortcutState::released);
      return true;
    }
    return false;
  }

  void deliver(const shell::Shortcut& shortcut, shell::ShortcutState state) noexcept {
    // An exception from the handler stops here, after down has been updated, so the key's state
    // stays right for the next event.
    guarded("shortcut handler", [&] {
      if (handler_) handler_(shortcut, state);
    });
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self) noexcept {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    auto* hotkeys = static_cast<X11Hotkeys*>(self);
    bool handled = false;
    guarded("key filter", [&] { handled = hotkeys->handle(event->xkey, event->type == KeyPress); });
    // Removed events go no further in GDK; keys that match no grab continue as usual.
    return handled ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
  }

  GdkDisplay* display_;
  Display* xdisplay_;
  GdkWindow* root_;
  Handler handler_;
  unsigned lock_masks_ = 0;
  std::vector<unsigned> variants_;
  bool detectable_repeat_ = false;
  std::vector<Grab> grabs_;
};

}  // namespace

std::expected<std::unique_ptr<Hotkeys>, std::string> Hotkeys::create(Handler handler) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected("no display is open");
  // The X11 calls in the class need an X display, so a session on another GDK backend gets an
  // error text here instead of an object.
  if (!GDK_IS_X11_DISPLAY(display)) {
    return std::unexpected("system-wide keys need X11; the GlobalShortcuts portal is not used yet");
  }
  return std::make_unique<X11Hotkeys>(display, std::move(handler));
}

}  // namespace quillbox::gtk_shell
