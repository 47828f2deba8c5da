#!/usr/bin/env python3
"""quillbox.exe under Wine on an X display, as a user would meet it.

The webview is the test-only stand-in WebView2Loader.dll (webview2/stand_in.cpp): it records
every call to a log and fires the webview's events the test writes to a command file. The real
loader of the SDK, with no WebView2 runtime installed (none exists for Wine), must give the
missing-runtime error. The display comes from QUILLBOX_TEST_DISPLAY (scripts/test-windows.sh
starts Xvfb and a window manager); without one the test is skipped (exit 77).

usage: e2e_test.py WINE PREFIX QUILLBOX_EXE PACK_EXE STAND_IN_DLL REAL_LOADER_DLL SITE [TEST...]
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

WINE, PREFIX, QUILLBOX, PACK, STAND_IN, REAL_LOADER, SITE = sys.argv[1:8]
DISPLAY = os.environ.get("QUILLBOX_TEST_DISPLAY", "")
# Generous: Wine starts slowly on a loaded machine, and nothing here measures speed.
PATIENCE = 90


def wait_for(predicate, what, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.2)


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def x(*args):
    return subprocess.run([str(arg) for arg in args], env=dict(os.environ, DISPLAY=DISPLAY), capture_output=True,
                          text=True, timeout=60).stdout


def window_ids(title):
    return x("xdotool", "search", "--name", f"^{re.escape(title)}$").split()


def geometry(window):
    """(x, y, width, height) of an X window, its place on the root window."""
    info = x("xwininfo", "-id", window)
    value = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
    return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
            value("Height"))


def wine_env():
    return dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEARCH="win64",
                WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=DISPLAY)


class Package:
    """A packaged site in a folder of its own, with a loader DLL beside quillbox.exe."""

    def __init__(self, tmp, config, loader):
        self.dir = Path(tmp) / "package"
        (Path(tmp) / "config.json").write_text(json.dumps(config))
        subprocess.run([WINE, PACK, "build", "--site", windows_path(SITE), "--config",
                        windows_path(Path(tmp) / "config.json"), "--out", windows_path(self.dir),
                        "--runtime", windows_path(QUILLBOX)],
                       env=dict(wine_env(), DISPLAY=""), check=True, capture_output=True,
                       timeout=300)
        shutil.copyfile(loader, self.dir / "WebView2Loader.dll")
        self.exe = self.dir / "quillbox.exe"


class Run:
    """One start of the packaged application, its output and the stand-in's log."""

    def __init__(self, package, tmp, name, env=None):
        self.out = Path(tmp) / f"{name}.out"
        self.err = Path(tmp) / f"{name}.err"
        self.log = Path(tmp) / f"{name}.log"
        self.commands = Path(tmp) / f"{name}.commands"
        self.commands.write_text("")
        env = dict(wine_env(), QUILLBOX_WV2_LOG=windows_path(self.log),
                   QUILLBOX_WV2_COMMANDS=windows_path(self.commands), **(env or {}))
        with self.out.open("wb") as out, self.err.open("wb") as err:
            self.process = subprocess.Popen([WINE, str(package.exe)], stdout=out, stderr=err,
                                            env=env, cwd=package.dir)

    def output(self):
        return self.out.read_text(errors="replace")

    def errors(self):
        return self.err.read_text(errors="replace")

    def log_lines(self):
        return self.log.read_text(errors="replace").splitlines() if self.log.exists() else []

    def logged(self, pattern):
        return [line for line in self.log_lines() if re.search(pattern, line)]

    def command(self, line):
        with self.commands.open("a") as out:
            out.write(line + "\n")

    def wait(self):
        try:
            return self.process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError(f"still running; errors:\n{self.errors()}")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def page_call(call_id, command, args, gesture=False):
    return json.dumps({"quillbox": True, "id": call_id,
                       "call": json.dumps({"cmd": command, "args": args}), "gesture": gesture})


