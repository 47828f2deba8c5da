#!/usr/bin/env python3
"""Everyday page behaviour: alert, confirm and prompt, links the webview cannot show, and a
start page that cannot load."""

import time

from harness import DesktopTest, free_port, main, SiteServer, stand_in_opener, wait_for

HOME_RGB = (0x12, 0xC4, 0x56)

# Reports through the title, which the page sets with the host's set_title command.
SAY = "const say = (t) => window.__QUILLBOX__.invoke('set_title', {title: t});"


def page(title, body="", rgb=HOME_RGB):
    color = "#%02x%02x%02x" % rgb
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>{title}</title>"
            f"<style>html,body{{margin:0;height:100%;background:{color}}}</style></head>"
            f"<body>{body}</body></html>")


DIALOG_PAGE = page("Dialogs", f"""<script>{SAY}
addEventListener('load', () => setTimeout(() => {{
  say('alerting');
  alert('Saved');
  const answers = [];
  const next = (value) => {{ answers.push(value); say(answers.join(' ')); }};
  say('after alert');
  next('confirm:' + confirm('Delete?'));
  next('confirm:' + confirm('Delete?'));
  next('confirm:' + confirm('Delete?'));
  next('prompt:' + JSON.stringify(prompt('Name?', 'anon')));
  next('prompt:' + JSON.stringify(prompt('Name?', 'anon')));
}}, 200));
</script>""")

LINK_PAGE = page("Home Page", f"""<script>{SAY}
document.addEventListener('click', () =>
  setTimeout(() => say('still ' + location.href), 1500));
</script>
<a href="mailto:a@b.c" style="position:fixed;left:0;top:0;width:50%;height:100%">&nbsp;</a>
<a href="tel:+1" style="position:fixed;right:0;top:0;width:50%;height:100%">&nbsp;</a>""")

# A link that would have the mail program attach a file of the user's, beside a plain one.
ATTACH_LINK_PAGE = page("Home Page", """
<a href="mailto:x@y.example?attach=/etc/passwd" style="position:fixed;left:0;top:0;width:50%;height:100%">&nbsp;</a>
<a href="mailto:x@y.example?subject=hi" style="position:fixed;right:0;top:0;width:50%;height:100%">&nbsp;</a>""")


class PageTest(DesktopTest):
    defaults = dict(DesktopTest.defaults, exeTitle="", createServer="true", portNum="",
                    targetUrl="index.html")

    def site(self, name, **pages):
        folder = self.desk.tmp / name
        folder.mkdir(parents=True, exist_ok=True)
        for file, text in pages.items():
            (folder / file.replace("_", ".")).write_text(text)
        return folder

    def wait_title(self, win, title, timeout=20):
        return wait_for(lambda: self.desk.title(win) == title, timeout,
                        what=f"title {title!r} (now {self.desk.title(win)!r})")

    def dialogs(self, app, title):
        return [w for w in self.desk.windows_of(app.proc.pid) if self.desk.title(w) == title]

    def wait_dialog(self, app, title):
        """The one dialog titled `title`, once it has the focus."""
        found = wait_for(lambda: len(d := self.dialogs(app, title)) == 1 and d, 15,
                         what=f"a dialog titled {title!r}")
        wait_for(lambda: self.desk.active_window() in found, 10, what="the dialog focused")
        return found[0]

    def answer(self, app, win, keys, title="TIP"):
        dialog = self.wait_dialog(app, title)
        self.assertIn(hex(win), self.desk.prop(dialog, "WM_TRANSIENT_FOR"))
        self.desk.x("xdotool", "key", "--delay", "100", *keys)
        # The next question may already be open under the same title: this one must be gone.
        wait_for(lambda: dialog not in self.desk.windows_of(app.proc.pid), 10,
                 what=f"the dialog closed by {keys}")


