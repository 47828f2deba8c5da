"""The conformance driver of the Windows backend: quillbox.exe under Wine on an X display.

    suite.py windows WINE PREFIX QUILLBOX_EXE STAND_IN_DLL DIALOG_TEXTS_EXE

The display comes from QUILLBOX_TEST_DISPLAY (scripts/test-windows.sh starts Xvfb, openbox and
one wine server for the run); without one the suite is skipped (exit 77). Packages are made by
the native packaging tool named by QUILLBOX_HOST_PACK.

Wine has no WebView2 runtime: the webview is the stand-in WebView2Loader.dll
(tests/windows/webview2/stand_in.cpp), which shows no page. What a page does is one of its
commands (a web message from a document, a navigation, a window request, a title, a script
dialog, a download, an iframe, a permission request), as WebView2 would report it to the
application; what the application makes the webview do (navigate, reload, go back, zoom, open
the inspector, reply to a page, answer a permission) is read from its call log. The windows,
their state and the dialogs are read from the X display (xwininfo, xprop) and, for the texts
inside a dialog, which X never sees, from Wine's desktop (dialog_texts.exe); keys, clicks and
window-manager actions are real X input (xdotool, wmctrl); the desktop's opener is Wine's
winebrowser, pointed at a program that records what it is handed.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
from pathlib import Path

from suite import Unsupported

# What the stand-in writes as a finished download's content (DownloadOperation::end).
DOWNLOADED = b"a,b\n1,2\n"
# The address of another site's frame in the application's page.
FOREIGN_FRAME = "https://elsewhere.example/frame.html"
# Tray menu items, in the menu's order from the top.
TRAY_ITEMS = ("show", "quit")
START_PATIENCE = 60


class Setup:
    """What every row shares: the prefix, the display, the tools, the recording opener."""

    def __init__(self, args):
        if len(args) != 5:
            sys.exit("driver_windows: WINE PREFIX QUILLBOX_EXE STAND_IN_DLL DIALOG_TEXTS_EXE")
        self.wine, self.prefix, self.quillbox, self.stand_in, self.dialog_texts = args
        self.display = os.environ.get("QUILLBOX_TEST_DISPLAY", "")
        if not self.display:
            print("no X display (QUILLBOX_TEST_DISPLAY): skipped")
            sys.exit(77)
        self.pack = os.environ.get("QUILLBOX_HOST_PACK", "")
        if not (self.pack and os.access(self.pack, os.X_OK)):
            sys.exit(f"no native quillbox-pack at QUILLBOX_HOST_PACK={self.pack!r}")
        self.tmp = Path(tempfile.mkdtemp(prefix="quillbox-conformance-"))
        self.opened = self.tmp / "opened.txt"
        tools = self.tmp / "bin"
        tools.mkdir()
        for name in ("browser", "mailer"):
            tool = tools / name
            tool.write_text(f'#!/bin/sh\nfor a in "$@"; do echo "$a" >> "{self.opened}"; done\n')
            tool.chmod(0o755)
        self.set_openers(tools / "browser", tools / "mailer")
        users = [p for p in Path(self.prefix, "drive_c", "users").iterdir()
                 if p.name not in ("Public", "Default")]
        self.user = users[0].name
        self.downloads = Path(self.prefix, "drive_c", "users", self.user, "Downloads")
        self.downloads.mkdir(parents=True, exist_ok=True)

    def env(self, **more):
        return dict(os.environ, **{"WINEPREFIX": self.prefix, "WINEDEBUG": "-all",
                                   "WINEARCH": "win64", "WINEDLLOVERRIDES": "mscoree,mshtml=",
                                   "DISPLAY": self.display, **more})

    def set_openers(self, browser, mailer):
        """Wine's winebrowser, which ShellExecuteW hands web and mail addresses, runs these."""
        for value, program in (("Browsers", browser), ("Mailers", mailer)):
            subprocess.run([self.wine, "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v",
                            value, "/t", "REG_SZ", "/d", str(program), "/f"],
                           env=self.env(DISPLAY=""), check=True, capture_output=True, timeout=120)

    def x(self, *args):
        return subprocess.run([str(a) for a in args], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=30).stdout

    def close(self):
        self.set_openers("/bin/false", "/bin/false")
        shutil.rmtree(self.tmp, ignore_errors=True)


