#!/usr/bin/env python3
"""Downloads land in the user's Downloads folder under a name that replaces nothing, and the
user is told; what the window cannot show is downloaded rather than dropped."""

import time

from harness import main, SiteServer, wait_for
from test_window import WindowTest, page

BODY = """<style>a{display:block;position:fixed;left:0;right:0;height:50%}</style>
<a id='csv' style='top:0' href='report.csv' download>&nbsp;</a>
<a id='zip' style='top:50%' href='archive.zip'>&nbsp;</a>"""


class Downloads(WindowTest):
    def test_a_download_replaces_nothing_and_a_zip_is_saved(self):
        site = self.desk.tmp / "site-downloads"
        site.mkdir()
        (site / "index.html").write_text(page("Home Page", (10, 120, 200), BODY))
        (site / "report.csv").write_text("new,report\n")
        (site / "archive.zip").write_bytes(b"PK\x05\x06" + bytes(18))
        downloads = self.desk.tmp / "home" / "Downloads"
        downloads.mkdir()
        (downloads / "report.csv").write_text("the user's own\n")

        app = self.start(site=site, exeTitle="Fixed")
        win = app.main_window()
        time.sleep(2)  # the page paints after the window maps
        self.desk.x("xdotool", "mousemove", "--window", str(win), "200", "100", "click", "1")
        wait_for(lambda: (downloads / "report (1).csv").exists() and
                 "downloaded " in app.stdout(), 20, what=f"the csv; out: {app.stdout()[-300:]}")
        self.assertEqual((downloads / "report (1).csv").read_text(), "new,report\n")
        self.assertEqual((downloads / "report.csv").read_text(), "the user's own\n")
        # No notification service runs here: the user is told in a message of the window.
        wait_for(lambda: self.desk.window_named("TIP"), 10, what="the message")

        self.desk.x("xdotool", "mousemove", "--window", str(win), "200", "450", "click", "1")
        wait_for(lambda: (downloads / "archive.zip").exists() and
                 app.stdout().count("downloaded ") == 2, 20, what="the zip")
        self.assertEqual((downloads / "archive.zip").read_bytes(), b"PK\x05\x06" + bytes(18))
        self.assertIn(f"downloaded {downloads / 'archive.zip'}", app.lines())
        self.assertEqual(self.desk.title(win), "Fixed")
        app.assert_running()

    def test_links_planted_in_downloads_are_not_written_through(self):
        site = self.desk.tmp / "site-links"
        site.mkdir()
        (site / "index.html").write_text(page("Home Page", (10, 120, 200), BODY))
        (site / "report.csv").write_text("new,report\n")
        home = self.desk.tmp / "home"
        downloads = home / "Downloads"
        downloads.mkdir()
        victim = self.desk.tmp / "victim.txt"
        victim.write_text("the user's own\n")
        autostart = home / ".config" / "autostart"
        autostart.mkdir(parents=True)
        # A page's accomplice plants links under the names the engine writes, final and temporary.
        planted = {
            "report.csv": autostart / "x.desktop",
            "report.csv.wkdownload": autostart / "y.desktop",
            "report (1).csv.wkdownload": victim,
            "report (2).csv.wkdownload": victim,
        }
        for name, target in planted.items():
            (downloads / name).symlink_to(target)

        app = self.start(site=site, exeTitle="Fixed")
        win = app.main_window()
        time.sleep(2)  # the page paints after the window maps
        self.desk.x("xdotool", "mousemove", "--window", str(win), "200", "100", "click", "1")
        wait_for(lambda: "downloaded " in app.stdout() or "failed" in app.stdout(), 20,
                 what=f"the csv; out: {app.stdout()[-300:]}")
        time.sleep(0.5)  # anything written late through a link shows too
        self.assertEqual(victim.read_text(), "the user's own\n")
        self.assertEqual(list(autostart.iterdir()), [])
        for name, target in planted.items():
            self.assertEqual((downloads / name).readlink(), target, name)
        placed = downloads / "report (1).csv"
        self.assertIn(f"downloaded {placed}", app.lines())
        self.assertFalse(placed.is_symlink())
        self.assertEqual(placed.read_text(), "new,report\n")
        # The private folder the engine wrote in is gone.
        self.assertEqual(list((home / ".cache").glob("*/downloads/*")), [])
        app.assert_running()

    def test_a_flood_of_downloads_opens_one_message(self):
        # A page that saved a hundred files once opened a hundred message windows.
        site = self.desk.tmp / "site-flood"
        site.mkdir()
        for i in range(20):
            (site / f"f{i}.zip").write_bytes(b"PK\x05\x06" + bytes(18))
        # Frames whose answers the webview cannot show: each is downloaded.
        (site / "index.html").write_text(page("Home Page", (10, 120, 200), "".join(
            f"<iframe src='f{i}.zip' width=1 height=1></iframe>" for i in range(20))))
        app = self.start(site=site, exeTitle="Fixed")
        wait_for(lambda: app.stdout().count("downloaded ") == 20, 30,
                 what=f"twenty downloads; out: {app.stdout()[-300:]}")
        time.sleep(2)
        self.assertEqual(len(self.desk.window_named("TIP")), 1)
        app.assert_running()

    def test_a_frame_of_another_site_saves_nothing_without_a_click(self):
        foreign = self.desk.tmp / "foreign"
        foreign.mkdir()
        for i in range(5):
            (foreign / f"payload{i}.zip").write_bytes(b"PK\x05\x06" + bytes(18))
        site = self.desk.tmp / "site-framed"
        site.mkdir()
        (site / "own.zip").write_bytes(b"PK\x05\x06" + bytes(18))
        downloads = self.desk.tmp / "home" / "Downloads"
        with SiteServer(foreign) as server:
            frames = "".join(f"<iframe src='{server.url}/payload{i}.zip' width=1 height=1>"
                             "</iframe>" for i in range(5))
            # The page's own frame of its own site still downloads.
            (site / "index.html").write_text(page("Home Page", (10, 120, 200), frames +
                                                  "<iframe src='own.zip' width=1 height=1>"
                                                  "</iframe>"))
            app = self.start(site=site, exeTitle="Fixed")
            wait_for(lambda: (downloads / "own.zip").exists(), 20,
                     what=f"the own download; out: {app.stdout()[-300:]}")
            wait_for(lambda: app.stderr().count("not downloading") == 5, 20,
                     what=f"five refusals; err: {app.stderr()[-300:]}")
            time.sleep(1)
        self.assertEqual(sorted(p.name for p in downloads.iterdir()), ["own.zip"])
        self.assertIn(f"not downloading {server.url}/payload0.zip: asked for by a frame of "
                      "another site without the user's click", app.stderr())

    def test_a_notification_service_tells_of_the_download(self):
        service = self.desk.start_notifications()
        site = self.desk.tmp / "site-notified"
        site.mkdir()
        (site / "index.html").write_text(page("Home Page", (10, 120, 200), BODY))
        (site / "report.csv").write_text("a,b\n")
        downloads = self.desk.tmp / "home" / "Downloads"

        app = self.start(site=site, exeTitle="Fixed", appId="ledger")
        win = app.main_window()
        time.sleep(2)  # the page paints after the window maps
        self.desk.x("xdotool", "mousemove", "--window", str(win), "200", "100", "click", "1")
        call = service.next_call(20)
        self.assertEqual(call["call"], "Notify")
        self.assertEqual(call["app_name"], "Quillbox Example")  # the configured name
        self.assertEqual(call["summary"], "Download finished")
        self.assertEqual(call["body"], str(downloads / "report.csv"))
        self.assertEqual(call["hints"]["desktop-entry"], "marrowgatekit.ledger")
        # The application's icon travels as pixels, at most 128 on a side.
        width, height, whole = call["hints"]["image-data"]
        self.assertTrue(0 < width <= 128 and 0 < height <= 128 and whole, call["hints"])
        self.assertEqual((downloads / "report.csv").read_text(), "a,b\n")
        # Told once: no message window as well.
        time.sleep(1)
        self.assertEqual(self.desk.window_named("TIP"), [])
        app.assert_running()


if __name__ == "__main__":
    main()
