"""Drives the real quillbox executable under Xvfb, as a user would.

Each test gets its own X display with openbox, its own session bus and its own home, config,
data, cache and runtime folders, so nothing leaks between tests or into the machine.
"""

import contextlib
import http.server
import json
import os
import queue
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QUILLBOX_BUILD", ROOT / "build"))
EXAMPLE_SITE = ROOT / "examples" / "site"
EXAMPLE_CONFIG = ROOT / "examples" / "config.json"


def wait_for(predicate, timeout=15.0, interval=0.1, what="condition"):
    """Polls until predicate() is truthy and returns its value; fails the test on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def run(args, env=None, timeout=20, check=True):
    return subprocess.run(args, env=env, timeout=timeout, check=check, capture_output=True, text=True)


class Session:
    """Private home, XDG folders and runtime folder, a private session bus, and the processes
    started in them. A subclass adds the display server and its ways to look at windows."""

    def __init__(self, with_bus=True):
        self.with_bus = with_bus
        self.procs = []
        self.packages = 0
        self.tmp = Path(tempfile.mkdtemp(prefix="quillbox-e2e-"))
        self.env = dict(os.environ)

    def __enter__(self):
        try:
            self.start_session()
            self.start_display()
            return self
        except BaseException:
            self.__exit__(None, None, None)
            raise

    def start_session(self):
        home = self.tmp / "home"
        runtime = self.tmp / "runtime"
        for d in (home, runtime):
            d.mkdir(mode=0o700)
        self.env.update(
            HOME=str(home),
            XDG_CONFIG_HOME=str(home / ".config"),
            XDG_DATA_HOME=str(home / ".local/share"),
            XDG_CACHE_HOME=str(home / ".cache"),
            XDG_RUNTIME_DIR=str(runtime),
            NO_AT_BRIDGE="1",
        )
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK", "I3SOCK"):
            self.env.pop(name, None)
        if self.with_bus:
            out = run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1",
                       "--nosyslog"], env=self.env).stdout.split()
            self.env["DBUS_SESSION_BUS_ADDRESS"] = out[0]
            self.bus_pid = int(out[1])
        else:
            self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)

    def start_display(self):
        raise NotImplementedError

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def __exit__(self, *exc):
        # Asked first, so that a display server removes its lock and socket; then made to.
        for p in reversed(self.procs):
            with contextlib.suppress(ProcessLookupError):
                os.killpg(p.pid, signal.SIGTERM)
        for p in reversed(self.procs):
            try:
                p.wait(3)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(p.pid, signal.SIGKILL)
                with contextlib.suppress(Exception):
                    p.wait(5)
        if self.with_bus and getattr(self, "bus_pid", None):
            with contextlib.suppress(ProcessLookupError):
                os.kill(self.bus_pid, signal.SIGKILL)
        if os.environ.get("QUILLBOX_E2E_KEEP"):
            print(f"kept {self.tmp}", file=sys.stderr)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def start_watcher(self):
        """The tray tests' own StatusNotifierWatcher on this desktop's session bus."""
        watcher = Watcher(self)
        self.procs.append(watcher.proc)
        watcher.expect("ready")
        return watcher

    def start_notifications(self):
        """A recording stand-in notification service on this desktop's session bus."""
        service = NotificationService(self)
        self.procs.append(service.proc)
        service.lines.expect("ready")
        return service

    def bus(self):
        """A connection of this test to the desktop's private session bus."""
        from gi.repository import Gio
        if getattr(self, "_bus", None) is None:
            self._bus = Gio.DBusConnection.new_for_address_sync(
                self.env["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        return self._bus

    def call(self, service, path, interface, method, signature=None, values=None, timeout=10):
        from gi.repository import Gio, GLib
        reply = self.bus().call_sync(service, path, interface, method,
                                     GLib.Variant(signature, values) if signature else None,
                                     None, Gio.DBusCallFlags.NONE, timeout * 1000, None)
        return reply.unpack() if reply is not None else ()

    def x(self, *args, check=True, timeout=20):
        """Runs a program in this desktop's environment and returns its output."""
        return run(list(args), env=self.env, check=check, timeout=timeout).stdout

    def pixel(self, png, x, y):
        """The (r, g, b) of one pixel of a screenshot."""
        return self.pixels(png, [(x, y)])[0]

    def pixels(self, png, points):
        """The (r, g, b) of each of the points of a screenshot."""
        spec = ";".join(f"%[pixel:p{{{x},{y}}}]" for x, y in points)
        out = run(["convert", str(png), "-format", spec, "info:"]).stdout
        colours = []
        for one in out.split(";"):
            nums = [float(n) for n in re.findall(r"[\d.]+", one)]
            if "%" in one:
                nums = [round(n * 2.55) for n in nums]
            colours.append(tuple(int(n) for n in nums[:3]))
        return colours


class Desktop(Session):
    """An X display with a window manager, a session bus and private XDG folders."""

    def __init__(self, with_wm=True, with_bus=True):
        super().__init__(with_bus)
        self.display = None
        self.with_wm = with_wm

    def start_display(self):
        self.env["GDK_BACKEND"] = "x11"
        # Now and then openbox cannot open a fresh X server that answers other clients; a new
        # server on another display then serves.
        tried = set()
        for attempt in range(5):
            self.display = self.start_x(tried)
            self.env["DISPLAY"] = f":{self.display}"
            if not self.with_wm or self.start_wm():
                return
            tried.add(self.display)
            self.stop_x()
            time.sleep(2 * (attempt + 1))
        raise AssertionError(f"openbox did not start on displays {sorted(tried)}: "
                             f"{(self.tmp / 'openbox.log').read_text()[-600:]}")

    def start_x(self, skip=()):
        """Starts Xvfb on a free display and returns its number.

        Each test process tries its own run of numbers, so that two processes never race for one
        display (Xvfb's takeover of a stale lock is not safe against that race).
        """
        base = 100 + (os.getpid() % 200) * 4
        for display in range(base, base + 400):
            if display in skip or Path(f"/tmp/.X{display}-lock").exists():
                continue
            with open(self.tmp / "xvfb.log", "a") as log:
                # -noreset: the server must not reset when the probe below, its only client,
                # leaves; a window manager connecting at that moment would die.
                xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x800x24",
                                         "-nolisten", "tcp", "-noreset"], env=self.env, stdout=log,
                                        stderr=log, start_new_session=True)
            self.procs.append(xvfb)
            self.xvfb = xvfb
            env = dict(self.env, DISPLAY=f":{display}")
            deadline = time.monotonic() + 10
            while xvfb.poll() is None and time.monotonic() < deadline:
                if run(["xdpyinfo"], env=env, check=False).returncode == 0:
                    return display
                time.sleep(0.1)
            self.procs.remove(xvfb)
            with contextlib.suppress(ProcessLookupError):
                os.killpg(xvfb.pid, signal.SIGKILL)
            xvfb.wait()
        raise AssertionError("no free X display")

    def wm_running(self):
        out = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, check=False).stdout
        return "window id" in out

    def stop_x(self):
        self.procs.remove(self.xvfb)
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.xvfb.pid, signal.SIGTERM)
        try:
            self.xvfb.wait(3)
        except subprocess.TimeoutExpired:
            os.killpg(self.xvfb.pid, signal.SIGKILL)
            self.xvfb.wait()

    def start_wm(self):
        """Starts openbox; false when it does not come up, e.g. when it cannot open the display."""
        with open(self.tmp / "openbox.log", "a") as out:
            wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=out,
                                  stderr=out, start_new_session=True)
        self.procs.append(wm)
        try:
            wait_for(lambda: wm.poll() is not None or self.wm_running(), 15, what="openbox")
        except AssertionError:
            pass
        if wm.poll() is None and self.wm_running():
            return True
        with contextlib.suppress(ProcessLookupError):
            os.killpg(wm.pid, signal.SIGKILL)
        wm.wait()
        self.procs.remove(wm)
        return False

    def start_trayer(self):
        """An XEmbed system tray (trayer) at the top right, as the tray component's own tests
        start it: once the window manager runs, and again if it hangs at start-up."""
        def panel():
            return run(["xdotool", "search", "--onlyvisible", "--classname", "panel"],
                       env=self.env, check=False).stdout.split()
        for attempt in range(3):
            tray = self.spawn(["trayer", "--edge", "top", "--align", "right", "--width", "10",
                               "--height", "32"])
            try:
                wait_for(panel, 10, what="trayer")
                return tray
            except AssertionError:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(tray.pid, signal.SIGKILL)
        raise AssertionError("trayer did not start")

    def active_window(self):
        out = self.x("xprop", "-root", "_NET_ACTIVE_WINDOW", check=False)
        found = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(found.group(1), 16) if found else 0

    def client_list(self):
        """The windows the window manager lists for taskbars (_NET_CLIENT_LIST)."""
        out = self.x("xprop", "-root", "_NET_CLIENT_LIST", check=False)
        return {int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)}

    # ---- X helpers -----------------------------------------------------------------------

    def main_window_of(self, pid, visible=True):
        wins = self.windows_of(pid, visible)
        # GTK creates a hidden leader window too; the main one carries a WM_CLASS property.
        # A tray icon embedded in a panel carries one as well, and _XEMBED_INFO besides.
        named = [w for w in wins if "WM_CLASS(" in self.prop(w, "WM_CLASS")
                 and "_XEMBED_INFO(" not in self.prop(w, "_XEMBED_INFO")]
        return named[-1] if named else None

    def windows_of(self, pid, visible=True):
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--pid", str(pid)]
        out = run(args, env=self.env, check=False).stdout
        return [int(w) for w in out.split()]

    def window_named(self, name, visible=True):
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
        out = run(args, env=self.env, check=False).stdout
        return [int(w) for w in out.split()]

    def prop(self, win, name):
        return self.x("xprop", "-id", str(win), name, check=False)

    def title(self, win):
        out = subprocess.run(["xdotool", "getwindowname", str(win)], env=self.env,
                             capture_output=True, timeout=10)
        return out.stdout.decode("utf-8", "replace").rstrip("\n") if out.returncode == 0 else None

    def wm_state(self, win):
        out = self.prop(win, "_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out))

    def geometry(self, win):
        """Inner size and position of the client window, from xwininfo."""
        out = self.x("xwininfo", "-id", str(win), check=False)
        get = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", out).group(1))
        return dict(x=get("Absolute upper-left X"), y=get("Absolute upper-left Y"),
                    width=get("Width"), height=get("Height"), map_state=re.search(
                        r"Map State:\s+(\w+)", out).group(1))

    def screenshot(self, path, win="root"):
        self.x("import", "-window", str(win), str(path))
        return Path(path)




# Windows float at the size they ask for, as on a stacking desktop, and carry no border of the
# compositor's, so a window's rectangle is what its program draws. An activation request (a
# second start handing over) focuses the window.
SWAY_CONFIG = """\
output HEADLESS-1 resolution {width}x{height} position 0 0
xwayland disable
default_border none
default_floating_border none
for_window [app_id=".*"] floating enable
focus_on_window_activation focus
focus_follows_mouse no
swaynag_command -
"""


class WaylandDesktop(Session):
    """A headless Wayland session: sway with no input or output hardware, GTK on its Wayland
    backend, and a keyboard and a pointer that the test drives.

    Why sway: Debian's weston (10) runs headless as root, but its headless backend has no seat
    at all, so no client gets a key or a click, and weston has no way to list, focus or close
    another program's windows. Sway (wlroots) lists every window with its title, app id, size
    and focus (`swaymsg -t get_tree`), focuses and closes them by command, takes keys and
    clicks from tests/e2e/wayland/virtual_input (the virtual-keyboard and virtual-pointer
    protocols; it says why `wtype` does not serve) and gives screenshots to `grim` (screencopy
    protocol). With the headless backend and the pixman renderer it needs no seat, logind or
    GPU.

    Sway refuses to run as root (it would keep the power to become root again), so it runs in a
    user namespace that maps one ordinary id to the caller: inside it sway is not root and
    cannot become root, outside it everything it makes belongs to the test's user, so the
    compositor shares the test's private runtime folder (0700) with the programs under test.
    """

    SIZE = (1280, 800)

    def start_display(self):
        runtime = Path(self.env["XDG_RUNTIME_DIR"])
        config = self.tmp / "sway.config"
        config.write_text(SWAY_CONFIG.format(width=self.SIZE[0], height=self.SIZE[1]))
        # No GPU here: the pixman renderer, and no input devices to look for.
        env = dict(self.env, WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                   WLR_LIBINPUT_NO_DEVICES="1")
        with open(self.tmp / "sway.log", "a") as log:
            sway = subprocess.Popen(["unshare", "--user", "--map-user=1000", "--map-group=1000",
                                     "sway", "--config", str(config)], env=env, stdout=log,
                                    stderr=log, start_new_session=True)
        self.procs.append(sway)

        def sockets():
            if sway.poll() is not None:
                raise AssertionError(f"sway ended with {sway.returncode}: "
                                     f"{(self.tmp / 'sway.log').read_text()[-1500:]}")
            display = [p for p in runtime.glob("wayland-*") if not p.name.endswith(".lock")]
            ipc = list(runtime.glob("sway-ipc.*.sock"))
            return display and ipc and (display[0], ipc[0])
        display, ipc = wait_for(sockets, 15, what="sway's sockets")
        # GTK takes the Wayland backend only: with no DISPLAY there is no X to fall back to.
        self.env.update(WAYLAND_DISPLAY=display.name, SWAYSOCK=str(ipc), GDK_BACKEND="wayland",
                        XDG_SESSION_TYPE="wayland", XCURSOR_THEME="Adwaita", XCURSOR_SIZE="24")
        wait_for(lambda: run(["swaymsg", "-t", "get_version"], env=self.env,
                             check=False).returncode == 0, 10, what="sway's IPC")

        self.input = subprocess.Popen(
            [str(BUILD / "tests" / "e2e" / "wayland" / "virtual_input"), *map(str, self.SIZE)],
            env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            start_new_session=True)
        self.procs.append(self.input)
        if self.input.stdout.readline().strip() != "ready":
            raise AssertionError("the virtual keyboard and pointer did not start")
        wait_for(lambda: self.seat()["capabilities"] == 3, 10, what="a keyboard and a pointer")

    def swaymsg(self, *args):
        return self.x("swaymsg", *args)

    def seat(self):
        return json.loads(self.swaymsg("-t", "get_seats", "-r"))[0]

    def windows(self):
        """Every mapped window: id, pid, title, app_id, x, y, width, height, focused,
        fullscreen. A hidden GTK window is unmapped and so not listed."""
        found = []

        def walk(node):
            if "app_id" in node and node.get("pid"):
                rect, inner = node["rect"], node["window_rect"]
                found.append(dict(id=node["id"], pid=node["pid"], title=node.get("name"),
                                  app_id=node["app_id"], x=rect["x"] + inner["x"],
                                  y=rect["y"] + inner["y"], width=inner["width"],
                                  height=inner["height"], focused=node["focused"],
                                  fullscreen=node.get("fullscreen_mode", 0) != 0))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(self.swaymsg("-t", "get_tree", "-r")))
        return found

    def window(self, win_id):
        """The window now, or None once it is no longer mapped."""
        return next((w for w in self.windows() if w["id"] == win_id), None)

    def windows_of(self, pid):
        return [w for w in self.windows() if w["pid"] == pid]

    def main_window_of(self, pid, visible=True):
        """The program's largest window: its message boxes are small. (Not its first: a
        message box may be mapped before the main window.)"""
        wins = self.windows_of(pid)
        return max(wins, key=lambda w: w["width"] * w["height"])["id"] if wins else None

    def focused(self):
        return next((w["id"] for w in self.windows() if w["focused"]), None)

    def focus(self, win_id):
        self.swaymsg(f"[con_id={win_id}]", "focus")

    def close(self, win_id):
        """What the close button does: the compositor asks the window to close."""
        self.swaymsg(f"[con_id={win_id}]", "kill")

    def send_input(self, request):
        self.input.stdin.write(request + "\n")
        self.input.stdin.flush()
        answer = self.input.stdout.readline().strip()
        if answer != "ok":
            raise AssertionError(f"the virtual input answered {answer!r} to {request!r}")

    def key(self, *names):
        """Presses and releases each key (an xkb name: F11, Escape, Return, Tab, a) in turn,
        where the keyboard focus is."""
        for name in names:
            self.send_input(f"down {name}")
            self.send_input(f"up {name}")

    def click(self, x, y, button=1):
        """Moves the pointer to x,y of the screen and clicks there."""
        self.send_input(f"move {x} {y}")
        self.send_input(f"press {button}")
        self.send_input(f"release {button}")

    def other_program(self, title):
        """A window of another program (tests/e2e/wayland/key_window.py), mapped; it keeps a
        list of the keys it receives."""
        other = KeyWindow(self, title)
        self.procs.append(other.proc)
        other.lines.expect("shown")
        other.id = wait_for(lambda: next((w["id"] for w in self.windows_of(other.proc.pid)), None),
                            10, what=f"the window {title!r}")
        return other

    def screenshot(self, path, win_id=None):
        """The screen, or one window's rectangle of it, as PNG."""
        args = ["grim"]
        if win_id is not None:
            w = self.window(win_id)
            args += ["-g", f"{w['x']},{w['y']} {w['width']}x{w['height']}"]
        self.x(*args, str(path))
        return Path(path)


