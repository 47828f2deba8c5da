#!/usr/bin/env python3
"""The local content server as the window uses it: a site's data outlives the process."""

import time
from pathlib import Path

from harness import App, DesktopTest, main, wait_for

# Counts the starts in the page's local storage, which belongs to the page's origin
# http://127.0.0.1:PORT: a new port would be a new origin with empty storage.
COUNTER_PAGE = """<!doctype html><html><head><meta charset='utf-8'><title>counting</title></head>
<body><script>
const count = Number(localStorage.getItem('count') || '0') + 1;
localStorage.setItem('count', String(count));
document.title = 'count ' + count;
</script></body></html>"""


class RememberedPort(DesktopTest):
    defaults = dict(DesktopTest.defaults, exeTitle="", createServer="true", portNum="",
                    targetUrl="index.html", quitTip="false")

    def counter_site(self):
        site = self.desk.tmp / "counter"
        site.mkdir()
        (site / "index.html").write_text(COUNTER_PAGE)
        return site

    def test_local_storage_is_kept_from_one_start_to_the_next(self):
        site = self.counter_site()
        app = self.package(site=site)
        self.addCleanup(app.stop)
        ports = []
        for count in (1, 2, 3):
            app.start()
            line = app.wait_line_prefix("Using random available port: ")
            ports.append(int(line.split(": ")[1]))
            win = app.main_window()
            wait_for(lambda: self.desk.title(win) == f"count {count}", 20,
                     what=f"title 'count {count}' (now {self.desk.title(win)!r})")
            self.desk.x("wmctrl", "-i", "-c", hex(win))
            self.assertEqual(app.wait_exit(), 0)
            app.stop()
        self.assertEqual(len(set(ports)), 1, ports)

    def test_private_mode_keeps_nothing_on_disk(self):
        """Private mode: the page's storage lives while the process does, and neither the site
        nor the engine (its HSTS store, its salts) writes to the application's folders."""
        site = self.counter_site()
        app = self.package(site=site, privateMode="true", appId="Private Probe")
        self.addCleanup(app.stop)
        folders = [Path(self.desk.env[home]) / "marrowgatekit.PrivateProbe"
                   for home in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME")]
        for _ in range(2):
            app.start()
            win = app.main_window()
            wait_for(lambda: self.desk.title(win) == "count 1", 20,
                     what=f"a fresh count (now {self.desk.title(win)!r})")
            # The engine writes its stores a moment after the page has loaded.
            time.sleep(2)
            self.desk.x("wmctrl", "-i", "-c", hex(win))
            self.assertEqual(app.wait_exit(), 0)
            app.stop()
            written = [str(p) for folder in folders if folder.exists() for p in folder.rglob("*")]
            self.assertEqual(written, [])

    def test_a_second_copy_leaves_the_saved_data_to_the_next_start(self):
        """Without the single-instance guard, a second start while the first runs (a second
        click in a dock) must not move the remembered port: the data is kept at its origin."""
        site = self.counter_site()
        first = self.package(site=site, singleInstance="false")
        second = App(self.desk, first.folder)
        for app in (first, second):
            self.addCleanup(app.stop)
        first.start()
        port = first.wait_line_prefix("Using random available port: ")
        first_window = first.main_window()
        wait_for(lambda: self.desk.title(first_window) == "count 1", 20, what="the first count")

        second.start()
        self.assertNotEqual(second.wait_line_prefix("Using random available port: "), port)
        second_window = second.main_window()
        wait_for(lambda: self.desk.title(second_window) == "count 1", 20,
                 what=f"the second copy's own count (now {self.desk.title(second_window)!r})")
        self.assertIn("another copy of this application is running", second.stderr())

        for app, win in ((second, second_window), (first, first_window)):
            self.desk.x("wmctrl", "-i", "-c", hex(win))
            self.assertEqual(app.wait_exit(), 0)
            app.stop()
        first.start()
        self.assertEqual(first.wait_line_prefix("Using random available port: "), port)
        win = first.main_window()
        wait_for(lambda: self.desk.title(win) == "count 2", 20,
                 what=f"the count kept (now {self.desk.title(win)!r})")


if __name__ == "__main__":
    main()
