#!/usr/bin/env python3
"""The standard keys of every window: reload, zoom (kept across windows and starts), back and
forward (keys and the pointer's buttons), developer tools where allowed, Ctrl+W for a window a
page opened; a page that handles a key itself keeps it. And the windows a page opens: the size
it asks for, its title, the application's icon."""

import re
import time
from pathlib import Path

from harness import DesktopTest, WaylandDesktop, main, wait_for

# Every page reports through its title (which every window follows): its file, how often it was loaded in this tab, its
# width in CSS pixels (the window's 800 pixels divided by the zoom) and how many keys it kept.
REPORTER = """
const loads = Number(sessionStorage.getItem('loads:' + location.pathname) || 0) + 1;
sessionStorage.setItem('loads:' + location.pathname, loads);
let kept = 0, said = '';
if (document.documentElement.dataset.keep !== undefined) {
  addEventListener('keydown', (e) => {
    if (e.key === 'F5' || (e.ctrlKey && e.key === 'r')) { e.preventDefault(); kept++; }
  });
}
let opened = 0;
addEventListener('click', () => {
  opened++;
  const size = opened === 1 ? 'width=400,height=300' : 'width=500,height=350';
  window.open('index.html', 'w' + opened, size);
});
setInterval(() => {
  const text = `${location.pathname.split('/').pop()} loads=${loads} width=${innerWidth} height=${innerHeight} kept=${kept}`;
  if (text === said) return;
  said = document.title = text;
}, 100);
"""


def page(name, attrs="", extra=""):
    return (f"<!doctype html><html {attrs}><head><meta charset='utf-8'><title>{name}</title>"
            "<style>html,body{margin:0;height:100%;background:#234}</style></head>"
            f"<body><script src='reporter.js'></script><script>{extra}</script></body></html>")


PAGES = {
    "reporter.js": REPORTER,
    "index.html": page("index"),
    "keep.html": page("keep", "data-keep"),
    # Goes on to index.html once, so that there is a page to go back to.
    "hist.html": page("hist", extra="if (!sessionStorage.getItem('went')) {"
                      " sessionStorage.setItem('went', 1);"
                      " setTimeout(() => location.href = 'index.html', 300); }"),
}

REPORT = re.compile(r"(\S+) loads=(\d+) width=(\d+) height=(\d+) kept=(\d+)")


class SiteTest(DesktopTest):
    defaults = dict(DesktopTest.defaults, exeTitle="", createServer="true", portNum="",
                    targetUrl="index.html", resizable="true")

    def setUp(self):
        super().setUp()
        self.site = self.desk.tmp / "site"
        self.site.mkdir()
        for name, text in PAGES.items():
            (self.site / name).write_text(text)

    def launch(self, **config):
        app = self.start(site=self.site, **config)
        win = app.main_window()
        self.focus(win)
        return app, win

    def focus(self, win):
        self.desk.x("wmctrl", "-i", "-a", hex(win))
        wait_for(lambda: self.desk.active_window() == win, 10, what=f"window {win:#x} focused")

    def report(self, win):
        found = REPORT.fullmatch(self.title(win) or "")
        if not found:
            return None
        return dict(page=found[1], loads=int(found[2]), width=int(found[3]),
                    height=int(found[4]), kept=int(found[5]))

    def wait_report(self, win, what, **expected):
        def check():
            now = self.report(win)
            return now if now and all(test(now[k]) if callable(test) else now[k] == test
                                      for k, test in expected.items()) else None
        return wait_for(check, 20, what=f"{what}; now {self.title(win)!r}")

    def title(self, win):
        return self.desk.title(win)

    def press(self, *keys):
        self.desk.x("xdotool", "key", "--clearmodifiers", *keys)

    def zoomed(self, level):
        """The page's width at `level`, give or take the rounding of the engine."""
        return lambda width: abs(width - 800 / level) <= 1.5


