#!/usr/bin/env python3
"""The real executable in a Wayland session (headless sway, GTK on its Wayland backend), driven
as a user would: the start pages and their titles, the start-up message, a page's alert, confirm
and prompt, closing with and without the confirmation or the tray, the hand-over to a running
instance, the window's size kept from one run to the next, the page's storage kept across
starts, links for the desktop's opener, a start page that cannot load, downloads, and pages'
notifications and permission questions. F11 and Escape on Wayland: test_keys.py."""

import json
import re
import time
from pathlib import Path

from harness import (App, DesktopTest, free_port, main, run, SiteServer, stand_in_opener,
                     WaylandDesktop, wait_for)
from test_downloads import BODY as DOWNLOAD_PAGE
from test_pages import DIALOG_PAGE, LINK_PAGE
from test_permissions import GEO_PAGE, NOTIFY_PAGE
from test_server import COUNTER_PAGE
from test_window import HOME_RGB, OTHER_RGB, make_site, page

ITEM = "/StatusNotifierItem"
SNI = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"


class WaylandTest(DesktopTest):
    desktop = WaylandDesktop
    defaults = dict(DesktopTest.defaults, exeTitle="", createServer="true", portNum="",
                    targetUrl="index.html", resizable="true")
    SIZE = (800, 600)
    # Generous: a wait ends as soon as its condition holds, and under load WebKit takes its time
    # to draw a page at a new size before GTK commits the window at that size.
    WAIT = 30

    def setUp(self):
        super().setUp()
        self.site = make_site(self.desk.tmp / "site")

    def package(self, name=None, **config):
        config.setdefault("site", self.site)
        return super().package(name=name, **config)

    def page_site(self, name, text):
        """A site folder whose index.html is `text`."""
        site = self.desk.tmp / name
        site.mkdir()
        (site / "index.html").write_text(text)
        return site

    def win(self, win_id):
        found = self.desk.window(win_id)
        self.assertIsNotNone(found, f"window {win_id} is no longer mapped")
        return found

    def size(self, win_id):
        w = self.win(win_id)
        return w["width"], w["height"]

    def drawn(self, win_id):
        """Whether the screen shows the page (of HOME_RGB) filling the window's rectangle and
        nothing of it beyond: the program has drawn the window at the size the compositor gave
        it. Until then a key that changes the size again meets a compositor still waiting for
        the last change, and sway then keeps the old size."""
        w = self.win(win_id)
        right, bottom = w["x"] + w["width"] - 1, w["y"] + w["height"] - 1
        inside = [(w["x"] + 2, w["y"] + 2), (right - 2, w["y"] + 2), (w["x"] + 2, bottom - 2),
                  (right - 2, bottom - 2)]
        width, height = WaylandDesktop.SIZE
        outside = [(x, y) for x, y in ((right + 2, bottom - 2), (right - 2, bottom + 2))
                   if x < width and y < height]
        shot = self.desk.screenshot(self.desk.tmp / "drawn.png")
        colours = self.desk.pixels(shot, inside + outside)
        return (all(c == HOME_RGB for c in colours[:len(inside)])
                and not any(c == HOME_RGB for c in colours[len(inside):]))

    def wait_size(self, win_id, size):
        """Until the window is `size` and drawn at that size."""
        wait_for(lambda: self.size(win_id) == size and self.drawn(win_id), self.WAIT,
                 what=f"size {size} drawn, now {self.size(win_id)}")

    def wait_title(self, win_id, title, timeout=WAIT):
        wait_for(lambda: self.win(win_id)["title"] == title, timeout,
                 what=f"title {title!r} (now {self.win(win_id)['title']!r})")

    def wait_color(self, win_id, rgb, timeout=WAIT):
        def shows():
            png = self.desk.screenshot(self.desk.tmp / "shot.png", win_id)
            w = self.win(win_id)
            return self.desk.pixel(png, w["width"] // 2, w["height"] // 2) == rgb
        wait_for(shows, timeout, interval=0.3, what=f"page colour {rgb}")

    def dialogs(self, app, title):
        return [w["id"] for w in self.desk.windows_of(app.proc.pid) if w["title"] == title]

    def wait_dialog(self, app, title):
        """The dialog titled `title`, once it is mapped and has the keyboard focus, as a newly
        opened dialog gets it."""
        found = wait_for(lambda: self.dialogs(app, title), self.WAIT,
                         what=f"a dialog titled {title!r}")
        wait_for(lambda: self.desk.focused() in found, self.WAIT,
                 what=f"the dialog focused (focused: {self.desk.focused()}, dialogs {found})")
        return self.desk.focused()

    def wait_drawn(self, win_id):
        """Until the window shows more than a plain background at a place that holds still: a
        person clicks what they see."""
        shot = self.desk.tmp / f"drawn-{win_id}.png"
        # The pointer is drawn into the screen: parked in the corner, it cannot pass for the
        # window's content (a dialog opens where the last one was clicked).
        self.desk.send_input("move 0 0")

        def drawn():
            before = self.win(win_id)
            self.desk.screenshot(shot, win_id)
            colours = int(run(["convert", str(shot), "-format", "%k", "info:"]).stdout)
            return colours > 2 and self.win(win_id) == before
        wait_for(drawn, self.WAIT, interval=0.3, what=f"window {win_id} drawn and still")

    def wait_gone(self, win_id, what):
        wait_for(lambda: self.desk.window(win_id) is None, self.WAIT, what=what)


class StartPages(WaylandTest):
    def test_each_start_mode_shows_its_page_and_takes_its_title(self):
        remote = make_site(self.desk.tmp / "remote")
        (remote / "other.html").write_text(page("Remote Page", OTHER_RGB))
        with SiteServer(remote) as server:
            cases = [
                # config, the page's title and colour, the port line
                (dict(targetUrl=f"http://127.0.0.1:{server.port}/other.html",
                      createServer="false"), "Remote Page", OTHER_RGB, None),
                (dict(), "Home Page", HOME_RGB, "Using random available port: "),
                (dict(createServer="false"), "Home Page", HOME_RGB, None),
            ]
            for config, title, rgb, port_line in cases:
                with self.subTest(config=config):
                    app = self.start(**config)
                    win = app.main_window()
                    self.wait_title(win, title)
                    self.wait_color(win, rgb)
                    self.assertEqual(self.size(win), self.SIZE)
                    if port_line:
                        port = int(app.wait_line_prefix(port_line).split(": ")[1])
                        self.assertIn(title, run(["curl", "-s", f"http://127.0.0.1:{port}/"
                                                  "index.html"]).stdout)
                    else:
                        # No server: neither port line.
                        self.assertFalse([l for l in app.lines() if l.startswith("Using ")])
                    self.assertEqual(len(self.desk.windows_of(app.proc.pid)), 1)
                    app.stop()

    def test_the_example_site_is_drawn(self):
        # The packaged example site: a picture of many colours, not a blank or uniform window.
        app = App.package(self.desk, **self.defaults).start()
        self.addCleanup(app.stop)
        win = app.main_window()
        self.wait_title(win, "Quillbox Example")
        shot = self.desk.tmp / "example.png"

        def colours():
            self.desk.screenshot(shot, win)
            return int(run(["convert", str(shot), "-format", "%k", "info:"]).stdout)
        wait_for(lambda: colours() > 16, self.WAIT, interval=0.5,
                 what=f"the page drawn (colours in the window: {colours()})")


class StartupMessage(WaylandTest):
    def test_the_message_shows_above_the_window_and_ok_closes_it(self):
        for english, title in (("true", "TIP"), ("false", "提示")):
            with self.subTest(useEnglish=english):
                app = self.start(exeAlert="Welcome aboard", useEnglish=english)
                win = app.main_window()
                dialog = self.wait_dialog(app, title)
                self.wait_drawn(dialog)
                box = self.win(dialog)
                # OK spans the bottom of the message box: a click there, where the user sees it.
                self.desk.click(box["x"] + box["width"] // 2, box["y"] + box["height"] - 20)
                self.wait_gone(dialog, "the message box closed by its OK")
                app.assert_running()
                self.assertEqual([w["id"] for w in self.desk.windows_of(app.proc.pid)], [win])
                app.stop()


class ScriptDialogs(WaylandTest):
    def test_alert_confirm_and_prompt_block_and_answer(self):
        site = self.page_site("dialogs", DIALOG_PAGE)
        app = self.start(site=site)
        win = app.main_window()
        self.wait_title(win, "alerting")
        dialog = self.wait_dialog(app, "TIP")
        time.sleep(1)
        self.assertEqual(self.win(win)["title"], "alerting", "the alert did not hold the page")

        def answer(*keys):
            dialog = self.wait_dialog(app, "TIP")
            self.desk.key(*keys)
            self.wait_gone(dialog, f"the dialog closed by {keys}")

        self.desk.key("Return")
        self.wait_gone(dialog, "the alert closed by OK")
        self.wait_title(win, "after alert")
        answer("Return")
        answer("Tab", "Return")
        answer("Escape")
        answer("a", "d", "a", "Return")  # the default text comes selected: typing replaces it
        answer("Escape")
        self.wait_title(win, 'confirm:true confirm:false confirm:false prompt:"ada" prompt:null')


class Close(WaylandTest):
    def test_confirmation_cancel_keeps_the_window_and_ok_ends_with_0(self):
        for english, title in (("true", "TIP"), ("false", "提示")):
            with self.subTest(useEnglish=english):
                app = self.start(quitTip="true", useEnglish=english)
                win = app.main_window()

                # Tab moves from OK (the default) to Cancel, and Return presses Cancel.
                self.desk.close(win)
                dialog = self.wait_dialog(app, title)
                self.desk.key("Tab", "Return")
                self.wait_gone(dialog, "the dialog closed by Cancel")
                app.assert_running()
                self.assertEqual(self.size(win), self.SIZE)

                # Return presses OK.
                self.desk.close(win)
                self.wait_dialog(app, title)
                self.desk.key("Return")
                self.assertEqual(app.wait_exit(), 0)

    def test_close_without_confirmation_ends_with_0(self):
        app = self.start(quitTip="false")
        self.desk.close(app.main_window())
        self.assertEqual(app.wait_exit(), 0)

    def menu(self, watcher):
        service = watcher.registered()
        menu = self.desk.call(service, ITEM, "org.freedesktop.DBus.Properties", "Get", "(ss)",
                              (SNI, "Menu"))[0]
        _, (_, _, children) = self.desk.call(service, menu, DBUSMENU, "GetLayout", "(iias)",
                                             (0, -1, []))
        return service, menu, [child[0] for child in children]

    def test_hide_on_close_with_a_tray_and_show_from_its_menu(self):
        from gi.repository import GLib
        watcher = self.desk.start_watcher()
        app = self.start(hideWhenClose="true", quitTip="true")
        win = app.main_window()
        service, menu, (show, _quit) = self.menu(watcher)

        self.desk.close(win)
        self.wait_gone(win, "the main window hidden")
        app.assert_running()
        self.assertEqual(self.desk.windows_of(app.proc.pid), [], "a dialog opened on close")

        self.desk.call(service, menu, DBUSMENU, "Event", "(isvu)",
                       (show, "clicked", GLib.Variant("i", 0), 0))
        self.assertEqual(self.size(app.main_window()), self.SIZE)

    def test_hide_on_close_without_a_tray_host_closes(self):
        app = self.start(hideWhenClose="true")
        win = app.main_window()
        app.wait_line("tray: no tray host is running; the tray icon cannot be seen")
        self.desk.close(win)
        self.assertEqual(app.wait_exit(), 0)


class SingleInstance(WaylandTest):
    def test_a_second_start_hands_over_and_exits_0(self):
        cases = [dict(createServer="true"), dict(createServer="false")]
        for number, config in enumerate(cases):
            with self.subTest(config=config):
                pkg = self.package(singleInstance="true", appId=f"Hand Over {number}", **config)
                first = App(self.desk, pkg.folder).start()
                self.addCleanup(first.stop)
                win = first.main_window()
                second = App(self.desk, pkg.folder).start()
                self.addCleanup(second.stop)
                self.assertEqual(second.wait_exit(), 0)
                # It ended before its own set-up: no server, no window.
                self.assertEqual(second.lines(), [])
                first.assert_running()
                self.assertEqual([w["id"] for w in self.desk.windows()], [win])
                first.stop()

    def test_a_start_from_a_launcher_brings_the_running_window_forward(self):
        # On Wayland a program may take the focus only with an activation token from the
        # launcher the user clicked, handed to it in XDG_ACTIVATION_TOKEN (and, for older
        # toolkits, DESKTOP_STARTUP_ID). The second start must pass its token on to the first.
        pkg = self.package(singleInstance="true")
        first = App(self.desk, pkg.folder).start()
        self.addCleanup(first.stop)
        win = first.main_window()
        launcher = self.desk.other_program("Launcher")
        wait_for(lambda: self.desk.focused() == launcher.id, self.WAIT, what="the launcher focused")
        token = launcher.launch_token(self.desk)

        second = App(self.desk, pkg.folder).start(
            env=dict(XDG_ACTIVATION_TOKEN=token, DESKTOP_STARTUP_ID=token))
        self.addCleanup(second.stop)
        self.assertEqual(second.wait_exit(), 0)
        wait_for(lambda: self.desk.focused() == win, self.WAIT,
                 what=f"the running window focused (focused: {self.desk.focused()}, "
                      f"main {win}, launcher {launcher.id})")


class WindowState(WaylandTest):
    def state_file(self, app_id):
        ident = "marrowgatekit." + re.sub(r"[^A-Za-z0-9]", "", app_id)
        return Path(self.desk.env["XDG_CONFIG_HOME"]) / ident / ".window-state.json"

    def test_the_size_survives_a_restart(self):
        # A Wayland program cannot place its window, so only the size comes back.
        pkg = self.package(savePosition="true", appId="Kept Size")
        first = App(self.desk, pkg.folder).start()
        self.addCleanup(first.stop)
        win = first.main_window()
        self.desk.swaymsg(f"[con_id={win}]", "resize", "set", "700", "450")
        self.wait_size(win, (700, 450))
        self.desk.close(win)
        self.assertEqual(first.wait_exit(), 0)
        state = json.loads(self.state_file("Kept Size").read_text())["main"]
        self.assertEqual((state["width"], state["height"], state["maximized"],
                          state["fullscreen"]), (700, 450, False, False))

        second = App(self.desk, pkg.folder).start()
        self.addCleanup(second.stop)
        self.wait_size(second.main_window(), (700, 450))


class EverydayUse(WaylandTest):
    def click_in(self, win_id, x, y, rgb=HOME_RGB):
        """A click at (x, y) of the window's page, once it shows the page's colour (or, for
        rgb None, once it is drawn)."""
        if rgb:
            self.wait_color(win_id, rgb)
        else:
            self.wait_drawn(win_id)
        w = self.win(win_id)
        self.desk.click(w["x"] + x, w["y"] + y)

    def test_local_storage_is_kept_from_one_start_to_the_next(self):
        site = self.page_site("counter", COUNTER_PAGE)
        app = self.package(site=site, quitTip="false")
        self.addCleanup(app.stop)
        for count in (1, 2, 3):
            app.start()
            win = app.main_window()
            self.wait_title(win, f"count {count}")
            self.desk.close(win)
            self.assertEqual(app.wait_exit(), 0)

    def test_a_second_copy_leaves_the_saved_data_to_the_next_start(self):
        site = self.page_site("counter", COUNTER_PAGE)
        first = self.package(site=site, quitTip="false", singleInstance="false")
        second = App(self.desk, first.folder)
        for app in (first, second):
            self.addCleanup(app.stop)
        first.start()
        port = first.wait_line_prefix("Using random available port: ")
        first_win = first.main_window()
        self.wait_title(first_win, "count 1")
        second.start()
        self.assertNotEqual(second.wait_line_prefix("Using random available port: "), port)
        second_win = second.main_window()
        self.wait_title(second_win, "count 1")
        self.assertIn("another copy of this application is running", second.stderr())
        for app, win in ((second, second_win), (first, first_win)):
            self.desk.close(win)
            self.assertEqual(app.wait_exit(), 0)
            app.stop()
        first.start()
        self.assertEqual(first.wait_line_prefix("Using random available port: "), port)
        self.wait_title(first.main_window(), "count 2")

    def test_mail_links_and_blank_links_go_to_the_opener_on_a_click(self):
        log = stand_in_opener(self.desk)
        site = self.page_site("links", LINK_PAGE)
        app = self.start(site=site)
        win = app.main_window()
        self.wait_title(win, "Home Page")
        port = app.wait_line_prefix("Using random").split(": ")[1]
        self.click_in(win, 100, 300)
        wait_for(lambda: log.exists() and log.read_text().split() == ["mailto:a@b.c"], 15,
                 what="the opener")
        # The page stays: its own timer reports its address.
        self.wait_title(win, f"still http://127.0.0.1:{port}/index.html")
        app.stop()

        # A blank-target link of the local server's page opens outside on the user's click.
        log.unlink()
        linked = make_site(self.desk.tmp / "linked",
                           link="target='_blank' href='https://example.invalid/doc?a=1'")
        app = self.start(site=linked, newWindowInBrowser="true", noNewWindow="true")
        win = app.main_window()
        self.wait_color(win, HOME_RGB)
        self.click_in(win, 200, 200)
        wait_for(lambda: log.exists() and log.read_text().strip(), 15, what="the opener")
        self.assertEqual(log.read_text().split(), ["https://example.invalid/doc?a=1"])
        self.assertEqual(len(self.desk.windows_of(app.proc.pid)), 1)

    def test_a_start_page_that_cannot_load_shows_why_and_retries(self):
        port = free_port()
        address = f"http://127.0.0.1:{port}/index.html"
        app = self.start(createServer="false", targetUrl=address)
        win = app.main_window()
        wait_for(lambda: self.win(win)["title"].startswith(f"Cannot open {address} ("),
                 self.WAIT, what=f"the error page (title {self.win(win)['title']!r})")
        self.assertIn(address, app.stderr())
        remote = make_site(self.desk.tmp / "remote")
        with SiteServer(remote, port=port):
            # Retry sits below the heading, the address and the reason.
            self.click_in(win, 110, 243, rgb=None)
            self.wait_title(win, "Home Page")

    def test_a_download_is_saved_and_notified(self):
        service = self.desk.start_notifications()
        site = self.page_site("downloads", page("Home Page", HOME_RGB, DOWNLOAD_PAGE))
        (site / "report.csv").write_text("new,report\n")
        downloads = self.desk.tmp / "home" / "Downloads"
        downloads.mkdir()
        (downloads / "report.csv").write_text("the user's own\n")
        app = self.start(site=site)
        win = app.main_window()
        self.wait_title(win, "Home Page")
        self.click_in(win, 200, 100)
        call = service.next_call(self.WAIT)
        self.assertEqual((call["summary"], call["body"]),
                         ("Download finished", str(downloads / "report (1).csv")))
        self.assertEqual((downloads / "report (1).csv").read_text(), "new,report\n")
        self.assertEqual((downloads / "report.csv").read_text(), "the user's own\n")

    def test_a_page_notifies_and_another_permission_is_asked(self):
        service = self.desk.start_notifications()
        site = self.page_site("notify", NOTIFY_PAGE)
        app = self.start(site=site)
        win = app.main_window()
        self.wait_title(win, "granted granted shown")
        call = service.next_call(self.WAIT)
        self.assertEqual((call["summary"], call["body"]), ("Reminder", "Stand up"))
        service.send(f"click {call['id']}")
        self.wait_title(win, "clicked")
        app.stop()

        geo = self.page_site("geo", GEO_PAGE)
        app = self.start(site=geo)
        win = app.main_window()
        question = self.wait_dialog(app, "TIP")
        self.desk.key("Tab", "Return")  # Deny
        self.wait_gone(question, "the question answered")
        self.wait_title(win, "geo error 1")


if __name__ == "__main__":
    main()