class App:
    """A packaged site in its own folder, and the running process."""

    def __init__(self, desktop, folder):
        self.desktop = desktop
        self.folder = Path(folder)
        self.exe = self.folder / "quillbox"
        self.proc = None

    @classmethod
    def package(cls, desktop, name=None, site=EXAMPLE_SITE, icon=None, **config):
        desktop.packages += 1
        name = name or f"app{desktop.packages}"
        cfg = json.loads(EXAMPLE_CONFIG.read_text())
        cfg.update({k: v for k, v in config.items()})
        work = desktop.tmp / f"{name}-src"
        work.mkdir(exist_ok=True)
        (work / "config.json").write_text(json.dumps(cfg, ensure_ascii=False))
        out = desktop.tmp / name
        args = [str(BUILD / "quillbox-pack"), "build", "--site", str(site), "--config",
                str(work / "config.json"), "--out", str(out), "--runtime", str(BUILD / "quillbox")]
        if icon:
            args += ["--icon", str(icon)]
        run(args)
        return cls(desktop, out)

    def start(self, cwd=None, args=(), wrap=(), env=None):
        self.out = open(self.desktop.tmp / f"{self.folder.name}.{time.monotonic_ns()}.out", "w+")
        self.err = open(str(self.out.name) + ".err", "w+")
        self.proc = subprocess.Popen([*wrap, str(self.exe), *args],
                                     env={**self.desktop.env, **(env or {})},
                                     cwd=cwd or self.desktop.tmp, stdout=self.out, stderr=self.err,
                                     start_new_session=True)
        self.desktop.procs.append(self.proc)
        return self

    def stdout(self):
        return Path(self.out.name).read_text(errors="replace")

    def stderr(self):
        return Path(self.err.name).read_text(errors="replace")

    def lines(self):
        return self.stdout().splitlines()

    def wait_line(self, text, timeout=15):
        return self._wait_lines(lambda lines: text in lines, f"line {text!r}", timeout)

    def wait_line_prefix(self, prefix, timeout=15):
        def find(lines):
            return next((l for l in lines if l.startswith(prefix)), None)
        return self._wait_lines(find, f"a line starting {prefix!r}", timeout)

    def _wait_lines(self, find, what, timeout):
        def check():
            found = find(self.lines())
            if not found and self.proc.poll() is not None:
                raise AssertionError(f"quillbox exited with {self.proc.returncode} before {what}"
                                     f"; stdout: {self.lines()[-5:]}; stderr: {self.stderr()}")
            return found
        try:
            return wait_for(check, timeout, what=what)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; stdout ends {self.lines()[-5:]}") from None

    def main_window(self, timeout=20, visible=True):
        def find():
            self.assert_running()
            return self.desktop.main_window_of(self.proc.pid, visible)
        return wait_for(find, timeout, what="the main window")

    def assert_running(self):
        code = self.proc.poll()
        if code is not None:
            raise AssertionError(f"quillbox exited with {code}; stderr: {self.stderr()[-2000:]}")

    def wait_exit(self, timeout=15):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("quillbox did not exit")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(5)
        if self.proc:
            self.out.close()
            self.err.close()