class ShortcutsTest(SiteTest):
    def test_reload_and_a_page_that_keeps_the_key(self):
        app, win = self.launch()
        self.wait_report(win, "first load", page="index.html", loads=1)
        self.press("F5")
        self.wait_report(win, "F5 reloads", loads=2)
        self.press("ctrl+r")
        self.wait_report(win, "Ctrl+R reloads", loads=3)
        app.stop()

        app, win = self.launch(targetUrl="keep.html")
        self.wait_report(win, "first load", page="keep.html", loads=1)
        self.press("F5")
        self.wait_report(win, "the page kept F5", kept=1, loads=1)
        self.press("ctrl+r")
        self.wait_report(win, "the page kept Ctrl+R", kept=2, loads=1)

    def test_zoom_is_kept_across_windows_and_starts(self):
        app, win = self.launch()
        self.wait_report(win, "first load", width=800)
        steps = [("ctrl+plus", 1.1), ("ctrl+minus", 1.0), ("ctrl+minus", 0.9), ("ctrl+0", 1.0),
                 ("ctrl+equal", 1.1), ("ctrl+KP_Add", 1.25), ("ctrl+KP_Subtract", 1.1)]
        for key, level in steps:
            with self.subTest(key=key):
                self.press(key)
                self.wait_report(win, f"{key}: zoom {level}", width=self.zoomed(level))
        for _ in range(15):
            self.press("ctrl+plus")
        self.wait_report(win, "zoom stops at 300%", width=self.zoomed(3.0))
        self.press("ctrl+0", "ctrl+plus")
        self.wait_report(win, "zoom 110%", width=self.zoomed(1.1))

        # A window the page opens starts at the same zoom.
        self.desk.x("xdotool", "mousemove", "--window", str(win), "100", "100", "click", "1")
        other = wait_for(lambda: [w for w in self.desk.windows_of(app.proc.pid)
                                  if w != win and self.report(w)], 20, what="the page's window")[0]
        self.wait_report(other, "the new window's zoom", width=lambda w: abs(w - 400 / 1.1) <= 1.5)

        stored = list(Path(self.desk.env["XDG_DATA_HOME"]).glob("*/zoom-level"))
        self.assertEqual(len(stored), 1, stored)
        self.assertEqual(stored[0].read_text().strip(), "1.1")
        app.stop()

        # The next start opens at the stored zoom; private mode neither reads nor writes it.
        app = self.start(site=self.site)
        win = app.main_window()
        self.wait_report(win, "restart keeps the zoom", width=self.zoomed(1.1))
        app.stop()
        app, win = self.launch(privateMode="true")
        self.wait_report(win, "private mode starts at 100%", width=800)
        self.press("ctrl+plus", "ctrl+plus")
        self.wait_report(win, "private zoom", width=self.zoomed(1.25))
        self.assertEqual(stored[0].read_text().strip(), "1.1")

    def test_back_and_forward(self):
        app, win = self.launch(targetUrl="hist.html")
        self.wait_report(win, "went on", page="index.html")
        self.press("alt+Left")
        self.wait_report(win, "Alt+Left goes back", page="hist.html")
        self.press("alt+Right")
        self.wait_report(win, "Alt+Right goes forward", page="index.html")
        self.desk.x("xdotool", "mousemove", "--window", str(win), "200", "200", "click", "8")
        self.wait_report(win, "button 8 goes back", page="hist.html")
        self.desk.x("xdotool", "click", "9")
        self.wait_report(win, "button 9 goes forward", page="index.html")

    def test_the_start_page_is_the_first_in_the_history(self):
        # Nothing comes before the start page, whether the site is served or read from its
        # folder: Back on it leaves it showing, and Forward then goes on from it.
        for server in ("true", "false"):
            with self.subTest(createServer=server):
                app, win = self.launch(targetUrl="hist.html", createServer=server)
                self.wait_report(win, "went on", page="index.html")
                self.press("alt+Left")
                self.wait_report(win, "back to the start page", page="hist.html")
                self.press("alt+Left")
                time.sleep(1.5)
                self.assertEqual((self.report(win) or {}).get("page"), "hist.html",
                                 f"Back on the start page; the title is {self.title(win)!r}")
                self.press("alt+Right")
                self.wait_report(win, "forward from the start page", page="index.html")
                app.stop()

    def test_ctrl_w_closes_a_window_a_page_opened_only(self):
        app, win = self.launch()
        self.wait_report(win, "first load", loads=1)
        self.desk.x("xdotool", "mousemove", "--window", str(win), "100", "100", "click", "1")
        other = wait_for(lambda: [w for w in self.desk.windows_of(app.proc.pid)
                                  if w != win and self.report(w)], 20, what="the page's window")[0]
        self.focus(other)
        self.press("ctrl+w")
        wait_for(lambda: other not in self.desk.windows_of(app.proc.pid), 10,
                 what="the page's window closed")
        self.focus(win)
        self.press("ctrl+w", "F5")  # F5 marks that Ctrl+W has been handled
        self.wait_report(win, "the main window stays", loads=2)
        app.assert_running()

    def test_developer_tools_only_where_allowed(self):
        # WebKit docks the developer tools in the window, beneath the page.
        for disabled in ("false", "true"):
            with self.subTest(disableDevTool=disabled):
                app, win = self.launch(disableDevTool=disabled)
                self.wait_report(win, "first load", loads=1, height=600)
                if disabled == "false":
                    self.press("F12")
                    self.wait_report(win, "the developer tools", height=lambda h: h < 500)
                else:
                    self.press("F12", "ctrl+shift+i", "F5")
                    self.wait_report(win, "the keys went by", loads=2)
                    self.assertEqual(self.report(win)["height"], 600)
                    self.assertEqual(len(self.desk.windows_of(app.proc.pid)), 1)
                app.stop()


