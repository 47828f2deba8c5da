#!/usr/bin/env python3
"""End-to-end checks of the tray icon on a private X server.

Usage: tray_e2e.py --tray-probe P [--display :N] SCENARIO
SCENARIO: status_notifier | xembed | none | squatted. The D-Bus session comes from the caller
(dbus-run-session); the X server, openbox and trayer are started and ended here.
"""
import argparse
import contextlib
import os
import queue
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WAIT = 10  # seconds for any single expected reaction; a hang ends in a failure, not a block
START = 30  # seconds for the X server and the panel on a busy machine


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Proc:
    """A child whose stdout lines are read in the background and checked in order."""

    def __init__(self, args, env):
        self.args = args
        self.popen = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, text=True,
                                      encoding="utf-8", stdin=subprocess.DEVNULL)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.popen.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    @property
    def pid(self):
        return self.popen.pid

    def next_line(self):
        try:
            line = self.lines.get(timeout=WAIT)
        except queue.Empty:
            raise Failure(f"{os.path.basename(self.args[0])}: no output within {WAIT}s "
                          f"(so far: {self.seen})")
        check(line is not None, f"{os.path.basename(self.args[0])} ended (so far: {self.seen})")
        self.seen.append(line)
        return line

    def expect(self, *expected):
        """The next lines are exactly `expected`, in this order."""
        for want in expected:
            got = self.next_line()
            check(got == want, f"expected {want!r}, got {got!r} (so far: {self.seen})")

    def expect_prefix(self, prefix):
        line = self.next_line()
        check(line.startswith(prefix), f"expected a line starting {prefix!r}, got {line!r}")
        return line

    def wait_exit(self):
        try:
            return self.popen.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.args[0]} did not end")

    def stop(self):
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        return self.popen.returncode


def poll(what, probe, wait=WAIT):
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        result = probe()
        if result:
            return result
        time.sleep(0.1)
    raise Failure(f"timed out waiting for {what}")


def run(env, *args):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=WAIT)


def xdotool(env, *args):
    result = run(env, "xdotool", *args)
    check(result.returncode == 0 or args[0] == "search",
          f"xdotool {' '.join(args)} failed: {result.stderr.strip()}")
    return result.stdout.split()


def geometry(env, window):
    out = run(env, "xdotool", "getwindowgeometry", "--shell", window).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def visible(env, classname):
    return set(xdotool(env, "search", "--onlyvisible", "--classname", classname))


def stop_all(processes):
    for process in reversed(processes):
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_until_ready(what, args, env, ready, attempts=3):
    """Starts `args` until `ready()` holds: openbox and trayer now and then hang at start-up."""
    for attempt in range(attempts):
        process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        try:
            poll(what, lambda: ready() or process.poll() is not None)
            if process.poll() is None and ready():
                return process
            said = process.stderr.read().strip().replace("\n", " | ")
            print(f"{what} ended with {process.returncode} ({said}); starting it again",
                  file=sys.stderr)
        except Failure:
            print(f"{what} is not ready; starting it again", file=sys.stderr)
        stop_all([process])
    raise Failure(f"{what} did not start in {attempts} attempts")


def free_display():
    """A display no X server holds. Each process tries its own run of numbers (clear of the
    other end-to-end tests' runs), so that two processes never race for one display."""
    base = 2000 + (os.getpid() % 200) * 4
    for number in range(base, base + 400):
        if not os.path.exists(f"/tmp/.X{number}-lock") and \
                not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return f":{number}"
    raise Failure("no free X display")