class Lines:
    """The stdout lines of a helper process, read in order."""

    def __init__(self, proc, name):
        self.name = name
        self.queue = queue.Queue()
        threading.Thread(target=self._read, args=(proc.stdout,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.queue.put(line.rstrip("\n"))

    def next(self, timeout=15):
        try:
            return self.queue.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"{self.name} wrote nothing within {timeout}s")

    def expect(self, text, timeout=15):
        line = self.next(timeout)
        if line != text:
            raise AssertionError(f"{self.name} wrote {line!r}, expected {text!r}")


class Watcher:
    """tests/e2e/tray/sni_watcher.py on the desktop's bus; its stdout lines read in order."""

    def __init__(self, desktop):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", str(ROOT / "tests" / "e2e" / "tray" / "sni_watcher.py")],
            env=desktop.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            start_new_session=True)
        self.lines = Lines(self.proc, "the watcher")

    def next_line(self, timeout=15):
        return self.lines.next(timeout)

    def expect(self, text, timeout=15):
        self.lines.expect(text, timeout)

    def registered(self, timeout=15):
        """The service name of the next item that registers."""
        line = self.next_line(timeout)
        if not line.startswith("registered "):
            raise AssertionError(f"the watcher wrote {line!r}, expected a registration")
        return line.split()[1]


