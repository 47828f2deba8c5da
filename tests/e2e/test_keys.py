#!/usr/bin/env python3
"""F11 and Escape, system-wide: full screen on and off, and the configured size on leaving."""


from harness import App, DesktopTest, main, wait_for

SCREEN = (1280, 800)
FULL = "_NET_WM_STATE_FULLSCREEN"


class KeysTest(DesktopTest):
    defaults = dict(DesktopTest.defaults, resizable="true")

    def start(self, **config):
        app = super().start(**config)
        app.wait_line("F11 shortcut registered successfully")
        app.wait_line("Escape shortcut registered successfully")
        return app

    def key(self, app, name, word):
        """Presses and releases `name`; the handler writes its lines before it acts."""
        before = len(app.lines())
        self.desk.x("xdotool", "key", name)
        wait_for(lambda: f"{word} Released!" in app.lines()[before:], 10,
                 what=f"{word} released; got {app.lines()[before:]}")
        new = [line for line in app.lines()[before:] if not line.startswith("set_title")]
        self.assertEqual(new[1::2], [f"{word} PRESS!", f"{word} Released!"], new)
        self.assertTrue(all(line.startswith("Shortcut") for line in new[0::2]), new)

    def size(self, win):
        geo = self.desk.geometry(win)
        return geo["width"], geo["height"]

    def wait_full(self, win, on):
        wait_for(lambda: (FULL in self.desk.wm_state(win)) == on, 10,
                 what=f"full screen {'on' if on else 'off'}")
        if on:
            wait_for(lambda: self.size(win) == SCREEN, 10, what=f"the screen's size, now "
                     f"{self.size(win)}")

    def wait_size(self, win, size):
        wait_for(lambda: self.size(win) == size, 10,
                 what=f"size {size}, now {self.size(win)}")

    def test_f11_and_escape(self):
        cases = [
            # config, the size the user gives the window first (or None)
            (dict(), None),
            (dict(), (640, 500)),
            (dict(resizable="false"), None),
            (dict(noFrameWindow="true"), None),
        ]
        for config, user_size in cases:
            with self.subTest(config=config, user_size=user_size):
                app = self.start(**config)
                win = app.main_window()
                self.wait_size(win, (800, 600))
                if user_size:
                    self.desk.x("xdotool", "windowsize", str(win), *map(str, user_size))
                    self.wait_size(win, user_size)

                self.key(app, "Escape", "ESCAPE")  # windowed: only the lines
                self.assertNotIn(FULL, self.desk.wm_state(win))
                self.assertEqual(self.size(win), user_size or (800, 600))

                self.key(app, "F11", "F11")
                self.wait_full(win, True)
                self.key(app, "F11", "F11")
                self.wait_full(win, False)
                self.wait_size(win, (800, 600))

                self.key(app, "F11", "F11")
                self.wait_full(win, True)
                self.key(app, "Escape", "ESCAPE")
                self.wait_full(win, False)
                self.wait_size(win, (800, 600))
                app.stop()

    def test_started_in_full_screen_leaves_it_on_the_first_key(self):
        for key, word in (("F11", "F11"), ("Escape", "ESCAPE")):
            with self.subTest(key=key):
                app = self.start(fullScreen="true")
                win = app.main_window()
                self.wait_full(win, True)
                self.key(app, key, word)
                self.wait_full(win, False)
                self.wait_size(win, (800, 600))
                app.stop()

    def test_keys_act_while_another_application_has_the_focus(self):
        first = self.start()
        win = first.main_window()
        # A second packaged application finds both keys taken and runs on without them.
        other = App.package(self.desk, appId="Other", width=600, height=400).start()
        self.addCleanup(other.stop)
        other.wait_line_prefix("Failed to register F11 shortcut: ")
        other.wait_line_prefix("Failed to register Escape shortcut: ")
        other_win = other.main_window()
        self.desk.x("wmctrl", "-i", "-a", hex(other_win))
        wait_for(lambda: self.desk.active_window() == other_win, 10, what="the other focused")

        self.key(first, "F11", "F11")
        self.wait_full(win, True)
        self.key(first, "Escape", "ESCAPE")
        self.wait_full(win, False)
        self.wait_size(win, (800, 600))
        other.assert_running()
        self.assertNotIn("F11 PRESS!", other.lines())


if __name__ == "__main__":
    main()
