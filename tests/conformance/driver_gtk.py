"""The GTK backend's driver for the conformance table: the real executable on X11 (Xvfb with
openbox), driven as a user and its page would.

One desktop serves the whole run (display, window manager, session bus, a recording
notification service, a StatusNotifierWatcher for the tray). Each row packages its own
application with the real quillbox-pack and runs it with its own home, XDG folders and runtime
folder, so rows share no state.

The page acts through the probe of the site's pages (site/probe.js): the driver runs a
loopback HTTP server (a foreign origin to the application), writes its address into the
row's copy of the site (probe-driver.json), and the page takes commands from it and reports
back: its loads, title, width, replies and answers. A step with a gesture gets a real one: the
probe arms the action under a layer over the page and the driver clicks the window with
xdotool. What the user sees is read from X (window manager state, hints, geometry), the
stand-in opener's log, the notification service, the accessibility tree (message box texts)
and the row's Downloads folder.
"""

import contextlib
import http.server
import itertools
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import urllib.parse
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

import harness  # noqa: E402
from suite import Unsupported  # noqa: E402

BUILD = harness.BUILD
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
# The page a foreign frame loads: it calls the page command it is given in its address's
# fragment and reports the reply itself.
FOREIGN_FRAME = """<!doctype html><meta charset="utf-8"><title>Foreign</title><script>
const c = JSON.parse(decodeURIComponent(location.hash.slice(1)));
const reply = (fields) => fetch('/reply', {method: 'POST',
    body: JSON.stringify({command: c.id, as: c.as, from: 'foreign', ...fields})});
const bridge = window.__QUILLBOX__;
if (!bridge) reply({ok: null, error: 'no bridge in the frame'});
else bridge.invoke(c.command, c.args).then((value) => reply({ok: true, value}),
                                          (error) => reply({ok: false, error: error.message}));
</script>"""


# ---- the driver's server: commands for the page, the page's reports ----

class Hub:
    """What the pages of the running row reported, and the commands waiting for them."""

    def __init__(self):
        self.cond = threading.Condition()
        self.reset()

    def reset(self):
        with self.cond:
            self.pages = {}        # id -> {kind, title, href, innerWidth, live, seq}
            self.loads = []        # (seq, id, kind, href) of each new document
            self.queues = {}       # page id -> commands
            self.replies = {}      # command id -> reply
            self.seq = itertools.count(1)
            self.cond.notify_all()

    def state(self, body):
        with self.cond:
            page = self.pages.setdefault(body["id"], {"kind": body.get("kind"), "live": True})
            if body.get("event") == "gone":
                page["live"] = False
            else:
                page.update({k: body[k] for k in ("title", "href", "innerWidth") if k in body})
                if body.get("event") in ("load", "shown again"):
                    page["live"] = True
                    page["seq"] = next(self.seq)
                    if body.get("event") == "load":
                        self.loads.append((page["seq"], body["id"], page["kind"],
                                           body.get("href")))
            self.cond.notify_all()

    def reply(self, body):
        with self.cond:
            self.replies[body.get("command")] = body
            self.cond.notify_all()

    def next_command(self, page, timeout=15):
        with self.cond:
            self.cond.wait_for(lambda: self.queues.get(page), timeout)
            queue = self.queues.get(page)
            return queue.pop(0) if queue else None

    def current(self, kind):
        """The id of the newest live page of a kind ("main" or "popup"), or None."""
        with self.cond:
            live = [(p.get("seq", 0), i) for i, p in self.pages.items()
                    if p["kind"] == kind and p["live"] and "seq" in p]
            return max(live)[1] if live else None


class Handler(http.server.BaseHTTPRequestHandler):
    hub = None

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", kind="application/json"):
        self.send_response(code)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        with contextlib.suppress(ConnectionError):  # a page gone while it waited
            self.wfile.write(body)

    def do_OPTIONS(self):
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Methods", "GET, POST")
        self.send_header("Access-Control-Allow-Headers", "*")
        self.end_headers()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/frame.html":
            return self.answer(200, FOREIGN_FRAME.encode(), "text/html; charset=utf-8")
        if url.path == "/next":
            page = urllib.parse.parse_qs(url.query).get("id", [""])[0]
            command = self.hub.next_command(page)
            return self.answer(200, json.dumps(command).encode()) if command else self.answer(204)
        self.answer(404)

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))) or b"{}")
        if self.path == "/state":
            self.hub.state(body)
        elif self.path == "/reply":
            self.hub.reply(body)
        self.answer(204)


