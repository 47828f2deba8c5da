#!/usr/bin/env python3
"""The packaged site in its window: start pages, titles, window style, links, page bridge."""

import time
from pathlib import Path

from harness import (App, DesktopTest, free_port, main, SiteServer, stand_in_opener, trusted_tls,
                     wait_for)

HOME_RGB = (0x12, 0xC4, 0x56)
OTHER_RGB = (0xC4, 0x12, 0x56)


def page(title, rgb, body=""):
    color = "#%02x%02x%02x" % rgb
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>{title}</title>"
            f"<style>html,body{{margin:0;height:100%;background:{color}}}"
            f"a.cover{{display:block;position:fixed;inset:0}}</style></head>"
            f"<body>{body}</body></html>")


def make_site(folder, link=None, script=""):
    folder.mkdir(parents=True, exist_ok=True)
    body = f"<a class='cover' {link}>&nbsp;</a>" if link else ""
    (folder / "index.html").write_text(page("Home Page", HOME_RGB, body + script))
    (folder / "other.html").write_text(page("Other Page", OTHER_RGB))
    return folder


class WindowTest(DesktopTest):
    defaults = dict(DesktopTest.defaults, exeTitle="", createServer="true", portNum="",
                    targetUrl="index.html")

    def setUp(self):
        super().setUp()
        self.site = make_site(self.desk.tmp / "site")

    def start(self, site=None, **config):
        return super().start(site=site or self.site, **config)

    def wait_title(self, win, title, timeout=20):
        return wait_for(lambda: self.desk.title(win) == title, timeout,
                        what=f"title {title!r} (now {self.desk.title(win)!r})")

    def wait_color(self, win, rgb, timeout=20):
        def shows():
            png = self.desk.screenshot(self.desk.tmp / "shot.png", win)
            geo = self.desk.geometry(win)
            return self.desk.pixel(png, geo["width"] // 2, geo["height"] // 2) == rgb
        return wait_for(shows, timeout, interval=0.3, what=f"page colour {rgb}")


class StartPages(WindowTest):
    def test_local_server_with_a_free_port(self):
        app = self.start()
        line = app.wait_line_prefix("Using random available port: ")
        port = int(line.split(": ")[1])
        self.assertGreater(port, 0)
        win = app.main_window()
        self.wait_title(win, "Home Page")
        self.wait_color(win, HOME_RGB)

    def test_local_server_on_a_configured_port(self):
        port = free_port()
        app = self.start(portNum=f"+{port}")
        app.wait_line(f"Using port number: +{port}")
        win = app.main_window()
        self.wait_title(win, "Home Page")
        out = self.desk.x("curl", "-s", f"http://127.0.0.1:{port}/other.html")
        self.assertIn("Other Page", out)

    def test_local_file(self):
        app = self.start(createServer="false")
        win = app.main_window()
        self.wait_title(win, "Home Page")
        self.wait_color(win, HOME_RGB)
        self.assertNotIn("port", app.stdout())

    def test_remote_address(self):
        remote = make_site(self.desk.tmp / "remote")
        (remote / "other.html").write_text(page("Remote Page", OTHER_RGB))
        with SiteServer(remote) as server:
            app = self.start(targetUrl=f"http://127.0.0.1:{server.port}/other.html")
            win = app.main_window()
            self.wait_title(win, "Remote Page")
            self.wait_color(win, OTHER_RGB)

    def test_fixed_title_is_kept(self):
        app = self.start(exeTitle="Fixed Title")
        win = app.main_window()
        self.wait_color(win, HOME_RGB)
        time.sleep(1)
        self.assertEqual(self.desk.title(win), "Fixed Title")

    def test_no_configuration_file(self):
        app = App.package(self.desk, site=self.site)
        (app.folder / "resources" / "config.json").unlink()
        app.start()
        self.assertNotEqual(app.wait_exit(), 0)
        self.assertEqual(len(app.stderr().strip().splitlines()), 1, app.stderr())
        self.assertEqual(self.desk.windows_of(app.proc.pid), [])


class WindowStyle(WindowTest):
    def test_styles(self):
        cases = [
            # config, expected _NET_WM_STATE atoms, framed
            (dict(noFrameWindow="false"), set(), True),
            (dict(noFrameWindow="true"), set(), False),
            (dict(noFrameWindow="False"), set(), False),
            (dict(noFrameWindow="false", alwaysOnTop="true"), {"_NET_WM_STATE_ABOVE"}, True),
            (dict(noFrameWindow="false", maximizeWindow="true", resizable="true"),
             {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}, True),
            (dict(noFrameWindow="false", fullScreen="true"), {"_NET_WM_STATE_FULLSCREEN"}, True),
        ]
        for config, states, framed in cases:
            with self.subTest(config=config):
                app = self.start(**config)
                win = app.main_window()
                wait_for(lambda: states <= self.desk.wm_state(win), 10,
                         what=f"states {states} (now {self.desk.wm_state(win)})")
                hints = self.desk.prop(win, "_MOTIF_WM_HINTS")
                undecorated = "0x2, 0x0, 0x0" in hints
                self.assertEqual(not undecorated, framed, hints)
                app.stop()

    def test_size_and_fixed_size(self):
        app = self.start(noFrameWindow="false", width=640, height=480, resizable="false")
        win = app.main_window()
        geo = wait_for(lambda: (g := self.desk.geometry(win))["width"] == 640 and g, 10,
                       what="640 wide window")
        self.assertEqual((geo["width"], geo["height"]), (640, 480))
        hints = self.desk.prop(win, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 640 by 480", hints)
        self.assertIn("maximum size: 640 by 480", hints)

    def test_startup_message(self):
        for english, title in (("true", "TIP"), ("false", "提示")):
            with self.subTest(useEnglish=english):
                app = self.start(exeAlert="Welcome aboard", useEnglish=english)
                app.main_window()
                wait_for(lambda: any(self.desk.title(w) == title
                                     for w in self.desk.windows_of(app.proc.pid)), 15,
                         what=f"message box titled {title}")
                app.stop()


class Links(WindowTest):
    def test_blank_link_navigates_the_window_itself(self):
        with SiteServer(make_site(self.desk.tmp / "remote")) as server:
            site = make_site(self.desk.tmp / "linked", link=(
                f"target='_blank' href='http://127.0.0.1:{server.port}/other.html'"))
            app = self.start(site=site, noNewWindow="true", newWindowInBrowser="false")
            win = app.main_window()
            self.wait_color(win, HOME_RGB)
            self.desk.x("xdotool", "mousemove", "--window", str(win), "200", "200", "click", "1")
            self.wait_title(win, "Other Page")
            self.assertEqual(len(self.desk.windows_of(app.proc.pid)), 1)

    def stand_in_opener(self):
        return stand_in_opener(self.desk)

    def test_blank_link_of_a_granted_page_opens_in_the_browser(self):
        log = self.stand_in_opener()
        tls = trusted_tls(self.desk.tmp)
        remote = make_site(self.desk.tmp / "remote",
                           link="target='_blank' href='https://example.invalid/next?a=1&b=2'")
        with SiteServer(remote, tls) as server:
            app = App.package(self.desk, site=self.site, exeTitle="", createServer="false",
                              targetUrl=f"{server.url}/index.html", newWindowInBrowser="true",
                              noNewWindow="true", width=800, height=600).start(wrap=tls["wrap"])
            self.addCleanup(app.stop)
            win = app.main_window()
            self.wait_title(win, "Home Page")
            self.desk.x("xdotool", "mousemove", "--window", str(win), "200", "200", "click", "1")
            wait_for(lambda: log.exists() and log.read_text().strip(), 10, what="the opener")
            self.assertEqual(log.read_text().split(), ["https://example.invalid/next?a=1&b=2"])
            self.assertEqual(self.desk.title(win), "Home Page")
            self.assertEqual(len(self.desk.windows_of(app.proc.pid)), 1)

    def test_blank_link_of_the_local_server_opens_on_a_click_only(self):
        log = self.stand_in_opener()
        # The page tries to open an address by itself as it loads: refused, nothing opens.
        script = """<script>addEventListener('load', () => {
          const q = window.__QUILLBOX__;
          const title = (t) => setTimeout(() => q.invoke('set_title', {title: t}), 500);
          q.invoke('shell.open', {url: 'https://example.invalid/unasked'})
            .then(() => title('opened unasked'), () => title('refused'));
        });</script>"""
        site = make_site(self.desk.tmp / "linked", script=script,
                         link="target='_blank' href='https://example.invalid/doc?a=1'")
        app = self.start(site=site, newWindowInBrowser="true", noNewWindow="true")
        win = app.main_window()
        self.wait_title(win, "refused")
        # The user clicks the link on the application's own local-server page: it opens.
        self.desk.x("xdotool", "mousemove", "--window", str(win), "200", "200", "click", "1")
        wait_for(lambda: log.exists() and log.read_text().strip(), 10, what="the opener")
        self.assertEqual(log.read_text().split(), ["https://example.invalid/doc?a=1"])
        self.assertEqual(self.desk.title(win), "refused")
        self.assertEqual(len(self.desk.windows_of(app.proc.pid)), 1)

    def test_page_window_request_gives_one_window(self):
        site = make_site(self.desk.tmp / "linked", link="target='_blank' href='other.html'")
        app = self.start(site=site, exeTitle="Main", newWindowInBrowser="false",
                         noNewWindow="false")
        win = app.main_window()
        self.wait_color(win, HOME_RGB)
        self.desk.x("xdotool", "mousemove", "--window", str(win), "200", "200", "click", "1")
        wait_for(lambda: len(self.desk.windows_of(app.proc.pid)) == 2, 10, what="a second window")
        time.sleep(1)
        wins = self.desk.windows_of(app.proc.pid)
        self.assertEqual(len(wins), 2, [self.desk.title(w) for w in wins])
        second = next(w for w in wins if w != win)
        self.wait_color(second, OTHER_RGB)
        geo = self.desk.geometry(second)
        self.assertEqual((geo["width"], geo["height"]), (800, 600))

    def test_calls_of_a_page_in_an_opened_window_act_on_that_window(self):
        # The opened page calls at once, while it is still being read, and again once loaded:
        # its message box belongs to its own window, and its title is its own.
        popup = self.desk.tmp / "popup"
        make_site(popup, link="target='_blank' href='other.html'")
        (popup / "other.html").write_text(
            "<!doctype html><title>Opened</title><script>"
            "const q = window.__QUILLBOX__;"
            "q.invoke('dialog.message', {title: 'Opened Box', message: 'from the opened page'});"
            "addEventListener('load', () => setTimeout("
            "() => q.invoke('set_title', {title: 'set by the opened page'}), 300));"
            "</script>")
        app = self.start(site=popup, exeTitle="Main", newWindowInBrowser="false",
                         noNewWindow="false")
        win = app.main_window()
        self.wait_color(win, HOME_RGB)
        self.desk.x("xdotool", "mousemove", "--window", str(win), "200", "200", "click", "1")
        box = wait_for(lambda: self.desk.window_named("Opened Box"), 20, what="the message box")[0]
        opened = next(w for w in self.desk.windows_of(app.proc.pid) if w not in (win, box))
        self.assertIn(hex(opened), self.desk.prop(box, "WM_TRANSIENT_FOR"))
        self.wait_title(opened, "set by the opened page")
        self.assertEqual(self.desk.title(win), "Main")


BRIDGE_SCRIPT = """<script>
addEventListener('load', async () => {
  const q = window.__QUILLBOX__;
  const settle = (p) => Promise.race([p.then(() => 'ok', () => 'refused'),
                                      new Promise((r) => setTimeout(() => r('pending'), 3000))]);
  const [dialog, core] = await Promise.all([
    settle(q.invoke('dialog.message', {title: 'Granted Box', message: 'from the page'})),
    settle(q.invoke('window.close', {}))]);
  q.invoke('set_title', {title: `dialog ${dialog}, core ${core}`});
});
</script>"""


class Bridge(WindowTest):
    """Any page may set the title; extension commands only from the granted origins."""

    def run_page(self, server, wrap=()):
        base = dict(exeTitle="Fixed", createServer="false", width=800, height=600,
                    useEnglish="true", targetUrl=f"{server.url}/index.html")
        app = App.package(self.desk, site=self.site, **base).start(wrap=wrap)
        self.addCleanup(app.stop)
        return app, app.main_window()

    def test_https_page_reaches_the_dialog_extension_only(self):
        tls = trusted_tls(self.desk.tmp)
        with SiteServer(make_site(self.desk.tmp / "remote", script=BRIDGE_SCRIPT), tls) as server:
            app, win = self.run_page(server, wrap=tls["wrap"])
            self.wait_title(win, "dialog pending, core refused")
            wait_for(lambda: any(self.desk.title(w) == "Granted Box"
                                 for w in self.desk.windows_of(app.proc.pid)), 10,
                     what="the page's message box")

    def test_a_page_of_another_site_sets_the_title_but_is_refused_the_extension(self):
        with SiteServer(make_site(self.desk.tmp / "other", script=BRIDGE_SCRIPT)) as other:
            # The start page is the application's own; the page it goes on to is not.
            redirect = f"<script>location.replace('{other.url}/index.html');</script>"
            with SiteServer(make_site(self.desk.tmp / "start", script=redirect)) as start:
                app, win = self.run_page(start)
                self.wait_title(win, "dialog refused, core refused")
                self.assertEqual(len(self.desk.windows_of(app.proc.pid)), 1)


if __name__ == "__main__":
    main()