def set_openers(browser, mailer):
    """Points Wine's winebrowser, ShellExecuteW's handler for web and mail addresses, at these
    programs. By itself it tries the desktop's own openers (/usr/bin/open, xdg-open, ...) before
    anything on PATH, and so could start a real browser."""
    for value, program in (("Browsers", browser), ("Mailers", mailer)):
        subprocess.run([WINE, "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", value,
                        "/t", "REG_SZ", "/d", str(program), "/f"],
                       env=dict(wine_env(), DISPLAY=""), check=True, capture_output=True,
                       timeout=120)


def stand_in_opener(tmp):
    """A browser and a mail program that record what they are handed, one address a line, in
    the file returned, made the prefix's openers."""
    log = Path(tmp) / "opened.txt"
    bin_dir = Path(tmp) / "bin"
    bin_dir.mkdir(exist_ok=True)
    for name in ("browser", "mailer"):
        tool = bin_dir / name
        tool.write_text(f'#!/bin/sh\necho "$@" >> "{log}"\n')
        tool.chmod(0o755)
    set_openers(bin_dir / "browser", bin_dir / "mailer")
    return log


def opened(log):
    return log.read_text().split() if log.exists() else []


@unittest.skipUnless(DISPLAY, "no X display (QUILLBOX_TEST_DISPLAY)")
class WindowsRuntime(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quillbox-wine-")
        self.runs = []
        # A name of its own per test: its Run value, its data and state folders.
        self.app_id = "wine" + str(os.getpid()) + self._testMethodName.replace("_", "")
        self.identifier = "marrowgatekit." + self.app_id
        # Whatever a test makes the application open is recorded, never opened for real.
        self.opened_log = stand_in_opener(self.tmp)

    def tearDown(self):
        for run in self.runs:
            run.stop()
        set_openers("/bin/false", "/bin/false")
        subprocess.run([WINE, "reg", "delete", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run",
                        "/v", self.identifier, "/f"], env=wine_env(), capture_output=True, timeout=120)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, package, name, env=None):
        run = Run(package, self.tmp, name, env)
        self.runs.append(run)
        return run

    def config(self, **overrides):
        config = {"name": "Wine Probe", "appId": self.app_id, "targetUrl": "index.html",
                  "createServer": "true", "width": 640, "height": 480, "exeTitle": "Wine Probe"}
        config.update(overrides)
        return config

    def main_window(self, title="Wine Probe"):
        """The window titled `title`, once shown: it has its title before it is sized and
        shown, and a window manager ignores a close asked of a window it does not show."""
        def shown():
            found = (window_ids(title) or [None])[0]
            return found if found and "IsViewable" in x("xwininfo", "-id", found) else None
        return wait_for(shown, f"a window titled {title!r}, shown")

    def test_window_webview_keys_and_page_calls(self):
        package = Package(self.tmp, self.config(disableDevTool="true", showContextMenu="false"),
                          STAND_IN)
        run = self.start(package, "first")
        window = self.main_window()
        port = wait_for(lambda: re.search(r"port: (\d+)", run.output()), "the port line").group(1)
        start_page = f"http://127.0.0.1:{port}/index.html"

        # The window: inner size as configured, in logical pixels at 96 dpi.
        self.assertEqual(geometry(window)[2:], (640, 480))

        # The webview: its data under %LOCALAPPDATA%\<identifier>, the SDK's target version,
        # no browser argument that turns web security off; the bridge before any page; the
        # switches of the configuration; about:blank first, then the start page.
        wait_for(lambda: run.logged(f"navigation 0 allowed {re.escape(start_page)}$"),
                 "the start page")
        environment = run.logged("^environment ")[0]
        self.assertRegex(environment, rf"user-data=C:\\users\\[^\\]+\\AppData\\Local\\{self.identifier} ")
        self.assertRegex(environment, r"target=\d+\.\d+\.\d+\.\d+$")
        self.assertNotIn("disable-web-security", environment)
        lines = run.log_lines()
        first_script = next(i for i, l in enumerate(lines) if l.startswith("add-script 0 "))
        self.assertIn("__QUILLBOX__", lines[first_script])
        self.assertLess(first_script, lines.index("navigate 0 about:blank"))
        self.assertIn("devtools 0 0", lines)
        self.assertIn("context-menu 0 0", lines)
        self.assertLess(lines.index("navigate 0 about:blank"),
                        lines.index(f"navigation 0 allowed {start_page}"))

        # A page call of the shown document is routed and answered; a reply meant for another
        # document than the one shown is not posted to it.
        run.command(f"message 0 {start_page} " + page_call(7, "set_title", {"title": "Hello \u00fc"}))
        self.main_window("Hello \u00fc")
        wait_for(lambda: run.logged(r'^reply 0 \{"id":7,"ok":true'), "the reply to call 7")
        run.command("message 0 https://elsewhere.example/ " + page_call(8, "set_title", {"title": "x"}))
        run.command(f"message 0 {start_page} " + page_call(9, "no.such.command", {}))
        wait_for(lambda: run.logged(r'^reply 0 \{"error":.*"id":9,"ok":false'), "the refusal of call 9")
        self.assertEqual(run.logged(r'"id":8'), [])

        # A window a page asks for with the user's click gets the page; one a script asks for
        # alone gets none.
        run.command("new-window 0 0 https://example.com/script")
        wait_for(lambda: run.logged(r"^new-window 0 https://example.com/script "), "the script's request")
        self.assertEqual(run.logged(r"^new-window 0 https://example.com/script refused$"),
                         run.logged(r"^new-window 0 https://example.com/script "))
        run.command("new-window 0 1 https://example.com/click")
        wait_for(lambda: run.logged(r"^new-window 0 https://example.com/click into 1$"),
                 "the clicked request in a window of its own")

        # F11 makes the focused window cover the screen; Escape brings the configured size back.
        screen = x("xdpyinfo")
        width, height = map(int, re.search(r"dimensions:\s+(\d+)x(\d+)", screen).groups())
        # Real key events to the focused window (Wine drops the synthetic ones of --window).
        x("xdotool", "windowactivate", "--sync", window, "key", "F11")
        wait_for(lambda: geometry(window) == (0, 0, width, height), "full screen")
        self.assertIn("F11 PRESS!", run.output())
        x("xdotool", "windowactivate", "--sync", window, "key", "Escape")
        wait_for(lambda: geometry(window)[2:] == (640, 480), "the configured size again")

    def replies(self, run):
        """The replies posted to webview 0's pages, by call id."""
        found = {}
        for line in run.logged(r"^reply 0 "):
            reply = json.loads(line.split(" ", 2)[2])
            found[reply["id"]] = reply
        return found

    def reply(self, run, call_id):
        return wait_for(lambda: self.replies(run).get(call_id), f"the reply to call {call_id}")

    def test_links_and_page_commands_by_origin(self):
        log = self.opened_log
        package = Package(self.tmp, self.config(newWindowInBrowser="true"), STAND_IN)
        run = self.start(package, "links")
        window = self.main_window()
        port = wait_for(lambda: re.search(r"port: (\d+)", run.output()), "the port line").group(1)
        start_page = f"http://127.0.0.1:{port}/index.html"
        wait_for(lambda: run.logged(f"navigation 0 allowed {re.escape(start_page)}$"),
                 "the start page")
        # With newWindowInBrowser the page gets the script that sends blank-target links to
        # shell.open.
        self.assertTrue(run.logged(r"^add-script 0 .*shell\.open"), run.log_lines())

        # The link table: a mail address the user clicks goes to the desktop's opener and the
        # page stays; one a script follows alone goes nowhere.
        run.command("navigate 0 0 mailto:script@example.com")
        wait_for(lambda: run.logged(r"^navigation 0 cancelled mailto:script@example\.com$"),
                 "the script's mail address refused")
        run.command("navigate 0 1 mailto:user@example.com")
        wait_for(lambda: run.logged(r"^navigation 0 cancelled mailto:user@example\.com$"),
                 "the clicked mail address kept from the page")
        wait_for(lambda: opened(log), "the opener")
        self.assertEqual(opened(log), ["mailto:user@example.com"])

        # A blank-target link of the application's own page, as its script calls it: with the
        # user's click it opens in the browser, without it the page is refused. The user's
        # action is real input in the window, just before the call.
        x("xdotool", "mousemove", "--window", window, "40", "40")
        run.command(f"message 0 {start_page} " +
                    page_call(1, "shell.open", {"url": "https://example.com/doc?a=1&b=2"}, True))
        self.assertEqual(self.reply(run, 1)["ok"], True, self.replies(run))
        wait_for(lambda: len(opened(log)) == 2, "the browser")
        self.assertEqual(opened(log)[1], "https://example.com/doc?a=1&b=2")
        run.command(f"message 0 {start_page} " +
                    page_call(2, "shell.open", {"url": "https://example.com/unasked"}, False))
        self.assertIn("without the user's action", self.reply(run, 2)["error"])
        # The page stayed: its calls are still answered at the start page.
        self.assertEqual(run.logged(r"^navigation 0 allowed ")[-1],
                         f"navigation 0 allowed {start_page}")

        # Another site's page: a command for any page is answered, one for the application's own
        # content refused, whatever gesture the page claims.
        other = "https://elsewhere.example/page"
        run.command(f"navigate 0 1 {other}")
        wait_for(lambda: run.logged(f"^navigation 0 allowed {re.escape(other)}$"), "the other site")
        run.command(f"message 0 {other} " + page_call(3, "set_title", {"title": "Other"}))
        self.assertEqual(self.reply(run, 3)["ok"], True)
        self.main_window("Other")
        run.command(f"message 0 {other} " +
                    page_call(4, "shell.open", {"url": "https://example.com/other"}, True))
        refusal = self.reply(run, 4)
        self.assertEqual((refusal["ok"], refusal["error"]),
                         (False, "command `shell.open` is not allowed from this page"))
        self.assertEqual(len(opened(log)), 2, opened(log))

    def focused_box(self):
        """The application's dialog (title TIP), once it has the keyboard."""
        box = wait_for(lambda: (window_ids("TIP") or [None])[0], "the dialog")
        x("xdotool", "windowactivate", "--sync", box)
        wait_for(lambda: x("xdotool", "getwindowfocus").strip() == box, "the dialog focused")
        return box

    def answer_tip(self, key):
        """Answers the application's question box with a key."""
        self.focused_box()
        x("xdotool", "key", key)
        wait_for(lambda: not window_ids("TIP"), "the question box closed")

    def test_quit_asks_first(self):
        package = Package(self.tmp, self.config(quitTip="true"), STAND_IN)
        run = self.start(package, "quit-tip")
        window = self.main_window()
        # No (Escape): the application runs on with its window.
        x("wmctrl", "-i", "-c", window)
        self.answer_tip("Escape")
        self.assertIsNone(run.process.poll(), "answered no, the application ends")
        self.assertEqual(window_ids("Wine Probe"), [window])
        # Yes (Enter, the default button): it ends with 0.
        x("wmctrl", "-i", "-c", window)
        self.answer_tip("Return")
        self.assertEqual(run.wait(), 0, run.errors())

    def test_script_dialogs_are_the_applications(self):
        package = Package(self.tmp, self.config(), STAND_IN)
        run = self.start(package, "dialogs")
        self.main_window()
        wait_for(lambda: run.logged(r"^navigation 0 allowed http"), "the start page")
        self.assertIn("default-script-dialogs 0 0", run.log_lines())
        # (the page's call, the user's keys, what the page gets)
        cases = (("confirm - Delete it?", ["key", "Escape"], "confirm cancelled"),
                 ("confirm - Delete it?", ["key", "Return"], "confirm accepted"),
                 ("prompt Ada Your name?", ["key", "Return"], "prompt accepted Ada"),
                 ("prompt Ada Your name?", ["type", "Grace"], "prompt accepted Grace"),
                 ("prompt Ada Your name?", ["key", "Escape"], "prompt cancelled"),
                 ("alert - Saved.", ["key", "Return"], "alert accepted"),
                 # The page leaves only with the user's yes.
                 ("beforeunload -", ["key", "Escape"], "beforeunload cancelled"),
                 ("beforeunload -", ["key", "Return"], "beforeunload accepted"))
        for n, (call, keys, answer) in enumerate(cases):
            run.command("script-dialog 0 " + call)
            box = self.focused_box()
            # The application's icon, as its windows have.
            wait_for(lambda: "_NET_WM_ICON(CARDINAL) =" in x("xprop", "-id", box, "_NET_WM_ICON"),
                     f"the icon of the dialog of {call!r}")
            x("xdotool", *keys)
            if keys[0] == "type":
                x("xdotool", "key", "Return")
            wait_for(lambda: len(run.logged(r"^script-dialog 0 ")) == n + 1,
                     f"the answer to {call!r} with {keys}")
            self.assertEqual(run.logged(r"^script-dialog 0 ")[-1], "script-dialog 0 " + answer)
            wait_for(lambda: not window_ids("TIP"), "the dialog closed")

    def test_downloads_go_to_the_downloads_folder(self):
        package = Package(self.tmp, self.config(), STAND_IN)
        run = self.start(package, "downloads")
        self.main_window()
        wait_for(lambda: run.logged(r"^navigation 0 allowed http"), "the start page")
        user = re.search(r"user-data=C:\\users\\([^\\]+)\\", run.logged("^environment ")[0]).group(1)
        folder = Path(PREFIX, "drive_c", "users", user, "Downloads")
        windows_folder = f"C:\\users\\{user}\\Downloads"
        name = f"report-{self.app_id}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"{name}.csv").write_text("kept")
        self.addCleanup(lambda: [f.unlink() for f in folder.glob(f"{name}*")])

        # Whatever folder the suggestion names, the runtime writes in a new private folder of the
        # application; a completed file is then placed in Downloads under a name that replaces
        # nothing, and the private folder goes either way. The end is told in a message.
        cases = ((f"C:\\Windows\\{name}.csv", "completed", f"{name} (1).csv", "downloaded "),
                 (f"..\\..\\{name}.csv", "interrupted", f"{name}.csv", "failed: the network"))
        for n, (suggested, end, told, said) in enumerate(cases):
            run.command(f"download 0 {suggested}")
            wait_for(lambda: len(run.logged(r"^download 0 ")) == n + 1, f"the place of {suggested}")
            written = run.logged(r"^download 0 ")[-1]
            self.assertRegex(written, rf"^download 0 to C:\\users\\{re.escape(user)}\\.+"
                                      rf"\\downloads\\[^\\]+\\{re.escape(name)}\.csv handled$")
            private = Path(PREFIX, "drive_c",
                           *written.removeprefix("download 0 to C:\\").split("\\")[:-1])
            self.assertTrue(private.is_dir(), private)
            run.command(f"download-state 0 {end}")
            self.answer_tip("Return")
            self.assertIn(said, run.output())
            self.assertIn(f"{windows_folder}\\{told}", run.output())
            self.assertFalse(private.exists(), private)
        self.assertEqual((folder / f"{name}.csv").read_text(), "kept")
        self.assertEqual((folder / f"{name} (1).csv").read_text(), "a,b\n1,2\n")
        self.assertFalse((folder / f"{name} (2).csv").exists())
        self.assertFalse(Path(PREFIX, "drive_c", "windows", f"{name}.csv").exists())

    def test_second_start_run_key_window_state_and_clearing(self):
        package = Package(self.tmp, self.config(singleInstance="true", autoStart="true",
                                                savePosition="true", quitClear="true"), STAND_IN)
        first = self.start(package, "first")
        window = self.main_window()

        # Start at login: the user's Run key names the quoted executable.
        query = subprocess.run([WINE, "reg", "query",
                                r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run", "/v",
                                self.identifier], env=wine_env(), capture_output=True,
                               timeout=120).stdout.decode(errors="replace")
        self.assertIn(f'"{windows_path(package.exe)}"', query)

        # A second start hands over and ends with 0, showing no window of its own.
        second = self.start(package, "second")
        self.assertEqual(second.wait(), 0, second.errors())
        self.assertEqual(second.log_lines(), [], "the second start made no webview")
        self.assertEqual(len(window_ids("Wine Probe")), 1)

        # Moved, then closed: the place is kept for the next start.
        x("xdotool", "windowmove", "--sync", window, 120, 140)
        moved = geometry(window)
        # The window manager's close, as the title bar's button gives it.
        x("wmctrl", "-i", "-c", window)
        self.assertEqual(first.wait(), 0, first.errors())
        # Closing with quitClear clears the website data, and the run waits for it.
        self.assertIn("clear-browsing-data 0", first.log_lines())
        self.assertIn("cleared 0", first.log_lines())
        state_files = list(Path(PREFIX, "drive_c", "users").glob(
            f"*/AppData/Roaming/{self.identifier}/.window-state.json"))
        self.assertEqual(len(state_files), 1)
        state = json.loads(state_files[0].read_text())["main"]
        self.assertEqual((state["width"], state["height"]), (640, 480))

        again = self.start(package, "again")
        window = self.main_window()
        wait_for(lambda: geometry(window)[:2] == moved[:2], f"the window back at {moved[:2]}")
        self.assertEqual(geometry(window)[2:], (640, 480))
        shutil.rmtree(state_files[0].parent, ignore_errors=True)

    def shown_windows(self):
        """The viewable top-level X windows."""
        return {window for window in re.findall(r"^\s+(0x[0-9a-f]+) ",
                                                x("xwininfo", "-root", "-children"), re.M)
                if "IsViewable" in x("xwininfo", "-id", window)}

    def tray_menu_choose(self, tray, item, items=2):
        """Opens the tray icon's menu with the right button and clicks its item `item`."""
        before = self.shown_windows()
        left, top, _, _ = geometry(tray)
        # The icon is the first in the tray window.
        x("xdotool", "mousemove", left + 10, top + 10, "click", "3")

        menu = wait_for(lambda: sorted(self.shown_windows() - before), "the tray icon's menu")[0]
        left, top, width, height = geometry(menu)
        # The items share the menu's height; a click in the middle of one chooses it.
        x("xdotool", "mousemove", left + width // 2, top + height * (2 * item + 1) // (2 * items),
          "click", "1")
        wait_for(lambda: "IsViewable" not in x("xwininfo", "-id", menu), "the menu closed")

    @staticmethod
    def webview_visible(run):
        """What the main window's webview was last told of its visibility ("1" or "0")."""
        told = run.logged(r"^visible 0 [01]$")
        return told[-1].split()[-1] if told else None

    def test_close_hides_to_the_tray_and_the_tray_menu(self):
        package = Package(self.tmp, self.config(hideWhenClose="true"), STAND_IN)
        run = self.start(package, "tray")
        window = self.main_window()
        self.assertNotIn("no taskbar shows the tray icon", run.output())
        # With no XEmbed tray on the display, Wine's explorer shows the icons of
        # Shell_NotifyIconW in a window of its own and hands them its real pointer events.
        tray = wait_for(lambda: (window_ids("Wine System Tray") or [None])[0], "Wine's tray")
        # Out of the way of the tray window, so that it stays clickable while the window shows.
        # The webview hears of the move, so that its own popups open at the new place. It is
        # made after the window shows: a move before that is no news to it.
        wait_for(lambda: self.webview_visible(run) == "1", "the webview made and shown")
        x("xdotool", "windowmove", "--sync", window, 400, 400)
        wait_for(lambda: run.logged(r"^parent-moved 0$"), "the webview told of the move")
        self.assertEqual(self.webview_visible(run), "1")

        # Closing hides the window; the application runs on.
        x("wmctrl", "-i", "-c", window)
        wait_for(lambda: "IsUnMapped" in x("xwininfo", "-id", window), "the window hidden")
        self.assertIsNone(run.process.poll(), "a hidden window keeps the application running")
        # Hidden, the page may be throttled: the webview is told it is not visible.
        wait_for(lambda: self.webview_visible(run) == "0", "the webview told it is hidden")

        # Enter on the icon (the shell's NIN_KEYSELECT, as it sends it with NOTIFYICON_VERSION_4:
        # the icon's place in wparam, the event and the icon's id in lparam) brings it back.
        nin_keyselect, tray_message, tray_id = 0x0401, 0x8000 + 2, 1
        posted = subprocess.run([WINE, os.environ["QUILLBOX_POST_MESSAGE"], "quillbox.tray",
                                 str(tray_message), str((20 << 16) | 30),
                                 str((tray_id << 16) | nin_keyselect)],
                                env=wine_env(), capture_output=True, timeout=60)
        self.assertEqual(posted.returncode, 0, posted)
        wait_for(lambda: "IsViewable" in x("xwininfo", "-id", window), "the window shown by the key")
        x("wmctrl", "-i", "-c", window)
        wait_for(lambda: "IsUnMapped" in x("xwininfo", "-id", window), "the window hidden again")

        # The tray's Show brings it back, its Quit ends the application with 0.
        self.tray_menu_choose(tray, 0)
        wait_for(lambda: "IsViewable" in x("xwininfo", "-id", window), "the window shown again")
        wait_for(lambda: self.webview_visible(run) == "1", "the webview told it shows again")
        self.tray_menu_choose(tray, 1)
        self.assertEqual(run.wait(), 0, run.errors())
        self.assertIn("quit menu item was clicked", run.output())

    def test_the_command_line_is_answered_without_a_window(self):
        # Beside no configuration: --version and --help need none, and open no window.
        cases = [(["--version"], 0, r"^quillbox \d+\.\d+\.\d+\r?\n$", r"^$"),
                 (["--help"], 0, r"^Usage: quillbox\.exe \[--version \| --help\]", r"^$"),
                 (["--verbose"], 2, r"^$", r"^quillbox: unknown option --verbose \(see --help\)\r?\n$")]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                done = subprocess.run([WINE, QUILLBOX, *args], env=wine_env(), capture_output=True,
                                      text=True, timeout=PATIENCE, cwd=self.tmp)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertRegex(done.stdout, out)
                self.assertRegex(done.stderr, err)

    def test_missing_runtime_is_a_fatal_error_with_a_box(self):
        package = Package(self.tmp, self.config(name="No Runtime"), REAL_LOADER)
        run = self.start(package, "real-loader")
        # A windowed program has no console: the error is also shown in a box.
        box = wait_for(lambda: (window_ids("No Runtime") or [None])[0], "the error box")
        x("xdotool", "windowactivate", "--sync", box, "key", "Return")
        code = run.wait()
        self.assertNotEqual(code, 0)
        errors = run.errors()
        self.assertIn("Microsoft Edge WebView2 Runtime", errors)
        self.assertIn("https://developer.microsoft.com/microsoft-edge/webview2/", errors)
        self.assertEqual(len([l for l in errors.splitlines() if l.strip()]), 1, errors)


if __name__ == "__main__":
    result = unittest.main(argv=sys.argv[:1] + sys.argv[8:], exit=False).result
    if result.skipped and not result.failures and not result.errors and result.testsRun == len(result.skipped):
        sys.exit(77)
    sys.exit(0 if result.wasSuccessful() else 1)
