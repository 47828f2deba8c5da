#!/usr/bin/env python3
"""F11 and Escape in quillbox's own windows: full screen on and off, the configured size on
leaving, and every other program keeps both keys; on X11 (Xvfb with openbox) and on Wayland
(headless sway), one class per desktop over the same cases."""

import subprocess

from harness import App, DesktopTest, WaylandDesktop, main, wait_for
from test_wayland import WaylandTest

# The configuration, and the size the user gives the window first (or None).
CASES = [
    (dict(), None),
    (dict(), (640, 500)),
    (dict(resizable="false"), None),
    (dict(noFrameWindow="true"), None),
]


class FullScreenKeyCases:
    """The cases every desktop runs. A desktop's class says how a window is focused, sized and
    seen full screen, and how a key reaches it (`press`)."""

    SIZE = (800, 600)

    def wait_full(self, win, on):
        wait_for(lambda: self.is_full(win) == on, self.WAIT,
                 what=f"full screen {'on' if on else 'off'}")
        if on:
            self.wait_size(win, self.SCREEN)

    def test_f11_and_escape(self):
        for config, user_size in CASES:
            with self.subTest(config=config, user_size=user_size):
                app = self.start(**config)
                win = app.main_window()
                self.wait_size(win, self.SIZE)
                if user_size:
                    self.resize(win, user_size)
                    self.wait_size(win, user_size)
                self.focus(win)

                self.press(app, "Escape")  # windowed: nothing changes
                self.assertFalse(self.is_full(win))
                self.assertEqual(self.size(win), user_size or self.SIZE)

                self.press(app, "F11")
                self.wait_full(win, True)
                self.press(app, "F11")
                self.wait_full(win, False)
                self.wait_size(win, self.SIZE)

                self.press(app, "F11")
                self.wait_full(win, True)
                self.press(app, "Escape")
                self.wait_full(win, False)
                self.wait_size(win, self.SIZE)
                app.assert_running()
                app.stop()

    def test_started_in_full_screen_leaves_it_on_the_first_key(self):
        for key in ("F11", "Escape"):
            with self.subTest(key=key):
                app = self.start(fullScreen="true")
                win = app.main_window()
                self.wait_full(win, True)
                self.focus(win)
                self.press(app, key)
                self.wait_full(win, False)
                self.wait_size(win, self.SIZE)
                app.stop()