def setup(args):
    return Setup(args)


def teardown(state):
    state.close()


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def wait_for(predicate, what, timeout):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


class Run:
    """One start of the packaged application: its process, output and the stand-in's files."""

    def __init__(self, setup, package, folder, name):
        self.log = folder / f"{name}.log"
        self.commands = folder / f"{name}.commands"
        self.out = folder / f"{name}.out"
        self.err = folder / f"{name}.err"
        self.commands.write_text("")
        env = setup.env(QUILLBOX_WV2_LOG=windows_path(self.log),
                        QUILLBOX_WV2_COMMANDS=windows_path(self.commands))
        with self.out.open("wb") as out, self.err.open("wb") as err:
            self.process = subprocess.Popen([setup.wine, str(package / "quillbox.exe")],
                                            stdout=out, stderr=err, env=env, cwd=package)

    def lines(self):
        return self.log.read_text(errors="replace").splitlines() if self.log.exists() else []

    def command(self, line):
        with self.commands.open("a") as out:
            out.write(line + "\n")

    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.running():
            self.process.kill()
        self.process.wait()


class Driver:
    name = "windows"
    patience = 15

    def __init__(self, setup):
        self.s = setup
        self.runs = []
        self.run = None
        self.second = None
        self.known = []          # the application's windows of this run, as they first showed
        self.calls = {}          # `as` -> where its reply comes: ("top", id) or ("frame", n, id)
        self.asked = {}          # `as` -> the number of the permission request in this run
        self.next_call = 0
        self.frame = None        # the number of the foreign frame, once the page has one
        self.key_mark = 0        # the log's length when the last key was pressed
        self.titles = {}         # address -> the <title> of the document served there

    # ---- the run ----

    def start(self, config, site):
        self.config = config
        self.identifier = None
        self.folder = self.s.tmp / config["appId"]
        self.folder.mkdir()
        (self.folder / "config.json").write_text(json.dumps(config))
        self.package = self.folder / "package"
        made = subprocess.run([self.s.pack, "build", "--target", "windows", "--site", str(site),
                               "--config", str(self.folder / "config.json"), "--out",
                               str(self.package), "--runtime", self.s.quillbox],
                              capture_output=True, text=True, timeout=120)
        if made.returncode != 0:
            raise AssertionError(f"quillbox-pack failed: {made.stderr}")
        self.identifier = re.search(r"identifier (\S+?),", made.stdout).group(1)
        shutil.copyfile(self.s.stand_in, self.package / "WebView2Loader.dll")
        self.s.opened.unlink(missing_ok=True)
        self.downloads_before = set(os.listdir(self.s.downloads))
        try:
            self.launch()
        except BaseException:
            self.stop()  # the suite cleans up only after a start that succeeded
            raise

    def launch(self):
        self.run = Run(self.s, self.package, self.folder, f"run{len(self.runs)}")
        self.runs.append(self.run)
        self.known = []
        # Ready: the start page asked of the webview and the main window made and shown.
        wait_for(lambda: self.logged(r"^navigation 0 allowed http") or not self.run.running(),
                 "the start page", START_PATIENCE)
        if not self.run.running():
            raise AssertionError(f"the application ended at start\n{self.describe()}")
        self.loaded(0, self.source(0)[0])
        wait_for(lambda: self.app_windows(), "the main window shown", START_PATIENCE)

    def stop(self):
        for run in self.runs + ([self.second] if self.second else []):
            run.stop()
        for name in set(os.listdir(self.s.downloads)) - self.downloads_before:
            (self.s.downloads / name).unlink(missing_ok=True)
        if self.identifier:
            for data in Path(self.s.prefix, "drive_c", "users").glob(
                    f"*/AppData/*/{self.identifier}"):
                shutil.rmtree(data, ignore_errors=True)
        if self.identifier and self.config.get("autoStart") == "true":
            subprocess.run([self.s.wine, "reg", "delete",
                            r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run", "/v",
                            self.identifier, "/f"], env=self.s.env(DISPLAY=""),
                           capture_output=True, timeout=120)
        shutil.rmtree(self.folder, ignore_errors=True)

    def describe(self):
        if not self.run:
            return ""
        out = self.run.out.read_text(errors="replace")[-1500:]
        err = self.run.err.read_text(errors="replace")[-1500:]
        log = "\n".join(line[:200] for line in self.run.lines()[-25:])
        return f"--- output:\n{out}\n--- errors:\n{err}\n--- the webview's log:\n{log}"

    # ---- the stand-in's log ----

    def logged(self, pattern, since=0):
        return [line for line in self.run.lines()[since:] if re.search(pattern, line)]

    def act(self, command, answer):
        """Writes a command for the webview and waits for the line that says it was done."""
        mark = len(self.run.lines())
        self.run.command(command)
        return wait_for(lambda: self.logged(answer, mark), f"the webview to do {command!r}",
                        self.patience)[-1]

    def webview(self, label):
        """The number of the webview of a window: the main window's is the first made; a
        window a page opened has the one its request was given, in the order of the requests
        (see window())."""
        if label == "main":
            return 0
        given = [int(line.split()[-1])
                 for line in self.logged(r"^new-window \d+ \S+ into \d+$")]
        try:
            return given[self.opened_index(label)]
        except IndexError:
            return None

    @staticmethod
    def opened_index(label):
        """Which of the windows pages opened, in order, a label names: "popup" the last;
        "popup-N" the N-th plain popup, a window a page opened while the application's second
        window was open (the first window a page opens is that second window)."""
        if label == "popup":
            return -1
        found = re.fullmatch(r"popup-(\d+)", label)
        if not found:
            raise Unsupported(f"the window labelled {label!r}: no other label is seen on X")
        return int(found.group(1))

    def source(self, view):
        """The address the webview's top document shows: its last navigation let through."""
        shown = [i for i, line in enumerate(self.run.lines())
                 if line.startswith(f"navigation {view} allowed ")]
        if not shown:
            return None, -1
        return self.run.lines()[shown[-1]].split(" ", 3)[3], shown[-1]

    def loaded(self, view, url):
        """The document at `url` has loaded in the webview: WebView2 then reports its title
        (DocumentTitleChanged); the stand-in loads no document, so the title is the one the
        site serves there."""
        title = self.served_title(url)
        if title:
            self.act(f"title {view} {title}", rf"^title {view} {re.escape(title)}$")

    def served_title(self, url):
        """The <title> of the application's own page at `url` (its local server's); None for
        any other address, which is never fetched."""
        if urllib.parse.urlsplit(url).hostname != "127.0.0.1":
            return None
        if url not in self.titles:
            with urllib.request.urlopen(url, timeout=10) as answer:
                found = re.search(r"<title>(.*?)</title>", answer.read().decode(), re.S)
            self.titles[url] = found.group(1).strip() if found else ""
        return self.titles[url]

    # ---- the X display ----

    def app_windows(self):
        """The application's windows (not its dialogs), in the order they first showed."""
        found = self.s.x("xdotool", "search", "--class", r"^quillbox\.exe$").split()
        for window in found:
            if window in self.known:
                continue
            props = self.s.x("xprop", "-id", window, "_NET_WM_PID", "WM_TRANSIENT_FOR",
                             "_NET_WM_WINDOW_TYPE")
            pid = re.search(r"_NET_WM_PID\(CARDINAL\) = (\d+)", props)
            if not pid or int(pid.group(1)) != self.run.process.pid:
                continue
            if "WM_TRANSIENT_FOR(WINDOW)" in props or "_NET_WM_WINDOW_TYPE_NORMAL" not in props:
                continue
            if "IsViewable" in self.s.x("xwininfo", "-id", window):
                self.known.append(window)
        return [w for w in self.known if w in found]

    def window(self, label):
        """The X window of a label while it exists: "main", or one a page opened (see
        opened_index)."""
        windows = self.app_windows()
        if label == "main":
            return self.known[0] if self.known and self.known[0] in windows else None
        try:
            found = self.known[1:][self.opened_index(label)]
        except IndexError:
            return None
        return found if found in windows else None

    def the_window(self, label):
        found = self.window(label)
        if not found:
            raise AssertionError(f"no {label} window")
        return found

    def geometry(self, window):
        """(x, y, width, height, shown) of a window: shown unless hidden (withdrawn); a
        minimised window is shown, as an icon."""
        info = self.s.x("xwininfo", "-id", window)
        value = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
        state = self.s.x("xprop", "-id", window, "WM_STATE")
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
                value("Height"), bool(re.search(r"window state: (Normal|Iconic)", state)))

    def dialog_windows(self):
        """The application's dialogs shown: its windows that are transient or of type dialog."""
        shown = []
        for window in self.s.x("xdotool", "search", "--onlyvisible", "--class",
                               r"^quillbox\.exe$").split():
            props = self.s.x("xprop", "-id", window, "_NET_WM_PID", "WM_TRANSIENT_FOR",
                             "_NET_WM_WINDOW_TYPE")
            pid = re.search(r"_NET_WM_PID\(CARDINAL\) = (\d+)", props)
            if not pid or int(pid.group(1)) != self.run.process.pid:
                continue
            if "WM_TRANSIENT_FOR(WINDOW)" in props or "_NET_WM_WINDOW_TYPE_DIALOG" in props:
                shown.append(window)
        return shown

    # ---- actions ----

    def do_key(self, step):
        window = self.the_window(step.get("window", "main"))
        self.key_mark = len(self.run.lines())
        keys = step["keys"]
        # Real input to the focused window: Wine drops the synthetic events of --window.
        if keys in ("Button8", "Button9"):
            x, y, width, height, _ = self.geometry(window)
            self.s.x("xdotool", "windowactivate", "--sync", window, "mousemove", x + width // 2,
                     y + height // 2, "click", keys[-1])
        else:
            self.s.x("xdotool", "windowactivate", "--sync", window, "key", keys)

    def do_navigate(self, step):
        here, _ = self.source(0)
        url = urllib.parse.urljoin(here or "", step["url"])
        user = 1 if step.get("gesture", True) else 0
        if " allowed " in self.act(f"navigate 0 {user} {url}",
                                   rf"^navigation 0 \w+ {re.escape(url)}$"):
            self.loaded(0, url)

    def do_open(self, step):
        here, _ = self.source(0)
        url = urllib.parse.urljoin(here or "", step["url"])
        gesture = step.get("gesture", True)
        if step.get("link") and self.logged(r"^add-script 0 .*bridge\.invoke\('shell\.open'") \
                and re.match(r"(https?:|mailto:|tel:)", url):
            # The application's link script takes the click on a blank-target link before the
            # engine does and hands the address to shell.open, with the click as its gesture.
            self.next_call += 1
            self.run.command(f"message 0 {here} " + json.dumps(
                {"quillbox": True, "id": self.next_call, "gesture": bool(gesture),
                 "call": json.dumps({"cmd": "shell.open", "args": {"url": url}})}))
            return
        features = step.get("features", "").replace(" ", "")
        answer = self.act(f"new-window 0 {1 if gesture else 0} {url} {features}".rstrip(),
                          rf"^new-window 0 {re.escape(url)} ")
        if " into " in answer:
            view = int(answer.split()[-1])
            if " allowed " in wait_for(
                    lambda: self.logged(rf"^navigation {view} \w+ {re.escape(url)}$"),
                    "the new window's page", self.patience)[-1]:
                self.loaded(view, url)

    def do_title(self, step):
        self.act(f"title 0 {step['title']}", rf"^title 0 {re.escape(step['title'])}$")

    def do_call(self, step):
        self.next_call += 1
        call_id = self.next_call
        message = json.dumps({"quillbox": True, "id": call_id,
                              "call": json.dumps({"cmd": step["command"], "args": step["args"]}),
                              "gesture": bool(step.get("gesture", False))})
        if step.get("from", "own") == "foreign":
            if self.frame is None:
                line = self.act(f"frame 0 {FOREIGN_FRAME}", r"^frame-navigation 0 \d+ ")
                if " allowed " not in line:
                    raise AssertionError(f"the page's frame was refused: {line}")
                self.frame = int(line.split()[2])
            self.calls[step["as"]] = ("frame", self.frame, call_id)
            self.run.command(f"frame-message 0 {self.frame} {message}")
        else:
            here, _ = self.source(0)
            self.calls[step["as"]] = ("top", call_id)
            self.run.command(f"message 0 {here} {message}")

    def do_alert(self, step):
        self.run.command(f"script-dialog 0 alert - {step['message']}")

    def do_answer(self, step):
        box = wait_for(lambda: self.dialog_windows(), "a dialog to answer", self.patience)[0]
        self.s.x("xdotool", "windowactivate", "--sync", box)
        wait_for(lambda: self.s.x("xdotool", "getwindowfocus").strip() == box,
                 "the dialog focused", self.patience)
        self.s.x("xdotool", "key", "Return" if step["ok"] else "Escape")
        wait_for(lambda: box not in self.dialog_windows(), "the dialog closed", self.patience)

    def do_permission(self, step):
        self.asked[step["as"]] = len(self.logged(r"^permission 0 "))
        self.run.command(f"permission 0 {step['kind']}")

    def do_notify(self, step):
        raise Unsupported("the stand-in raises no notification of a page")

    def do_download(self, step):
        # WebView2's DownloadStarting tells no gesture: the page's click is not part of it.
        suggested = f"C:\\users\\{self.s.user}\\Downloads\\{step['name']}"
        self.act(f"download 0 {suggested}", r"^download 0 ")
        self.run.command("download-state 0 completed")

    def do_close(self, step):
        self.s.x("wmctrl", "-i", "-c", self.the_window(step.get("window", "main")))

    def do_minimize(self, step):
        self.s.x("xdotool", "windowminimize", "--sync", self.the_window("main"))

    def do_maximize(self, step):
        self.s.x("wmctrl", "-i", "-r", self.the_window("main"), "-b",
                 "add,maximized_vert,maximized_horz")

    def do_place(self, step):
        window = self.the_window("main")
        if "size" in step:
            self.s.x("xdotool", "windowsize", "--sync", window, *step["size"])
        if "position" in step:
            # The frame's corner (north-west gravity: Wine asks for static gravity, the client's).
            x, y = step["position"]
            self.s.x("wmctrl", "-i", "-r", window, "-e", f"1,{x},{y},-1,-1")

    def frame_extents(self, window):
        found = re.search(r"= (\d+), (\d+), (\d+), (\d+)",
                          self.s.x("xprop", "-id", window, "_NET_FRAME_EXTENTS"))
        return tuple(int(n) for n in found.groups()) if found else (0, 0, 0, 0)

    def press_and_drag(self, start, by):
        x, y = start
        self.s.x("xdotool", "mousemove", x, y, "mousedown", "1")
        for n in range(1, 11):
            self.s.x("xdotool", "mousemove", x + by[0] * n // 10, y + by[1] * n // 10)
        self.s.x("xdotool", "mouseup", "1")

    def do_drag(self, step):
        window = self.the_window("main")
        x, y, width, height, _ = self.geometry(window)
        self.s.x("xdotool", "windowactivate", "--sync", window)
        # A press in the page's drag region (the site's pages have it along their top), then
        # the pointer held and moved: the application's drag-region script asks for the move
        # once the pointer has gone a few pixels, and the window then follows the pointer.
        start = (x + width // 2, y + 20)
        self.s.x("xdotool", "mousemove", *start, "mousedown", "1")
        self.s.x("xdotool", "mousemove", start[0] + 5, start[1] + 5)
        if self.logged(r"^add-script 0 .*bridge\.invoke\('window\.start_dragging'\)"):
            here, _ = self.source(0)
            self.next_call += 1
            self.run.command(f"message 0 {here} " + json.dumps(
                {"quillbox": True, "id": self.next_call, "gesture": True,
                 "call": json.dumps({"cmd": "window.start_dragging", "args": None})}))
            # The stand-in reads its commands every 50 ms, and the move it starts answers only
            # when it ends: the pointer moves on once the call has surely been read.
            time.sleep(0.5)
        by = step["by"]
        for n in range(1, 11):
            self.s.x("xdotool", "mousemove", start[0] + 5 + by[0] * n // 10,
                     start[1] + 5 + by[1] * n // 10)
        self.s.x("xdotool", "mouseup", "1")

    def do_drag_edge(self, step):
        if step["edge"] != "right":
            raise Unsupported(f"an edge other than the right one: {step['edge']}")
        window = self.the_window("main")
        x, y, width, height, _ = self.geometry(window)
        self.s.x("xdotool", "windowactivate", "--sync", window)
        # The window's own right edge, just inside it.
        self.press_and_drag((x + width - 2, y + height // 2), (step["by"], 0))

    def do_tray(self, step):
        tray = wait_for(
            lambda: self.s.x("xdotool", "search", "--name", "^Wine System Tray$").split(),
            "Wine's tray window", self.patience)[0]
        # Above the application's windows, which may cover it.
        self.s.x("xdotool", "windowraise", tray)
        before = self.shown_windows()
        left, top, _, _, _ = self.geometry(tray)
        # The icon is the first in the tray window; its menu opens with the right button.
        self.s.x("xdotool", "mousemove", left + 10, top + 10, "click", "3")
        menu = wait_for(lambda: sorted(self.shown_windows() - before), "the tray icon's menu",
                        self.patience)[0]
        left, top, width, height, _ = self.geometry(menu)
        item = TRAY_ITEMS.index(step["item"])
        # The items share the menu's height; a click in the middle of one chooses it.
        self.s.x("xdotool", "mousemove", left + width // 2,
                 top + height * (2 * item + 1) // (2 * len(TRAY_ITEMS)), "click", "1")

    def shown_windows(self):
        tree = self.s.x("xwininfo", "-root", "-children")
        return {w for w in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M)
                if "IsViewable" in self.s.x("xwininfo", "-id", w)}

    def do_second_start(self, step):
        self.second = Run(self.s, self.package, self.folder, "second")

    def do_restart(self, step):
        self.s.x("wmctrl", "-i", "-c", self.the_window("main"))
        deadline = time.monotonic() + self.patience
        while self.run.running() and time.monotonic() < deadline:
            boxes = self.dialog_windows()
            if boxes:  # the question before quitting: yes
                self.s.x("xdotool", "windowactivate", "--sync", boxes[0], "key", "Return")
            time.sleep(0.3)
        if self.run.running():
            raise AssertionError("the application did not end when its window was closed")
        self.frame = None
        self.launch()

    # ---- observations ----

    def see_window(self, step):
        label = step.get("window", "main")
        # A window hidden (in the tray) keeps its X window, unmapped: seen as not visible.
        window = self.window(label)
        if window is None:
            return None
        x, y, width, height, viewable = self.geometry(window)
        props = self.s.x("xprop", "-id", window, "_NET_WM_STATE", "_NET_WM_ALLOWED_ACTIONS")
        state = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", props)
        state = state.group(1) if state else ""
        left, _, top, _ = self.frame_extents(window)
        seen = {
            "visible": viewable,
            "fullscreen": "_NET_WM_STATE_FULLSCREEN" in state,
            "maximized": "_NET_WM_STATE_MAXIMIZED_VERT" in state
                         and "_NET_WM_STATE_MAXIMIZED_HORZ" in state,
            "minimized": "_NET_WM_STATE_HIDDEN" in state,
            "decorated": self.frame_extents(window) != (0, 0, 0, 0),
            "resizable": "_NET_WM_ACTION_RESIZE" in props,
            "title": self.s.x("xdotool", "getwindowname", window).rstrip("\n"),
            "size": [width, height],
            "position": [x - left, y - top],
        }
        view = self.webview(label)
        zooms = self.logged(rf"^zoom {view} ") if view is not None else []
        seen["zoom"] = float(zooms[-1].split()[2]) if zooms else None
        return seen

    def see_windows(self, step):
        return {"count": sum(1 for w in self.app_windows() if self.geometry(w)[4])}

    def see_page(self, step):
        view = self.webview(step.get("window", "main"))
        if view is None:
            return None
        url, at = self.source(view)
        if url is None:
            return None
        titles = [line for line in self.run.lines()[at:] if line.startswith(f"title {view} ")]
        title = titles[-1].split(" ", 2)[2] if titles else self.served_title(url)
        return {"title": title, "url": url}

    def see_effect(self, step):
        effects = {"reload": r"^reload 0$", "devtools": r"^devtools-window 0$",
                   "back": r"^go-back 0$", "forward": r"^go-forward 0$"}
        return {"is": [name for name, pattern in effects.items()
                       if self.logged(pattern, self.key_mark)]}

    def see_opened(self, step):
        urls = self.s.opened.read_text().splitlines() if self.s.opened.exists() else []
        return {"urls": urls}

    def see_reply(self, step):
        where = self.calls[step["as"]]
        if where[0] == "top":
            lines = self.logged(r"^reply 0 ")
        else:
            lines = self.logged(rf"^frame-reply 0 {where[1]} ")
        for line in lines:
            reply = json.loads(line.split(" ", 3 if where[0] == "frame" else 2)[-1])
            if reply.get("id") == where[-1]:
                return {"ok": reply.get("ok")}
        return None

    def see_dialog(self, step):
        shown = self.dialog_windows()
        texts = []
        if shown:
            done = subprocess.run([self.s.wine, self.s.dialog_texts], env=self.s.env(),
                                  capture_output=True, timeout=60)
            texts = [line for line in done.stdout.decode(errors="replace").splitlines() if line]
        return {"shown": bool(shown), "text": texts}

    def see_running(self, step):
        return {"is": self.run.running()}

    def see_second_start(self, step):
        return {"exited": self.second is not None and not self.second.running()}

    def see_permission(self, step):
        """What the page was told: allowed or denied; nothing while the request waits, or when
        the application left it to the runtime's own prompt ("default")."""
        answers = self.logged(r"^permission 0 ")
        number = self.asked[step["as"]]
        if number >= len(answers):
            return None
        state = answers[number].split()[-1]
        return {"granted": {"allow": True, "deny": False}.get(state)}

    def see_notification(self, step):
        raise Unsupported("no desktop notification of Windows is seen under Wine")

    def see_downloaded(self, step):
        path = self.s.downloads / step["name"]
        return {"exists": path.is_file() and path.read_bytes() == DOWNLOADED}
