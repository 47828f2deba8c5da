#!/usr/bin/env python3
"""The tray of the real application: its StatusNotifierItem and menu over D-Bus, the XEmbed
icon under trayer, and hiding on close and on minimise with the way back through the tray."""

import time

from harness import DesktopTest, main, run, wait_for

ITEM = "/StatusNotifierItem"
SNI = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"


class TrayTest(DesktopTest):

    def wait_hidden(self, app, win):
        wait_for(lambda: self.desk.geometry(win)["map_state"] == "IsUnMapped", 10,
                 what="the main window hidden")
        wait_for(lambda: win not in self.desk.client_list(), 10,
                 what="the main window gone from the window manager's list")
        app.assert_running()

    def wait_shown(self, win):
        wait_for(lambda: self.desk.geometry(win)["map_state"] == "IsViewable", 10,
                 what="the main window visible")
        wait_for(lambda: win in self.desk.client_list(), 10, what="the window listed again")
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in self.desk.wm_state(win), 10,
                 what="the window not minimised")
        wait_for(lambda: self.desk.active_window() == win, 10,
                 what=f"the focus on the main window (active {self.desk.active_window():#x})")

    def close(self, win):
        self.desk.x("wmctrl", "-i", "-c", hex(win))


class StatusNotifier(TrayTest):
    """With a StatusNotifierWatcher on the session bus the tray is a StatusNotifierItem."""

    def setUp(self):
        super().setUp()
        self.watcher = self.desk.start_watcher()

    def item(self, app):
        service = self.watcher.registered()
        self.assertEqual(service, f"org.kde.StatusNotifierItem-{app.proc.pid}-1")
        menu = self.desk.call(service, ITEM, "org.freedesktop.DBus.Properties", "Get", "(ss)",
                              (SNI, "Menu"))[0]
        return service, menu

    def menu_items(self, service, menu):
        _, (_, _, children) = self.desk.call(service, menu, DBUSMENU, "GetLayout", "(iias)",
                                             (0, -1, []))
        return [(child[0], child[1].get("label"), child[1].get("enabled")) for child in children]

    def event(self, service, menu, item_id, event="clicked"):
        from gi.repository import GLib
        self.desk.call(service, menu, DBUSMENU, "Event", "(isvu)",
                       (item_id, event, GLib.Variant("i", 0), 0))

    def test_menu_lists_show_then_quit_in_either_language(self):
        cases = [("true", ["Show", "Quit"]), ("false", ["显示", "退出"]),
                 ("True", ["显示", "退出"])]
        for english, labels in cases:
            with self.subTest(useEnglish=english):
                app = self.start(hideWhenClose="true", useEnglish=english)
                service, menu = self.item(app)
                items = self.menu_items(service, menu)
                self.assertEqual([label for _, label, _ in items], labels)
                self.assertTrue(all(enabled for _, _, enabled in items), items)
                props = self.desk.call(service, ITEM, "org.freedesktop.DBus.Properties",
                                       "GetAll", "(s)", (SNI,))[0]
                self.assertEqual(props["ToolTip"], ("", [], "", ""))
                app.stop()

    def test_close_hides_show_brings_back_and_quit_ends_with_0(self):
        app = self.start(hideWhenClose="true", quitTip="true")
        win = app.main_window()
        service, menu = self.item(app)
        show, quit_ = (item_id for item_id, _, _ in self.menu_items(service, menu))

        self.close(win)
        self.wait_hidden(app, win)
        self.assertEqual(self.desk.windows_of(app.proc.pid), [], "a dialog opened on close")

        self.event(service, menu, show)
        self.wait_shown(win)

        self.close(win)
        self.wait_hidden(app, win)
        self.event(service, menu, quit_)
        self.assertEqual(app.wait_exit(), 0)
        self.assertIn("quit menu item was clicked", app.lines())

    def test_minimise_hides_and_the_tray_brings_the_window_back(self):
        # The item has no double click: its primary activation brings the window back.
        ways_back = {
            "menu Show": lambda service, menu, show: self.event(service, menu, show),
            "Activate": lambda service, menu, show: self.desk.call(
                service, ITEM, SNI, "Activate", "(ii)", (0, 0)),
        }
        for name, way_back in ways_back.items():
            with self.subTest(way_back=name):
                app = self.start(hideWhenMinimize="true")
                win = app.main_window()
                service, menu = self.item(app)
                show = self.menu_items(service, menu)[0][0]
                wait_for(lambda: self.desk.active_window() == win, 10, what="initial focus")
                self.desk.x("xdotool", "windowminimize", str(win))
                self.wait_hidden(app, win)
                way_back(service, menu, show)
                self.wait_shown(win)
                app.stop()

    def test_maximising_a_visible_window_hides_nothing(self):
        app = self.start(hideWhenMinimize="true", resizable="true")
        win = app.main_window()
        self.item(app)
        self.desk.x("wmctrl", "-i", "-r", hex(win), "-b", "add,maximized_vert,maximized_horz")
        wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in self.desk.wm_state(win), 10,
                 what="the window maximised")
        time.sleep(0.5)
        self.assertEqual(self.desk.geometry(win)["map_state"], "IsViewable")