class KeysTest(FullScreenKeyCases, DesktopTest):
    defaults = dict(DesktopTest.defaults, resizable="true")
    SCREEN = (1280, 800)
    FULL = "_NET_WM_STATE_FULLSCREEN"
    WAIT = 10
    WORDS = {"F11": "F11", "Escape": "ESCAPE"}

    def start(self, **config):
        app = super().start(**config)
        app.wait_line("F11 shortcut registered successfully")
        app.wait_line("Escape shortcut registered successfully")
        return app

    def focus(self, win):
        self.desk.x("wmctrl", "-i", "-a", hex(win))
        wait_for(lambda: self.desk.active_window() == win, 10, what=f"window {win:#x} focused")

    def press(self, app, name):
        self.key(app, name, self.WORDS[name])

    def key(self, app, name, word, *xdotool):
        """Types `name` (or the xdotool words given) into the focused window; the handler writes
        its lines before it acts."""
        before = len(app.lines())
        self.desk.x("xdotool", *(xdotool or ("key", name)))
        wait_for(lambda: f"{word} Released!" in app.lines()[before:], 10,
                 what=f"{word} released; got {app.lines()[before:]}")
        new = [line for line in app.lines()[before:] if not line.startswith("set_title")]
        self.assertEqual(new[1::2], [f"{word} PRESS!", f"{word} Released!"], new)
        self.assertTrue(all(line.startswith("Shortcut") for line in new[0::2]), new)

    def is_full(self, win):
        return self.FULL in self.desk.wm_state(win)

    def size(self, win):
        geo = self.desk.geometry(win)
        return geo["width"], geo["height"]

    def resize(self, win, size):
        self.desk.x("xdotool", "windowsize", str(win), *map(str, size))

    def wait_size(self, win, size):
        wait_for(lambda: self.size(win) == size, 10,
                 what=f"size {size}, now {self.size(win)}")

    def test_held_locked_and_modified_keys(self):
        app = self.start()
        win = app.main_window()
        self.focus(win)
        # Xvfb repeats a held key: the repeats are neither presses nor releases.
        self.key(app, "F11", "F11", "keydown", "F11", "sleep", "1.5", "keyup", "F11")
        self.wait_full(win, True)
        # NumLock and CapsLock do not change the keys.
        self.key(app, "Escape", "ESCAPE", "key", "Num_Lock", "Escape", "Num_Lock")
        self.wait_full(win, False)
        self.key(app, "F11", "F11", "key", "Caps_Lock", "F11", "Caps_Lock")
        self.wait_full(win, True)
        self.key(app, "F11", "F11")
        self.wait_full(win, False)
        # With a modifier it is another key.
        before = len(app.lines())
        self.desk.x("xdotool", "key", "ctrl+F11")
        self.key(app, "Escape", "ESCAPE")  # a marker: the ctrl+F11 lines would come first
        self.assertNotIn("F11 PRESS!", app.lines()[before:])
        self.assertNotIn(self.FULL, self.desk.wm_state(win))

    def test_started_in_full_screen_leaves_it_on_the_first_key(self):
        for key, word in (("F11", "F11"), ("Escape", "ESCAPE")):
            with self.subTest(key=key):
                app = self.start(fullScreen="true")
                win = app.main_window()
                self.wait_full(win, True)
                self.focus(win)
                self.key(app, key, word)
                self.wait_full(win, False)
                self.wait_size(win, (800, 600))
                app.stop()

    def test_other_programs_keep_their_keys(self):
        first = self.start()
        win = first.main_window()
        # Another program with the focus gets F11 and Escape; quillbox does nothing.
        log = self.desk.tmp / "xev.log"
        with open(log, "w") as out:
            xev = subprocess.Popen(["xev", "-event", "keyboard", "-name", "other-program"],
                                   env=self.desk.env, stdout=out, stderr=subprocess.DEVNULL)
        self.addCleanup(xev.kill)
        other = wait_for(lambda: self.desk.window_named("other-program"), 10,
                         what="the other program's window")
        self.focus(other[0])
        before = len(first.lines())
        self.desk.x("xdotool", "key", "F11", "Escape")
        wait_for(lambda: "(keysym 0xff1b, Escape)" in log.read_text(), 10,
                 what="Escape at the other program")
        self.assertIn("(keysym 0xffc8, F11)", log.read_text())
        # Nothing of the keys reached quillbox (its page may still report its title).
        self.assertEqual([line for line in first.lines()[before:]
                          if not line.startswith("set_title")], [])
        self.assertNotIn(self.FULL, self.desk.wm_state(win))

        # A second packaged application has the same keys in its own window.
        second = App.package(self.desk, appId="Other", width=600, height=400).start()
        self.addCleanup(second.stop)
        second.wait_line("F11 shortcut registered successfully")
        second_win = second.main_window()
        self.focus(second_win)
        self.key(second, "F11", "F11")
        self.wait_full(second_win, True)
        self.assertNotIn(self.FULL, self.desk.wm_state(win))
        self.assertNotIn("F11 PRESS!", first.lines()[before:])
        self.focus(win)
        self.key(first, "F11", "F11")
        self.wait_full(win, True)
        self.key(first, "Escape", "ESCAPE")
        self.wait_full(win, False)
        self.wait_size(win, (800, 600))

    def test_escape_closes_quillboxs_own_dialog(self):
        app = self.start(exeAlert="Hello")
        dialog = wait_for(lambda: self.desk.window_named("TIP"), 10, what="the start-up message")
        dialog = dialog[0]
        self.focus(dialog)
        before = len(app.lines())
        self.desk.x("xdotool", "key", "Escape")
        wait_for(lambda: not self.desk.window_named("TIP"), 10, what="the message closed")
        self.assertNotIn("ESCAPE PRESS!", app.lines()[before:])
        app.assert_running()


class WaylandKeysTest(FullScreenKeyCases, WaylandTest):
    """The same keys on Wayland: they act in a focused quillbox window, through its own key
    events."""

    SCREEN = WaylandDesktop.SIZE

    def focus(self, win):
        self.desk.focus(win)
        wait_for(lambda: self.desk.focused() == win, self.WAIT, what=f"window {win} focused")

    def press(self, app, name):
        self.desk.key(name)

    def is_full(self, win):
        return self.win(win)["fullscreen"]

    def resize(self, win, size):
        self.desk.swaymsg(f"[con_id={win}]", "resize", "set", *map(str, size))

    def test_keys_for_another_program_leave_quillbox_alone(self):
        app = self.start()
        win = app.main_window()
        other = self.desk.other_program("Other Program")
        self.focus(other.id)

        # The other program receives both keys: quillbox takes nothing from the desktop.
        self.desk.key("F11")
        other.expect_key("F11")
        self.desk.key("Escape")
        other.expect_key("Escape")
        self.assertFalse(self.win(win)["fullscreen"])
        self.assertEqual(self.size(win), self.SIZE)

        # Focused, quillbox takes them: the keys above were not merely lost.
        self.focus(win)
        self.desk.key("F11")
        self.wait_full(win, True)
        self.desk.key("Escape")
        self.wait_full(win, False)
        app.assert_running()


if __name__ == "__main__":
    main()