# ---- the run's desktop ----

class Setup:
    def __init__(self):
        self.desk = harness.Desktop()
        self.desk.__enter__()
        try:
            # Message boxes are read through the accessibility tree.
            self.desk.env.pop("NO_AT_BRIDGE", None)
            self.notifications = self.desk.start_notifications()
            self.notes = []
            self.watcher = self.desk.start_watcher()
            self.hub = Hub()
            handler = type("BoundHandler", (Handler,), {"hub": self.hub})
            self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
            self.server.daemon_threads = True
            self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
            threading.Thread(target=self.server.serve_forever, daemon=True).start()
            self.rows = itertools.count(1)
        except BaseException:
            self.desk.__exit__(None, None, None)
            raise

    def notification_calls(self):
        while True:
            try:
                self.notes.append(json.loads(self.notifications.lines.queue.get_nowait()))
            except Exception:
                return self.notes

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.desk.__exit__(None, None, None)


def setup(args):
    if not (BUILD / "quillbox").exists():
        sys.exit(f"{BUILD / 'quillbox'} is missing: set QUILLBOX_BUILD to a build folder")
    return Setup()


def teardown(state):
    state.close()


# ---- one row ----

class Driver:
    name = "gtk"
    patience = 10

    def __init__(self, shared):
        self.s = shared
        self.desk = shared.desk
        self.hub = shared.hub
        self.proc = None
        self.second = None
        self.outputs = []
        self.commands = itertools.count(1)
        self.opened_windows = []  # X ids of the windows the page opened, in order
        self.main = None
        self.effect_mark = None

    # ---- start and stop ----

    def start(self, config, site):
        self.hub.reset()
        self.dir = self.desk.tmp / f"row{next(self.s.rows)}"
        home = self.dir / "home"
        runtime = self.dir / "runtime"
        for folder in (home, runtime):
            folder.mkdir(parents=True, mode=0o700)
        self.env = dict(self.desk.env, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                        XDG_DATA_HOME=str(home / ".local/share"),
                        XDG_CACHE_HOME=str(home / ".cache"), XDG_RUNTIME_DIR=str(runtime))
        # The row's Downloads folder, as the desktop's user folders name it.
        self.downloads = home / "Transfers"
        self.downloads.mkdir()
        (home / ".config").mkdir()
        (home / ".config" / "user-dirs.dirs").write_text(
            'XDG_DOWNLOAD_DIR="$HOME/Transfers"\n')
        # The desktop's opener, replaced by one that records what it is given.
        self.opener_log = self.dir / "opened.txt"
        opener = type("RowSession", (), {"tmp": self.dir, "env": self.env})()
        harness.stand_in_opener(opener)

        site_copy = self.dir / "site"
        shutil.copytree(site, site_copy)
        (site_copy / "probe-driver.json").write_text(json.dumps({"url": self.s.url}))
        (self.dir / "config.json").write_text(json.dumps(config, ensure_ascii=False))
        self.app = self.dir / "app"
        harness.run([str(BUILD / "quillbox-pack"), "build", "--site", str(site_copy),
                     "--config", str(self.dir / "config.json"), "--out", str(self.app),
                     "--runtime", str(BUILD / "quillbox")], env=self.env)
        self.notes_before = len(self.s.notification_calls())
        self.launch()

    def launch(self):
        self.hub.reset()
        self.opened_windows = []
        self.main = None
        number = len(self.outputs)
        out = open(self.dir / f"out{number}.txt", "w")
        err = open(self.dir / f"err{number}.txt", "w")
        self.outputs.append((out, err))
        self.proc = subprocess.Popen([str(self.app / "quillbox")], env=self.env, cwd=self.dir,
                                     stdout=out, stderr=err, start_new_session=True)
        self.main = self.wait(lambda: self.toplevels()[:1], what="the main window")[0]
        self.wait(lambda: self.hub.current("main"), 20, what="the main page's probe")

    def stop(self):
        for proc in (self.second, self.proc):
            if proc and proc.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(5)
        for out, err in self.outputs:
            out.close()
            err.close()
        self.outputs = []

    def describe(self):
        lines = []
        for number, (out, err) in enumerate(self.outputs):
            out.flush()
            err.flush()
            text = Path(out.name).read_text(errors="replace").splitlines()[-12:]
            errors = Path(err.name).read_text(errors="replace").splitlines()[-12:]
            lines.append(f"run {number}: stdout ends {text}; stderr ends {errors}")
        if self.proc:
            lines.append(f"running: {self.proc.poll() is None}")
        with self.hub.cond:
            lines.append(f"pages: {self.hub.pages}")
            lines.append(f"replies: {self.hub.replies}")
        return "\n".join(lines)

    # ---- helpers ----

    def wait(self, find, timeout=None, what="condition"):
        deadline = time.monotonic() + (timeout or self.patience)
        while True:
            found = find()
            if found:
                return found
            if self.proc and self.proc.poll() is not None and what != "the exit":
                raise AssertionError(f"quillbox exited with {self.proc.returncode} while "
                                     f"waiting for {what}")
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}")
            time.sleep(0.05)

    def x(self, *args, check=True):
        return harness.run(list(args), env=self.env, check=check).stdout

    def prop(self, win, name):
        return self.x("xprop", "-id", str(win), name, check=False)

    def all_windows(self):
        """The process's X windows that carry a WM_CLASS (GTK's hidden leader carries none)."""
        if not self.proc:
            return []
        out = self.x("xdotool", "search", "--pid", str(self.proc.pid), check=False)
        return [int(w) for w in out.split()
                if "WM_CLASS(" in self.prop(int(w), "WM_CLASS")]

    def is_dialog(self, win):
        return ("_NET_WM_WINDOW_TYPE_DIALOG" in self.prop(win, "_NET_WM_WINDOW_TYPE")
                or "window id" in self.prop(win, "WM_TRANSIENT_FOR"))

    def is_inspector(self, win):
        return "Inspector" in (self.title(win) or "")

    def toplevels(self):
        """The application's own windows (no message box, no inspector), main first, then
        those the page opened in the order they came."""
        wins = [w for w in self.all_windows()
                if not self.is_dialog(w) and not self.is_inspector(w)]
        if self.main is None:
            shown = [w for w in wins if self.wm_state_name(w) in ("Normal", "Iconic")]
            return shown[:1]
        for w in wins:  # a window counts from when it is first shown
            if w != self.main and w not in self.opened_windows and \
                    self.wm_state_name(w) in ("Normal", "Iconic"):
                self.opened_windows.append(w)
        return [self.main] + [w for w in self.opened_windows if w in wins]

    def window(self, label):
        """The X window of a label: "main", "popup" (the window the page opened last) or
        "popup-N": the N-th plain popup, a window the page opened while the application's
        second window was open (the first window a page opens is that second window)."""
        label = label or "main"
        wins = self.toplevels()
        if label == "main":
            return self.main if self.main in wins else None
        opened = [w for w in self.opened_windows if w in wins]
        if label == "popup":
            return opened[-1] if opened else None
        found = re.fullmatch(r"popup-(\d+)", label)
        if found and len(opened) > int(found.group(1)):
            return opened[int(found.group(1))]
        return None

    def title(self, win):
        out = subprocess.run(["xdotool", "getwindowname", str(win)], env=self.env,
                             capture_output=True, timeout=10)
        return out.stdout.decode("utf-8", "replace").rstrip("\n") if out.returncode == 0 else None

    def wm_state_name(self, win):
        found = re.search(r"window state: (\w+)", self.prop(win, "WM_STATE"))
        return found.group(1) if found else "Withdrawn"

    def net_state(self, win):
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", self.prop(win, "_NET_WM_STATE")))

    def geometry(self, win):
        out = self.x("xwininfo", "-id", str(win), check=False)
        get = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", out).group(1))  # noqa: E731
        return dict(x=get("Absolute upper-left X"), y=get("Absolute upper-left Y"),
                    width=get("Width"), height=get("Height"),
                    viewable="IsViewable" in out)

    def frame_extents(self, win):
        found = re.findall(r"\d+", self.prop(win, "_NET_FRAME_EXTENTS").split("=")[-1])
        return [int(n) for n in found] if len(found) == 4 else [0, 0, 0, 0]

    def focus(self, win):
        def focused():
            self.x("wmctrl", "-i", "-a", hex(win), check=False)
            return self.active() == win
        self.wait(focused, what=f"window {win:#x} focused")

    def active(self):
        out = self.x("xprop", "-root", "_NET_ACTIVE_WINDOW", check=False)
        found = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(found.group(1), 16) if found else 0

    def click(self, win, x=None, y=None, button="1"):
        geo = self.geometry(win)
        x = geo["width"] // 2 if x is None else x
        y = geo["height"] // 2 if y is None else y
        self.x("xdotool", "mousemove", "--window", str(win), str(x), str(y), "click", button)

    def main_window(self):
        win = self.window("main")
        if win is None:
            raise AssertionError("the main window is not there")
        return win

    # ---- the page ----

    def command(self, op, page_kind="main", wait_reply=True, **fields):
        """Hands the newest page of `page_kind` a command; returns its reply (or None)."""
        page = self.wait(lambda: self.hub.current(page_kind), what=f"a {page_kind} page")
        command = {"id": next(self.commands), "op": op, **fields}
        with self.hub.cond:
            self.hub.queues.setdefault(page, []).append(command)
            self.hub.cond.notify_all()
        if not wait_reply:
            return None
        return self.wait(lambda: self.hub.replies.get(command["id"]),
                         what=f"the page's answer to {op}")

    def act(self, op, step, **fields):
        """A page action; with a gesture the page arms it and the user clicks the window."""
        gesture = step.get("gesture", False)
        reply = self.command(op, gesture=gesture, **fields)
        if gesture:
            if not reply.get("armed"):
                raise AssertionError(f"the page did not arm {op}: {reply}")
            win = self.main_window()
            self.focus(win)
            self.click(win)
        return reply

    # ---- actions ----

    def do_key(self, step):
        keys = step["keys"]
        win = self.window(step.get("window"))
        if win is None:
            raise AssertionError(f"no window {step.get('window')!r}")
        self.effect_mark = (len(self.hub.loads), set(self.all_windows()))
        self.focus(win)
        if keys in ("Button8", "Button9"):
            self.click(win, button=keys[-1])
        else:
            self.x("xdotool", "key", keys)

    def do_navigate(self, step):
        url = step["url"]
        before = self.hub.current("main")
        self.act("navigate", dict(step, gesture=step.get("gesture", True)), url=url)
        if ":" not in url.split("/")[0]:  # a page of the site: the page goes on to it
            self.wait(lambda: self.hub.current("main") not in (None, before),
                      what=f"the main page to become {url}")

    def do_open(self, step):
        if step.get("link"):
            if step.get("features"):
                raise Unsupported("a link with window features")
            return self.act("link", step, url=step["url"])
        self.act("open", step, url=step["url"], features=step.get("features", ""))

    def do_title(self, step):
        self.command("title", title=step["title"])

    def do_call(self, step):
        origin = step.get("from", "own")
        if origin == "foreign" and step.get("gesture"):
            raise Unsupported("a call of a foreign frame with a gesture")
        if origin == "foreign":
            command = {"command": step["command"], "args": step.get("args", {}),
                       "as": step["as"]}
            self.command("call", wait_reply=False, **{"from": "foreign"}, **command)
            return
        self.act("call", step, command=step["command"], args=step.get("args", {}),
                 **{"as": step["as"]})

    def do_alert(self, step):
        self.command("alert", message=step["message"])

    def dialogs(self):
        return [w for w in self.all_windows()
                if self.is_dialog(w) and self.wm_state_name(w) == "Normal"]

    def do_answer(self, step):
        dialog = self.wait(self.dialogs, what="a message box to answer")[-1]
        self.focus(dialog)
        # Return presses the default button (OK, Yes); Tab moves to the other (Cancel, No).
        keys = ["Return"] if step["ok"] else ["Tab", "Return"]
        self.x("xdotool", "key", "--delay", "80", *keys)
        self.wait(lambda: dialog not in self.all_windows()
                  or self.wm_state_name(dialog) != "Normal", what="the message box closed")

    def do_permission(self, step):
        self.command("permission", wait_reply=False, kind=step["kind"], **{"as": step["as"]})

    def do_notify(self, step):
        self.command("notify", title=step["title"])

    def do_download(self, step):
        self.download_content = f"conformance download {uuid.uuid4().hex}\n"
        self.act("download", step, name=step["name"], content=self.download_content)

    def do_close(self, step):
        win = self.window(step.get("window"))
        self.x("wmctrl", "-i", "-c", hex(win))

    def do_minimize(self, step):
        self.x("xdotool", "windowminimize", str(self.main_window()))

    def do_maximize(self, step):
        self.x("wmctrl", "-i", "-r", hex(self.main_window()), "-b",
               "add,maximized_vert,maximized_horz")

    def do_place(self, step):
        win = self.main_window()
        w, h = step.get("size", (-1, -1))
        x, y = step.get("position", (-1, -1))
        # Gravity 1 (north-west): x and y are the frame's outer corner, w and h the client's.
        self.x("wmctrl", "-i", "-r", hex(win), "-e", f"1,{x},{y},{w},{h}")

    def press_drag(self, win, x, y, dx, dy):
        self.x("xdotool", "mousemove", "--window", str(win), str(x), str(y),
               "mousedown", "1", "sleep", "0.3",
               "mousemove_relative", "--", str(dx // 2), str(dy // 2), "sleep", "0.2",
               "mousemove_relative", "--", str(dx - dx // 2), str(dy - dy // 2),
               "sleep", "0.3", "mouseup", "1")

    def do_drag(self, step):
        win = self.main_window()
        dx, dy = step["by"]
        self.press_drag(win, 200, 20, dx, dy)  # in the pages' drag bar, 40 pixels high

    def do_drag_edge(self, step):
        if step["edge"] != "right":
            raise Unsupported(f"the {step['edge']} edge")
        win = self.main_window()
        geo = self.geometry(win)
        self.press_drag(win, geo["width"] - 2, geo["height"] // 2, step["by"], 0)

    def do_tray(self, step):
        from gi.repository import GLib
        service = f"org.kde.StatusNotifierItem-{self.proc.pid}-1"
        menu = self.desk.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                              "Get", "(ss)", ("org.kde.StatusNotifierItem", "Menu"))[0]
        _, (_, _, children) = self.desk.call(service, menu, "com.canonical.dbusmenu",
                                             "GetLayout", "(iias)", (0, -1, []))
        labels = {child[1].get("label", "").lower(): child[0] for child in children}
        if step["item"] not in labels:
            raise AssertionError(f"no tray menu item {step['item']!r} in {list(labels)}")
        self.desk.call(service, menu, "com.canonical.dbusmenu", "Event", "(isvu)",
                       (labels[step["item"]], "clicked", GLib.Variant("i", 0), 0))

    def do_second_start(self, step):
        self.second = subprocess.Popen([str(self.app / "quillbox")], env=self.env, cwd=self.dir,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)

    def do_restart(self, step):
        self.x("wmctrl", "-i", "-c", hex(self.main_window()))

        def ended():
            if self.proc.poll() is not None:
                return True
            for dialog in self.dialogs():  # a question before quitting: yes
                self.x("wmctrl", "-i", "-a", hex(dialog), check=False)
                if self.active() == dialog:
                    self.x("xdotool", "key", "Return")
            return False
        self.wait(ended, what="the exit")
        self.launch()

    # ---- observations ----

    def see_window(self, step):
        win = self.window(step.get("window"))
        if win is None:
            return None
        seen = {}
        wanted = set(step) - {"see", "window"}
        if wanted & {"visible", "minimized"}:
            state = self.wm_state_name(win)
            seen["visible"] = state in ("Normal", "Iconic")
            seen["minimized"] = state == "Iconic" or "_NET_WM_STATE_HIDDEN" in self.net_state(win)
        if wanted & {"fullscreen", "maximized"}:
            net = self.net_state(win)
            seen["fullscreen"] = "_NET_WM_STATE_FULLSCREEN" in net
            seen["maximized"] = MAXIMIZED <= net
        if "decorated" in wanted:
            hints = self.prop(win, "_MOTIF_WM_HINTS")
            numbers = [int(n, 16) for n in re.findall(r"0x[0-9a-f]+", hints)]
            undecorated = len(numbers) >= 3 and numbers[0] & 2 and numbers[2] == 0
            seen["decorated"] = not undecorated and self.frame_extents(win)[2] > 0
        if "resizable" in wanted:
            hints = self.prop(win, "WM_NORMAL_HINTS")
            low = re.search(r"minimum size: (\d+) by (\d+)", hints)
            high = re.search(r"maximum size: (\d+) by (\d+)", hints)
            seen["resizable"] = not (low and high and low.groups() == high.groups())
        if "title" in wanted:
            seen["title"] = self.title(win)
        if wanted & {"size", "position", "zoom"}:
            geo = self.geometry(win)
            left, _, top, _ = self.frame_extents(win)
            seen["size"] = [geo["width"], geo["height"]]
            seen["position"] = [geo["x"] - left, geo["y"] - top]
            if "zoom" in wanted:
                seen["zoom"] = self.zoom(win, geo["width"])
        return seen

    def zoom(self, win, width):
        """The page's zoom level: the window's width over the page's width in CSS pixels."""
        kind = "main" if win == self.main else "popup"
        reply = self.command("state", kind)
        return round(width / reply["innerWidth"], 3) if reply.get("innerWidth") else None

    def see_windows(self, step):
        return {"count": sum(1 for w in self.toplevels()
                             if self.wm_state_name(w) in ("Normal", "Iconic"))}

    def see_page(self, step):
        label = step.get("window") or "main"
        if label not in ("main", "popup"):
            raise Unsupported(f"the page of window {label!r}")
        page = self.hub.current(label)
        if page is None:
            return None
        with self.hub.cond:
            return {"title": self.hub.pages[page].get("title")}

    def see_effect(self, step):
        if self.effect_mark is None:
            return {"is": []}
        loads, windows = self.effect_mark
        effects = []
        if any(kind == "main" for _, _, kind, _ in self.hub.loads[loads:]):
            effects.append("reload")
        if any(self.is_inspector(w) for w in set(self.all_windows()) - windows) or \
                self.inspector_docked():
            effects.append("devtools")
        return {"is": effects}

    def inspector_docked(self):
        """WebKitGTK docks the inspector in the window below the page: the page's viewport
        loses much of the window's height while the window keeps its size."""
        win = self.window("main")
        if win is None:
            return False
        height = self.geometry(win)["height"]
        page = self.command("state").get("innerHeight") or height
        return page < height - 100

    def see_opened(self, step):
        if not self.opener_log.exists():
            return {"urls": []}
        # The opener is called as `xdg-open URL`, `gio open URL` or `x-www-browser URL`.
        return {"urls": [line.split()[-1] for line in self.opener_log.read_text().splitlines()
                         if line.strip()]}

    def see_reply(self, step):
        reply = self.named_reply(step["as"])
        return {"ok": reply.get("ok")} if reply else None

    def named_reply(self, name):
        with self.hub.cond:
            for reply in self.hub.replies.values():
                if reply.get("as") == name:
                    return reply
        return None

    def see_dialog(self, step):
        shown = self.dialogs()
        seen = {"shown": bool(shown)}
        if "text" in step and shown:
            out = harness.run(["/usr/bin/python3", str(HERE / "dialog_texts.py"),
                               str(self.proc.pid)], env=self.env, check=False).stdout
            seen["text"] = json.loads(out or "[]")
        return seen

    def see_running(self, step):
        return {"is": self.proc.poll() is None}

    def see_second_start(self, step):
        return {"exited": self.second is not None and self.second.poll() is not None}

    def see_permission(self, step):
        reply = self.named_reply(step["as"])
        return {"granted": reply.get("granted")} if reply else None

    def see_notification(self, step):
        calls = self.s.notification_calls()[self.notes_before:]
        return {"title": [c["summary"] for c in calls if c["call"] == "Notify"]}

    def see_downloaded(self, step):
        path = self.downloads / step["name"]
        exists = path.is_file() and path.read_text(errors="replace") == getattr(
            self, "download_content", None)
        return {"exists": exists}