class ScriptDialogs(PageTest):
    def test_alert_confirm_and_prompt_block_and_answer(self):
        for english, title in (("true", "TIP"), ("false", "提示")):
            with self.subTest(useEnglish=english):
                site = self.site(f"dialogs-{english}", index_html=DIALOG_PAGE)
                app = self.start(site=site, useEnglish=english)
                win = app.main_window()
                # The alert holds the page's script until it is answered.
                self.wait_title(win, "alerting")
                self.wait_dialog(app, title)
                time.sleep(1)
                self.assertEqual(self.desk.title(win), "alerting")
                self.answer(app, win, ["Return"], title)
                self.wait_title(win, "after alert")
                self.answer(app, win, ["Return"], title)            # OK, the default
                self.answer(app, win, ["Tab", "Return"], title)     # Cancel
                self.answer(app, win, ["Escape"], title)
                self.answer(app, win, ["ctrl+a", "A", "d", "a", "Return"], title)
                self.answer(app, win, ["Escape"], title)
                self.wait_title(win, 'confirm:true confirm:false confirm:false prompt:"Ada" '
                                     'prompt:null')
                app.stop()

    def test_a_huge_alert_shows_at_once_cut(self):
        # A 16 MiB message once held the window for minutes before its dialog came.
        site = self.site("huge-alert", index_html=page("Huge", """<script>
addEventListener('load', () => setTimeout(() => {
  alert('é'.repeat(16 * 1024 * 1024));
  document.title = 'answered';
}, 200));</script>"""))
        app = self.start(site=site)
        win = app.main_window()
        # Cut, it shows in under a second; whole, it took some 50 s on the test machine. The
        # margin is for a loaded machine carrying the 32 MB message.
        wait_for(lambda: self.dialogs(app, "TIP"), 25, what="the alert's dialog")
        self.answer(app, win, ["Return"])
        self.wait_title(win, "answered")


class Links(PageTest):
    def test_mail_and_phone_links_go_to_the_opener_and_the_page_stays(self):
        log = stand_in_opener(self.desk)
        app = self.start(site=self.site("links", index_html=LINK_PAGE))
        win = app.main_window()
        self.wait_title(win, "Home Page")
        address = f"http://127.0.0.1:{app.wait_line_prefix('Using random').split(': ')[1]}/"
        for x, expected in ((100, ["mailto:a@b.c"]), (700, ["mailto:a@b.c", "tel:+1"])):
            self.desk.x("xdotool", "mousemove", "--window", str(win), str(x), "300", "click", "1")
            wait_for(lambda: log.exists() and len(log.read_text().split()) == len(expected), 10,
                     what="the opener")
            self.assertEqual(log.read_text().split(), expected)
            # The page is still there: its own timer reports its address.
            self.wait_title(win, f"still {address}index.html")
        self.assertEqual(len(self.desk.windows_of(app.proc.pid)), 1)

    def test_a_mail_link_that_attaches_files_never_reaches_the_opener(self):
        log = stand_in_opener(self.desk)
        app = self.start(site=self.site("attach", index_html=ATTACH_LINK_PAGE))
        win = app.main_window()
        self.wait_title(win, "Home Page")
        self.desk.x("xdotool", "mousemove", "--window", str(win), "100", "300", "click", "1")
        wait_for(lambda: "not opening mailto:x@y.example?attach=/etc/passwd" in app.stderr(), 10,
                 what="the refusal on standard error")
        # The plain link after it is the first and only address the opener gets.
        self.desk.x("xdotool", "mousemove", "--window", str(win), "700", "300", "click", "1")
        wait_for(lambda: log.exists() and log.read_text().split(), 10, what="the opener")
        time.sleep(1)
        self.assertEqual(log.read_text().split(), ["mailto:x@y.example?subject=hi"])