@contextlib.contextmanager
def desktop(display, env, tray):
    """Xvfb with openbox, and trayer when `tray`; everything ended on the way out."""
    number = display.lstrip(":")
    check(not os.path.exists(f"/tmp/.X{number}-lock"), f"display {display} is in use")
    started = []
    try:
        # -noreset: by default the server resets when its last client leaves, and the probe
        # that finds it ready is its only client; a window manager connecting meanwhile dies.
        started.append(subprocess.Popen(
            ["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        poll("the X server", lambda: run(env, "xdpyinfo").returncode == 0, START)
        check(started[0].poll() is None, f"Xvfb could not start on {display}")
        # The panel is started once the window manager runs: mapped earlier it may stay unseen.
        try:
            started.append(start_until_ready(
                "openbox", ["openbox"], env,
                lambda: "window id" in run(env, "xprop", "-root",
                                           "_NET_SUPPORTING_WM_CHECK").stdout))
        except Failure as failure:
            xvfb = "runs" if started[0].poll() is None else f"ended with {started[0].returncode}"
            raise Failure(f"{failure}; the X server on {display} {xvfb}") from None
        if tray:
            started.append(start_until_ready(
                "trayer", ["trayer", "--edge", "top", "--align", "right", "--width", "10",
                           "--height", "32"], env, lambda: visible(env, "panel")))
        yield
    finally:
        stop_all(started)


# --- StatusNotifierItem ----------------------------------------------------------------------

def scenario_status_notifier(args, env):
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(service, path, interface, method, signature, values):
        reply = bus.call_sync(service, path, interface, method,
                              GLib.Variant(signature, values) if signature else None,
                              None, Gio.DBusCallFlags.NONE, WAIT * 1000, None)
        return reply.unpack() if reply is not None else ()

    def menu(service, method, signature, values):
        return call(service, "/MenuBar", "com.canonical.dbusmenu", method, signature, values)

    def click(service, item_id, event="clicked"):
        menu(service, "Event", "(isvu)", (item_id, event, GLib.Variant("i", 0), 0))

    # With trayer also running, the StatusNotifierItem is preferred.
    with desktop(args.display, env, tray=True):
        watcher = Proc([sys.executable, os.path.join(HERE, "sni_watcher.py")], env)
        try:
            watcher.expect("ready")
            for flags, labels in [([], ["Show", "Quit"]), (["--chinese"], ["显示", "退出"])]:
                probe = Proc([args.tray_probe, *flags], env)
                try:
                    probe.expect("host status_notifier")
                    _, service, sender = watcher.expect_prefix("registered ").split()
                    check(service == f"org.kde.StatusNotifierItem-{probe.pid}-1",
                          f"registered service {service}")
                    check_item(call, service)
                    menu_props = call(service, "/MenuBar", "org.freedesktop.DBus.Properties",
                                      "GetAll", "(s)", ("com.canonical.dbusmenu",))[0]
                    check(menu_props.get("Version") == 3 and menu_props.get("Status") == "normal",
                          f"menu properties {menu_props}")
                    show, quit_ = check_menu(menu, service, labels)
                    check_menu_errors(menu, service, GLib)

                    click(service, show)
                    probe.expect("menu show")
                    click(service, show, "hovered")
                    call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                         "Activate", "(ii)", (0, 0))
                    probe.expect("icon activate left released")
                    call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                         "SecondaryActivate", "(ii)", (0, 0))
                    probe.expect("icon click middle released")
                    # A host without dbusmenu support asks the item to open its menu.
                    before = visible(env, "tray_probe")
                    call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                         "ContextMenu", "(ii)", (600, 400))
                    probe.expect("icon click right released")
                    popup = poll("the context menu", lambda: visible(env, "tray_probe") - before)
                    mx, my, mwidth, mheight = geometry(env, popup.pop())
                    check((mx, my) == (600, 400), f"context menu at {mx},{my}")
                    xdotool(env, "mousemove", str(mx + mwidth // 2), str(my + mheight // 4))
                    time.sleep(0.3)  # the menu selects an item on pointer motion first
                    xdotool(env, "click", "1")
                    probe.expect("menu show")
                    call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                         "Scroll", "(is)", (3, "vertical"))
                    ids = menu(service, "EventGroup", "(a(isvu))",
                               ([(show, "clicked", GLib.Variant("i", 0), 0),
                                 (77, "clicked", GLib.Variant("i", 0), 0)],))
                    check(ids == ([77],), f"EventGroup id errors {ids}")
                    probe.expect("menu show")
                    click(service, quit_)
                    probe.expect("menu quit")
                    check(probe.wait_exit() == 0, "the probe did not end with 0 after quit")
                finally:
                    probe.stop()
        finally:
            watcher.stop()


def check_item(call, service):
    props = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                 "(s)", ("org.kde.StatusNotifierItem",))[0]
    expected = {
        "Category": "ApplicationStatus", "Id": "quillbox.trayprobe",
        "Title": "quillbox.trayprobe", "Status": "Active", "ItemIsMenu": False,
        "Menu": "/MenuBar", "ToolTip": ("", [], "", ""),
    }
    for name, value in expected.items():
        check(props.get(name) == value, f"property {name} is {props.get(name)!r}")
    pixmaps = props["IconPixmap"]
    sizes = [(w, h) for w, h, _ in pixmaps]
    check(sizes == [(32, 32), (24, 24), (16, 16)], f"icon sizes {sizes}")
    for width, height, data in pixmaps:
        # The probe's pixels are RGBA 11 22 33 80: ARGB in network order is 80 11 22 33.
        check(bytes(data) == bytes([0x80, 0x11, 0x22, 0x33]) * (width * height),
              f"{width}x{height} pixmap is not ARGB32 in network byte order")