class NotificationService:
    """tests/e2e/notification_service.py: the calls it was given, and clicks on its bubbles."""

    def __init__(self, desktop):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", str(ROOT / "tests" / "e2e" / "notification_service.py")],
            env=desktop.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        self.lines = Lines(self.proc, "the notification service")

    def next_call(self, timeout=15):
        return json.loads(self.lines.next(timeout))

    def send(self, command):
        """"click ID" or "dismiss ID", as the user would on the bubble."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()


class KeyWindow:
    """tests/e2e/wayland/key_window.py: another program's window that lists its keys."""

    def __init__(self, desktop, title):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", str(ROOT / "tests" / "e2e" / "wayland" / "key_window.py"), title],
            env=desktop.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            start_new_session=True)
        self.lines = Lines(self.proc, f"the window {title!r}")

    def expect_key(self, name, timeout=10):
        self.lines.expect(f"press {name}", timeout)

    def launch_token(self, desktop):
        """Clicks the window and returns the activation token it then makes."""
        w = desktop.window(self.id)
        desktop.click(w["x"] + w["width"] // 2, w["y"] + w["height"] // 2)
        line = self.lines.next(10)
        if not line.startswith("token "):
            raise AssertionError(f"the launcher wrote {line!r}, expected a token")
        return line.split()[1]


class DesktopTest(unittest.TestCase):
    """A test with a desktop of its own; packages take `defaults` under the test's keys."""

    defaults = dict(width=800, height=600, useEnglish="true")
    desktop = Desktop

    def setUp(self):
        self.desk = type(self).desktop().__enter__()
        self.addCleanup(self.desk.__exit__, None, None, None)

    def package(self, name=None, **config):
        return App.package(self.desk, name=name, **{**self.defaults, **config})

    def start(self, **config):
        app = self.package(**config).start()
        self.addCleanup(app.stop)
        return app


class SiteServer:
    """An HTTP server on loopback that serves a folder, standing in for a remote site; over TLS
    when given a certificate chain (see trusted_tls). `headers` adds header lines to the answers
    for some paths: {"/index.html": {"Content-Disposition": "attachment"}}."""

    def __init__(self, folder, tls=None, port=0, headers=None):
        handler = lambda *a, **kw: _QuietHandler(*a, directory=str(folder),
                                                 extra_headers=headers or {}, **kw)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        self.port = self.httpd.server_address[1]
        self.scheme = "http"
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls["cert"], tls["key"])
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
            self.scheme = "https"
        self.url = f"{self.scheme}://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, extra_headers, **kw):
        self.extra_headers = extra_headers
        super().__init__(*args, **kw)

    def end_headers(self):
        for name, value in self.extra_headers.get(self.path, {}).items():
            self.send_header(name, value)
        super().end_headers()

    def log_message(self, *args):
        pass