class FailedStartPage(PageTest):
    def test_unreachable_remote_start_page_shows_why_and_retries(self):
        # A start page with a fragment too: Retry must load the page, not only move to its anchor.
        for path in ("index.html", "index.html#/home"):
            with self.subTest(path=path):
                port = free_port()
                address = f"http://127.0.0.1:{port}/{path}"
                app = self.start(createServer="false", targetUrl=address)
                win = app.main_window()
                wait_for(lambda: self.desk.title(win).startswith(f"Cannot open {address} ("), 20,
                         what=f"the error page's title (now {self.desk.title(win)!r})")
                wait_for(lambda: address in app.stderr(), 10, what="a line on standard error")
                site = self.site("remote", index_html=page("Real Page"))
                with SiteServer(site, port=port):
                    # Retry sits below the heading, the address and the reason.
                    self.desk.x("xdotool", "mousemove", "--window", str(win), "110", "243",
                                "click", "1")
                    self.wait_title(win, "Real Page")
                app.stop()

    def wait_error_page(self, app, address, reason):
        """The window shows the error page for `address` with `reason`, and standard error has
        said so in one line."""
        win = app.main_window()
        title = f"Cannot open {address} ({reason})"
        wait_for(lambda: self.desk.title(win) == title, 20,
                 what=f"the error page's title {title!r} (now {self.desk.title(win)!r})")
        wait_for(lambda: f"cannot load {address}" in app.stderr(), 10,
                 what="a line on standard error")
        time.sleep(1)
        said = [line for line in app.stderr().splitlines() if address in line]
        self.assertEqual(said, [f"quillbox: window main: cannot load {address}: {reason}"])
        return win

    def test_a_start_page_the_engine_would_save_shows_why(self):
        # Answered as something to save, the start page used to be downloaded quietly and the
        # window left blank.
        downloads = self.desk.tmp / "home" / "Downloads"
        site = self.site("saved", index_html=page("Real Page"), data_bin="\x00\x01binary")
        with self.subTest("a type no page is made of, from the application's server"):
            app = self.start(site=site, targetUrl="data.bin")
            port = app.wait_line_prefix("Using random").split(": ")[1]
            self.wait_error_page(app, f"http://127.0.0.1:{port}/data.bin",
                                 "the answer is of a type no page is made of "
                                 "(application/octet-stream)")
            app.stop()
        with self.subTest("an attachment, from a remote site"):
            with SiteServer(site, headers={"/index.html": {
                    "Content-Disposition": 'attachment; filename="index.html"'}}) as server:
                address = f"{server.url}/index.html"
                app = self.start(createServer="false", targetUrl=address)
                self.wait_error_page(app, address, "the answer is an attachment to save "
                                                   "(text/html), not a page")
                app.stop()
        self.assertEqual(sorted(downloads.glob("*")) if downloads.exists() else [], [])

    def test_a_start_page_the_engine_refuses_shows_why(self):
        # Each once left the window blank: the engine drops a load on a port browsers never
        # connect to without a word, a page's script cannot go to an address with a space in
        # its host, and a scheme no page is shown of was refused as a link would be.
        for address, reason in (
                ("http://127.0.0.1:6000/", "port 6000 is one browsers never connect to"),
                ("http://exa mple.com/", None),
                ("httpx://127.0.0.1/", "addresses of scheme `httpx` are not shown as pages")):
            with self.subTest(address):
                app = self.start(createServer="false", targetUrl=address)
                if reason:
                    self.wait_error_page(app, address, reason)
                else:  # the engine's own words
                    win = app.main_window()
                    wait_for(lambda: self.desk.title(win).startswith(f"Cannot open {address} ("),
                             20, what=f"the error page (now {self.desk.title(win)!r})")
                    time.sleep(1)
                    said = [l for l in app.stderr().splitlines() if address in l]
                    self.assertEqual(len(said), 1, said)
                    self.assertTrue(said[0].startswith(
                        f"quillbox: window main: cannot load {address}: "), said)
                app.stop()

    def test_missing_local_start_page_names_404(self):
        for english, heading in (("true", "Cannot open"), ("false", "无法打开")):
            with self.subTest(useEnglish=english):
                app = self.start(site=self.site("empty", index_html=page("Home")),
                                 targetUrl="missing.html", useEnglish=english)
                win = app.main_window()
                wait_for(lambda: self.desk.title(win).startswith(heading)
                         and self.desk.title(win).endswith("/missing.html (HTTP 404 Not Found)"),
                         20, what=f"the error page's title (now {self.desk.title(win)!r})")
                self.assertIn("HTTP 404", app.stderr())
                app.stop()


if __name__ == "__main__":
    main()
