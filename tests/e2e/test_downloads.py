#!/usr/bin/env python3
"""Downloads land in the user's Downloads folder under a name that replaces nothing, and the
user is told; what the window cannot show is downloaded rather than dropped."""

import time

from harness import main, wait_for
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
