#!/usr/bin/env python3
"""Closing the main window: at once, or after the quit confirmation in either language."""


from harness import DesktopTest, main, wait_for



class CloseTest(DesktopTest):

    def close(self, win):
        self.desk.x("wmctrl", "-i", "-c", hex(win))

    def dialogs(self, app, title):
        return [w for w in self.desk.windows_of(app.proc.pid) if self.desk.title(w) == title]

    def wait_dialog(self, app, title, count=1):
        """The newest dialog titled `title` once `count` of them are open and it has the focus,
        as a newly opened dialog gets it."""
        found = wait_for(lambda: len(d := self.dialogs(app, title)) == count and d, 15,
                         what=f"{count} dialog(s) titled {title!r}")
        wait_for(lambda: self.desk.active_window() in found, 10, what="the dialog focused")
        return self.desk.active_window()

    def test_close_without_confirmation_ends_with_0(self):
        app = self.start(quitTip="false")
        self.close(app.main_window())
        self.assertEqual(app.wait_exit(), 0)

    def test_confirmation_in_either_language(self):
        cases = [("true", "TIP"), ("false", "提示"), ("TRUE", "提示")]
        for english, title in cases:
            with self.subTest(useEnglish=english):
                app = self.start(quitTip="true", useEnglish=english)
                win = app.main_window()

                # Dismissed through the window manager: the window stays, the process runs.
                # (Escape is the application's own system-wide key and never reaches a dialog.)
                self.close(win)
                dialog = self.wait_dialog(app, title)
                self.assertIn(hex(win), self.desk.prop(dialog, "WM_TRANSIENT_FOR"))
                self.close(dialog)
                wait_for(lambda: not self.dialogs(app, title), 10, what="the dialog closed")
                app.assert_running()
                self.assertEqual(self.desk.geometry(win)["map_state"], "IsViewable")

                # Tab moves from OK (the default) to Cancel, and Return presses Cancel.
                self.close(win)
                self.wait_dialog(app, title)
                self.desk.x("xdotool", "key", "Tab", "Return")
                wait_for(lambda: not self.dialogs(app, title), 10, what="the dialog closed")
                app.assert_running()

                # Return presses OK, the default button.
                self.close(win)
                self.wait_dialog(app, title)
                self.desk.x("xdotool", "key", "Return")
                self.assertEqual(app.wait_exit(), 0)

    def test_each_close_request_opens_a_dialog_of_its_own(self):
        app = self.start(quitTip="true")
        win = app.main_window()
        self.close(win)
        self.wait_dialog(app, "TIP")
        self.close(win)
        self.wait_dialog(app, "TIP", count=2)
        self.desk.x("xdotool", "key", "Tab", "Return")
        wait_for(lambda: len(self.dialogs(app, "TIP")) == 1, 10, what="one dialog left")
        app.assert_running()
        wait_for(lambda: self.desk.active_window() in self.dialogs(app, "TIP"), 10,
                 what="the remaining dialog focused")
        self.desk.x("xdotool", "key", "Return")
        self.assertEqual(app.wait_exit(), 0)

    def test_hide_on_close_without_a_tray_host_closes(self):
        # Hiding with no tray icon to bring the window back would strand it: it closes.
        app = self.start(hideWhenClose="true")
        win = app.main_window()
        app.wait_line("tray: no tray host is running; the tray icon cannot be seen")
        self.close(win)
        self.assertEqual(app.wait_exit(), 0)
        self.assertIn("hideWhenClose is on but no tray icon is shown: closing instead of hiding",
                      app.lines())


if __name__ == "__main__":
    main()