class WindowOpenTest(SiteTest):
    def opened(self, app, known):
        return wait_for(lambda: [w for w in self.desk.windows_of(app.proc.pid)
                                 if w not in known and self.report(w)], 20,
                        what="the page's new window")[0]

    def test_the_size_a_page_asks_for(self):
        app, win = self.launch()
        self.wait_report(win, "first load", loads=1)
        # The first request gets the application's second window, the next a plain popup.
        known = {win}
        for size in ((400, 300), (500, 350)):
            with self.subTest(size=size):
                self.desk.x("xdotool", "mousemove", "--window", str(win), "100", "100",
                            "click", "1")
                other = self.opened(app, known)
                known.add(other)
                wait_for(lambda: (self.desk.geometry(other)["width"],
                                  self.desk.geometry(other)["height"]) == size, 10,
                         what=f"size {size}, now {self.desk.geometry(other)}")
                # Its title is its own page's report, and it carries the application's icon.
                self.wait_report(other, "its own page's title", width=size[0], height=size[1])
                icon = self.desk.prop(other, "_NET_WM_ICON")
                self.assertIn("_NET_WM_ICON(CARDINAL)", icon)
                self.assertEqual(icon, self.desk.prop(win, "_NET_WM_ICON"))
                self.focus(win)
        self.assertEqual(self.report(win)["width"], 800)


class WaylandShortcutsTest(SiteTest):
    """The same keys on Wayland, where the compositor delivers them."""

    desktop = WaylandDesktop

    def launch(self, **config):
        app = self.start(site=self.site, **config)
        win = app.main_window()
        self.desk.focus(win)
        wait_for(lambda: self.desk.focused() == win, 10, what="the window focused")
        return app, win

    def title(self, win):
        return (self.desk.window(win) or {}).get("title")

    MASKS = {"Shift_L": 1, "Control_L": 4, "Alt_L": 8}

    def chord(self, *names):
        """Holds the modifiers (the compositor takes a virtual keyboard's modifiers only from
        what it says), types the last key, lets go."""
        *held, key = names
        mask = 0
        for name in held:
            self.desk.send_input(f"down {name}")
            mask |= self.MASKS[name]
            self.desk.send_input(f"modifiers {mask}")
        self.desk.key(key)
        for name in reversed(held):
            self.desk.send_input(f"up {name}")
        self.desk.send_input("modifiers 0")

    def test_reload_and_a_page_that_keeps_the_key(self):
        app, win = self.launch()
        self.wait_report(win, "first load", page="index.html", loads=1)
        self.desk.key("F5")
        self.wait_report(win, "F5 reloads", loads=2)
        self.chord("Control_L", "r")
        self.wait_report(win, "Ctrl+R reloads", loads=3)
        self.chord("Control_L", "equal")
        self.wait_report(win, "Ctrl+= zooms", width=self.zoomed(1.1))
        app.stop()

        app, win = self.launch(targetUrl="keep.html")
        self.wait_report(win, "first load", page="keep.html", loads=1)
        self.desk.key("F5")
        self.wait_report(win, "the page kept F5", kept=1, loads=1)

    def test_back_and_forward(self):
        app, win = self.launch(targetUrl="hist.html")
        self.wait_report(win, "went on", page="index.html")
        self.chord("Alt_L", "Left")
        self.wait_report(win, "Alt+Left goes back", page="hist.html")
        self.chord("Alt_L", "Right")
        self.wait_report(win, "Alt+Right goes forward", page="index.html")
        w = self.desk.window(win)
        self.desk.send_input(f"move {w['x'] + 200} {w['y'] + 200}")
        self.desk.send_input("press 8")
        self.desk.send_input("release 8")
        self.wait_report(win, "the back button goes back", page="hist.html")

    def test_ctrl_w_closes_a_window_a_page_opened_only(self):
        app, win = self.launch()
        self.wait_report(win, "first load", loads=1)
        w = self.desk.window(win)
        self.desk.click(w["x"] + 100, w["y"] + 100)
        other = wait_for(lambda: [x["id"] for x in self.desk.windows_of(app.proc.pid)
                                  if x["id"] != win and self.report(x["id"])], 20,
                         what="the page's window")[0]
        self.desk.focus(other)
        wait_for(lambda: self.desk.focused() == other, 10, what="the page's window focused")
        self.chord("Control_L", "w")
        wait_for(lambda: self.desk.window(other) is None, 10, what="the page's window closed")
        self.desk.focus(win)
        wait_for(lambda: self.desk.focused() == win, 10, what="the main window focused")
        self.chord("Control_L", "w")
        self.desk.key("F5")
        self.wait_report(win, "the main window stays", loads=2)
        app.assert_running()


if __name__ == "__main__":
    main()
