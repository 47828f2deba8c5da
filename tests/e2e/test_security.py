#!/usr/bin/env python3
"""What a page of another origin can do to the application: read files, read the
application's documents, end the process."""

import signal
import time
from pathlib import Path

from harness import DesktopTest, main, SiteServer, stand_in_opener, trusted_tls, wait_for

# The spy is an https page inside the application's own file page. It tries to read a file of
# the user and tells its parent what it got.
SPY = """<!doctype html><title>Spy</title><script>
function tell(what) { parent.postMessage(what, '*'); }
try {
  const x = new XMLHttpRequest();
  x.open('GET', '{secret}');
  x.onload = () => tell(x.responseText.includes('TOP-SECRET') ? 'read' : 'empty');
  x.onerror = () => tell('blocked');
  x.send();
} catch (e) { tell('blocked'); }
</script>"""

# The application's own start page, opened as a file: it reads a file of its site, then tries
# to look into the spy's document.
FILE_PAGE = """<!doctype html><html><head><meta charset='utf-8'><title>?</title></head><body>
<iframe src='{spy}'></iframe><script>
const seen = {own: '?', dom: '?', spy: '?'};
// Reported through set_title, again for a few seconds: the title following the page's loads
// may set an older, empty title after the answers came.
const say = () => window.__QUILLBOX__.invoke(
    'set_title', {title: `own ${seen.own}, dom ${seen.dom}, spy ${seen.spy}`});
const report = () => { say(); for (let i = 1; i <= 10; ++i) setTimeout(say, 500 * i); };
const x = new XMLHttpRequest();
x.open('GET', 'other.html');
x.onload = () => { seen.own = x.responseText.includes('Other Page') ? 'read' : 'empty'; report(); };
x.onerror = () => { seen.own = 'blocked'; report(); };
x.send();
addEventListener('message', (e) => {
  seen.spy = e.data;
  try {
    seen.dom = document.querySelector('iframe').contentDocument ? 'read' : 'blocked';
  } catch (_) { seen.dom = 'blocked'; }
  report();
});
</script></body></html>"""


class SecurityTest(DesktopTest):
    defaults = dict(DesktopTest.defaults, exeTitle="", createServer="false",
                    targetUrl="index.html")

    def wait_title(self, win, done, timeout=20):
        return wait_for(lambda: done(t := self.desk.title(win) or "") and t, timeout,
                        what=f"a final title (now {self.desk.title(win)[:80]!r})")


class FilePages(SecurityTest):
    def test_a_web_frame_in_a_file_page_reads_no_file_and_no_document(self):
        secret = self.desk.tmp / "secret.txt"
        secret.write_text("TOP-SECRET\n")
        tls = trusted_tls(self.desk.tmp)
        remote = self.desk.tmp / "remote"
        remote.mkdir()
        (remote / "spy.html").write_text(SPY.replace("{secret}", secret.as_uri()))
        with SiteServer(remote, tls) as server:
            site = self.desk.tmp / "site"
            site.mkdir()
            (site / "index.html").write_text(FILE_PAGE.replace("{spy}", f"{server.url}/spy.html"))
            (site / "other.html").write_text("<title>Other Page</title>")
            app = self.package(site=site).start(wrap=tls["wrap"])
            self.addCleanup(app.stop)
            win = app.main_window()
            try:
                title = self.wait_title(win, lambda t: t.startswith("own") and "?" not in t)
            except AssertionError as e:
                raise AssertionError(f"{e}; out: {app.stdout()[-600:]!r}; "
                                     f"err: {app.stderr()[-600:]!r}") from None
            self.assertEqual(title, "own read, dom blocked, spy blocked")


LONG = 16 * 1024 * 1024
# The most characters of é a set_title call may carry: the host reads no call over 1 MiB.
CALLABLE = 500 * 1000

# Each page hands the host a huge title in its own way (with a fixed title the window follows
# no page, yet any frame may still call set_title); é makes the cut land between the two bytes
# of a character if it is cut by bytes.
TITLE_PAGES = {
    "document title": ("", f"<script>document.title = 'é'.repeat({LONG});</script>"),
    "set_title from a data: frame": ("Fixed", (
        "<iframe src=\"data:text/html,<script>window.__QUILLBOX__.invoke('set_title', "
        f"{{title: '\\u00e9'.repeat({CALLABLE})}})</script>\"></iframe>")),
}