class XEmbed(TrayTest):
    """No StatusNotifierWatcher, but trayer holds the XEmbed system tray."""

    def setUp(self):
        super().setUp()
        self.desk.start_trayer()

    def icon(self, app, main_win):
        def find():
            app.assert_running()
            out = run(["xdotool", "search", "--onlyvisible", "--classname", "quillbox"],
                      env=self.desk.env, check=False).stdout.split()
            small = [int(w) for w in out if int(w) != main_win
                     and self.desk.geometry(int(w))["width"] <= 64]
            return small[0] if small else None
        return wait_for(find, 15, what="the tray icon in trayer")

    def click_icon(self, icon, *clicks):
        geo = self.desk.geometry(icon)
        self.desk.x("xdotool", "mousemove", str(geo["x"] + geo["width"] // 2),
                    str(geo["y"] + geo["height"] // 2), *clicks)

    def popup(self, app, before):
        def find():
            out = run(["xdotool", "search", "--onlyvisible", "--classname", "quillbox"],
                      env=self.desk.env, check=False).stdout.split()
            new = {int(w) for w in out} - before
            return new.pop() if new else None
        return wait_for(find, 10, what="the tray menu")

    def visible_of_class(self):
        out = run(["xdotool", "search", "--onlyvisible", "--classname", "quillbox"],
                  env=self.desk.env, check=False).stdout.split()
        return {int(w) for w in out}

    def choose(self, app, icon, fraction):
        before = self.visible_of_class()
        self.click_icon(icon, "click", "3")
        menu = self.popup(app, before)
        geo = self.desk.geometry(menu)
        self.desk.x("xdotool", "mousemove", str(geo["x"] + geo["width"] // 2),
                    str(geo["y"] + int(geo["height"] * fraction)))
        time.sleep(0.3)  # the menu selects an item on pointer motion first
        self.desk.x("xdotool", "click", "1")

    def test_double_click_shows_and_right_click_opens_the_menu(self):
        app = self.start(hideWhenClose="true", useEnglish="false")
        win = app.main_window()
        icon = self.icon(app, win)

        self.close(win)
        self.wait_hidden(app, win)
        self.click_icon(icon, "click", "1")
        time.sleep(1)  # past the double-click time: a single click must have done nothing
        self.assertEqual(self.desk.geometry(win)["map_state"], "IsUnMapped")
        self.click_icon(icon, "click", "--repeat", "2", "--delay", "100", "1")
        self.wait_shown(win)

        self.close(win)
        self.wait_hidden(app, win)
        self.choose(app, icon, 0.25)  # Show
        self.wait_shown(win)
        self.choose(app, icon, 0.75)  # Quit
        self.assertEqual(app.wait_exit(), 0)
        self.assertIn("quit menu item was clicked", app.lines())


class NoTrayHost(TrayTest):
    def test_close_and_minimise_act_as_without_hiding(self):
        app = self.start(hideWhenClose="true", hideWhenMinimize="true")
        win = app.main_window()
        app.wait_line("tray: no tray host is running; the tray icon cannot be seen")
        self.desk.x("xdotool", "windowminimize", str(win))
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in self.desk.wm_state(win), 10,
                 what="the window minimised")
        self.assertIn(win, self.desk.client_list(), "a minimised window left the taskbar")
        self.desk.x("wmctrl", "-i", "-a", hex(win))
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in self.desk.wm_state(win), 10,
                 what="the window restored")
        self.close(win)
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    main()