def check_menu(menu, service, labels):
    _, (root, root_props, children) = menu(service, "GetLayout", "(iias)", (0, -1, []))
    check(root == 0 and root_props.get("children-display") == "submenu", f"root {root_props}")
    got = [child[1].get("label") for child in children]
    check(got == labels, f"menu labels {got}, expected {labels}")
    check(all(child[1].get("enabled") is True and child[2] == [] for child in children),
          f"menu items {children}")
    show, quit_ = (child[0] for child in children)

    _, (_, _, only_labels) = menu(service, "GetLayout", "(iias)", (0, 1, ["label"]))
    check([sorted(child[1]) for child in only_labels] == [["label"], ["label"]],
          f"GetLayout ignores propertyNames: {only_labels}")
    _, (_, _, no_children) = menu(service, "GetLayout", "(iias)", (0, 0, []))
    check(no_children == [], "GetLayout with depth 0 lists children")
    group = menu(service, "GetGroupProperties", "(aias)", ([show, quit_], ["label"]))[0]
    check(group == [(show, {"label": labels[0]}), (quit_, {"label": labels[1]})],
          f"GetGroupProperties {group}")
    check(menu(service, "GetProperty", "(is)", (quit_, "label")) == (labels[1],), "GetProperty")
    check(menu(service, "AboutToShow", "(i)", (0,)) == (False,), "AboutToShow")
    check(menu(service, "AboutToShowGroup", "(ai)", ([0, 42],)) == ([], [42]), "AboutToShowGroup")
    return show, quit_


def check_menu_errors(menu, service, GLib):
    for method, signature, values in [
        ("GetLayout", "(iias)", (99, -1, [])),
        ("GetProperty", "(is)", (1, "no-such-property")),
        ("Event", "(isvu)", (99, "clicked", GLib.Variant("i", 0), 0)),
        ("AboutToShow", "(i)", (-1,)),
    ]:
        try:
            menu(service, method, signature, values)
        except GLib.Error:
            continue
        raise Failure(f"{method}{values} succeeded on a missing item")


# --- XEmbed and no host ----------------------------------------------------------------------

def scenario_xembed(args, env):
    with desktop(args.display, env, tray=True):
        probe = Proc([args.tray_probe], env)
        try:
            probe.expect("host xembed")
            icon = poll("the embedded icon", lambda: visible(env, "tray_probe"))
            check(len(icon) == 1, f"icon windows {icon}")
            x, y, width, height = geometry(env, icon.pop())
            xdotool(env, "mousemove", str(x + width // 2), str(y + height // 2))

            before = visible(env, "tray_probe")
            xdotool(env, "click", "1")
            probe.expect("icon click left pressed", "icon click left released")
            time.sleep(1)  # past the double-click time, so the next clicks start afresh
            check(visible(env, "tray_probe") == before, "a left click opened a window")
            xdotool(env, "click", "--repeat", "2", "--delay", "100", "1")
            probe.expect("icon click left pressed", "icon click left released",
                         "icon click left pressed", "icon activate left pressed",
                         "icon click left released")
            time.sleep(1)

            for item, fraction in [("show", 0.25), ("quit", 0.75)]:
                before = visible(env, "tray_probe")
                xdotool(env, "mousemove", str(x + width // 2), str(y + height // 2),
                        "click", "3")
                probe.expect("icon click right pressed")
                popup = poll("the tray menu", lambda: visible(env, "tray_probe") - before)
                check(len(popup) == 1, f"new windows after a right click: {popup}")
                mx, my, mwidth, mheight = geometry(env, popup.pop())
                xdotool(env, "mousemove", str(mx + mwidth // 2),
                        str(my + int(mheight * fraction)))
                time.sleep(0.3)  # the menu selects an item on pointer motion first
                xdotool(env, "click", "1")
                probe.expect(f"menu {item}")
            check(probe.wait_exit() == 0, "the probe did not end with 0 after quit")
        finally:
            probe.stop()


def scenario_none(args, env):
    with desktop(args.display, env, tray=False):
        probe = Proc([args.tray_probe], env)
        try:
            probe.expect("host none")
        finally:
            probe.stop()


def scenario_squatted(args, env):
    # The item's bus name is taken by another program: the tray falls back (here to no tray,
    # as no XEmbed host runs) and the application goes on.
    with desktop(args.display, env, tray=False):
        watcher = Proc([sys.executable, os.path.join(HERE, "sni_watcher.py")], env)
        try:
            watcher.expect("ready")
            probe = Proc([args.tray_probe, "--squatted"], env)
            try:
                probe.expect("host none")
            finally:
                probe.stop()
        finally:
            watcher.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tray-probe", required=True)
    parser.add_argument("--display", help="default: a free one")
    parser.add_argument("scenario", choices=["status_notifier", "xembed", "none", "squatted"])
    args = parser.parse_args()
    args.display = args.display or free_display()
    env = dict(os.environ, DISPLAY=args.display, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    try:
        globals()[f"scenario_{args.scenario}"](args, env)
    except Failure as failure:
        print(f"FAIL ({args.scenario}): {failure}", file=sys.stderr)
        return 1
    print(f"ok ({args.scenario})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