def trusted_tls(folder):
    """A certificate for 127.0.0.1 and a command prefix under which the system trusts it.

    The prefix runs the program in a mount namespace of its own where the system's CA bundle
    also holds this certificate, so nothing on the machine changes.
    """
    folder = Path(folder)
    cert, key, bundle = folder / "cert.pem", folder / "key.pem", folder / "bundle.crt"
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-keyout", str(key), "-out", str(cert)])
    system = Path("/etc/ssl/certs/ca-certificates.crt")
    bundle.write_text(system.read_text() + cert.read_text())
    wrap = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            f'mount --bind "{bundle}" {system} && exec "$0" "$@"']
    return dict(cert=str(cert), key=str(key), wrap=wrap)


def stand_in_opener(desk):
    """Programs that would open an address, replaced by one that records its arguments; returns
    the file they write, one line per call."""
    log = desk.tmp / "opened.txt"
    bin_dir = desk.tmp / "bin"
    bin_dir.mkdir(exist_ok=True)
    for name in ("xdg-open", "gio", "x-www-browser"):
        tool = bin_dir / name
        tool.write_text(f"#!/bin/sh\necho \"$@\" >> {log}\n")
        tool.chmod(0o755)
    desk.env["PATH"] = f"{bin_dir}:{os.environ['PATH']}"
    desk.env["BROWSER"] = str(bin_dir / "x-www-browser")
    return log


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    if not (BUILD / "quillbox").exists():
        print("build/quillbox is missing", file=sys.stderr)
        sys.exit(1)
    unittest.main(verbosity=2)