class HugeTexts(SecurityTest):
    def test_a_huge_title_is_cut_and_the_application_lives_on(self):
        for name, (fixed_title, body) in TITLE_PAGES.items():
            with self.subTest(name):
                site = self.desk.tmp / name.replace(" ", "-").replace(":", "")
                site.mkdir()
                (site / "index.html").write_text(
                    f"<!doctype html><meta charset='utf-8'><title>Start</title>{body}")
                app = self.package(site=site, exeTitle=fixed_title).start()
                win = app.main_window()
                title = self.wait_title(win, lambda t: t.startswith("éé"), timeout=30)
                # set_title keeps 1024 characters; of a document's own title the engine hands
                # on only its first 1000, which the window then shows.
                expected = 1000 if name == "document title" else 1024
                self.assertEqual(title, "é" * expected)
                time.sleep(1)
                app.assert_running()
                app.stop()

    def test_a_call_over_a_mebibyte_is_refused_unread(self):
        site = self.desk.tmp / "huge-call"
        site.mkdir()
        (site / "index.html").write_text(
            "<!doctype html><meta charset='utf-8'><title>Start</title><script>"
            "const q = window.__QUILLBOX__;"
            f"q.invoke('set_title', {{title: 'é'.repeat({LONG})}}).then("
            "() => q.invoke('set_title', {title: 'taken'}),"
            "(e) => q.invoke('set_title', {title: 'refused: ' + e.message}));</script>")
        app = self.package(site=site, exeTitle="Fixed").start()
        self.addCleanup(app.stop)
        win = app.main_window()
        title = self.wait_title(win, lambda t: t.startswith(("refused", "taken")), timeout=30)
        self.assertEqual(title, "refused: the call is larger than 1048576 bytes")
        self.assertIn("refused unread", app.stderr())
        app.assert_running()


class Popups(SecurityTest):
    def test_a_page_alone_opens_no_window(self):
        site = self.desk.tmp / "flood"
        site.mkdir()
        (site / "index.html").write_text(
            "<!doctype html><title>Flood</title><script>"
            "let opened = 0;"
            "for (let i = 0; i < 20; i++) if (window.open('about:blank#' + i)) opened++;"
            "document.title = 'opened ' + opened;</script>")
        app = self.package(site=site, newWindowInBrowser="false", noNewWindow="false").start()
        self.addCleanup(app.stop)
        win = app.main_window()
        self.wait_title(win, lambda t: t.startswith("opened"))
        time.sleep(2)
        self.assertEqual(self.desk.title(win), "opened 0")
        self.assertEqual(self.desk.windows_of(app.proc.pid), [win])


# On a click in the left half the page tries to spend it four times: two addresses through the
# bridge, two windows (which go to the browser, newWindowInBrowser); in the right half it waits
# 3 s before it asks.
ONE_CLICK_PAGE = """<!doctype html><title>Clicks</title>
<style>html,body{margin:0;height:100%}</style><script>
const q = window.__QUILLBOX__;
const say = (t) => q.invoke('set_title', {title: t});
const open = (name) => q.invoke('shell.open', {url: 'https://example.invalid/' + name});
addEventListener('click', (event) => {
  if (event.clientX < innerWidth / 2) {
    open('a').catch(() => {});
    open('b').catch(() => {});
    window.open('https://example.invalid/c');
    window.open('https://example.invalid/d');
  } else {
    say('waiting');
    setTimeout(() => open('late').then(() => say('late opened'), () => say('late refused')),
               3000);
  }
});
</script>"""


class OneClickOneAction(SecurityTest):
    def test_a_click_opens_one_address_or_window_once(self):
        log = stand_in_opener(self.desk)
        site = self.desk.tmp / "clicks"
        site.mkdir()
        (site / "index.html").write_text(ONE_CLICK_PAGE)
        app = self.package(site=site, newWindowInBrowser="true", noNewWindow="true").start()
        self.addCleanup(app.stop)
        win = app.main_window()
        time.sleep(2)  # the page paints after the window maps
        opened = lambda: log.read_text().split() if log.exists() else []
        asked = {f"https://example.invalid/{name}" for name in "abcd"}
        for clicks in (1, 2):
            # Once one click opened thirty addresses and ten windows.
            self.desk.x("xdotool", "mousemove", "--window", str(win), "100", "100", "click", "1")
            wait_for(lambda: len(opened()) >= clicks, 10, what="the opener")
            time.sleep(2)
            self.assertEqual(len(opened()), clicks, opened())
            self.assertLessEqual(set(opened()), asked)
            self.assertEqual(self.desk.windows_of(app.proc.pid), [win])
        # A click's call 3 s later was still taken.
        self.desk.x("xdotool", "mousemove", "--window", str(win), "600", "100", "click", "1")
        self.wait_title(win, lambda t: t.startswith("late"), timeout=15)
        self.assertEqual(self.desk.title(win), "late refused")
        self.assertEqual(len(opened()), 2, opened())


class EndSignals(SecurityTest):
    """Logout, shut-down and Ctrl+C end the application the normal way: it saves its state."""

    def test_each_end_signal_saves_the_window_state(self):
        state = (Path(self.desk.env["XDG_CONFIG_HOME"]) / "marrowgatekit.QuillboxExample" /
                 ".window-state.json")
        site = self.desk.tmp / "plain"
        site.mkdir()
        (site / "index.html").write_text("<!doctype html><title>Plain</title>")
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(sig.name):
                state.unlink(missing_ok=True)
                app = self.package(site=site, savePosition="true").start()
                app.main_window()
                app.proc.send_signal(sig)
                self.assertEqual(app.wait_exit(), 0)
                self.assertIn('"main"', state.read_text())


if __name__ == "__main__":
    main()
