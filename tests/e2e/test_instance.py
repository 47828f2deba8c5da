#!/usr/bin/env python3
"""One running instance with the focus handed over, start at login, and the window's size and
place kept from one run to the next."""

import json
import os
import re
import signal
import time
from pathlib import Path

from harness import App, Desktop, DesktopTest, free_port, main, wait_for

FIELDS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
          "fullscreen"]


class InstanceTest(DesktopTest):

    def start(self, app):
        started = App(self.desk, app.folder).start()
        self.addCleanup(started.stop)
        return started

    def other_window(self):
        """A window of another program, which then has the focus."""
        self.others = getattr(self, "others", 0) + 1
        name = f"otherprogram{self.others}"
        other = self.desk.spawn(["xmessage", "-name", name, "another program"])
        self.addCleanup(other.kill)
        win = int(wait_for(lambda: self.desk.x("xdotool", "search", "--onlyvisible",
                                                "--classname", name, check=False).split(), 10,
                           what="the other window")[0])

        def focused():
            self.desk.x("wmctrl", "-i", "-a", hex(win), check=False)
            return self.desk.active_window() == win
        wait_for(focused, 10, interval=0.3, what="the other window focused")
        return win


class SingleInstance(InstanceTest):
    def assert_handed_over(self, second):
        self.assertEqual(second.wait_exit(), 0)
        # It ended before its own set-up: no keys registered, no server, no window.
        self.assertEqual(second.lines(), [])
        time.sleep(1)  # the running instance acts on the hand-over and shows nothing of it

    def test_second_start_exits_0_and_the_first_takes_the_focus(self):
        cases = [dict(createServer="true", portNum=""),
                 dict(createServer="true", portNum=str(free_port())),
                 dict(createServer="false")]
        for number, config in enumerate(cases):
            with self.subTest(config=config):
                app = self.package(singleInstance="true", appId=f"Focus {number}", **config)
                first = self.start(app)
                win = first.main_window()
                self.other_window()
                self.assert_handed_over(self.start(app))
                wait_for(lambda: self.desk.active_window() == win, 10,
                         what=f"the first instance focused (active "
                              f"{self.desk.active_window():#x}, main {win:#x})")
                first.assert_running()
                first.stop()

    def test_a_minimised_window_stays_minimised(self):
        app = self.package(singleInstance="true")
        first = self.start(app)
        win = first.main_window()
        self.desk.x("xdotool", "windowminimize", str(win))
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in self.desk.wm_state(win), 10,
                 what="the window minimised")
        self.assert_handed_over(self.start(app))
        first.assert_running()
        self.assertIn("_NET_WM_STATE_HIDDEN", self.desk.wm_state(win))

    def test_a_window_hidden_in_the_tray_stays_hidden(self):
        self.desk.start_watcher()
        app = self.package(singleInstance="true", hideWhenClose="true")
        first = self.start(app)
        win = first.main_window()
        self.desk.x("wmctrl", "-i", "-c", hex(win))
        wait_for(lambda: self.desk.geometry(win)["map_state"] == "IsUnMapped", 10,
                 what="the window hidden")
        self.assert_handed_over(self.start(app))
        first.assert_running()
        self.assertEqual(self.desk.geometry(win)["map_state"], "IsUnMapped")
        self.assertEqual(self.desk.windows_of(first.proc.pid), [])

    def test_without_single_instance_both_run(self):
        app = self.package(singleInstance="false")
        first, second = self.start(app), self.start(app)
        self.assertNotEqual(first.main_window(), second.main_window())

    def test_a_runtime_folder_it_cannot_use_does_not_stop_the_start(self):
        # Another user's folder where the lock would go (as /tmp/quillbox-<uid> can be when
        # XDG_RUNTIME_DIR is unset): the application starts without the guard and says so.
        foreign = self.desk.tmp / "foreign-runtime"
        foreign.mkdir(mode=0o700)
        os.chown(foreign, 65534, 65534)
        app = self.package(singleInstance="true")
        started = App(self.desk, app.folder).start(env={"XDG_RUNTIME_DIR": str(foreign)})
        self.addCleanup(started.stop)
        started.main_window()
        started.assert_running()
        wait_for(lambda: "running without the single-instance guard" in started.stderr(), 10,
                 what=f"the line on standard error; got {started.stderr()!r}")

    def test_a_killed_holder_does_not_block_the_next_start(self):
        app = self.package(singleInstance="true")
        first = self.start(app)
        first.main_window()
        os.killpg(first.proc.pid, signal.SIGKILL)
        first.proc.wait(5)
        self.start(app).main_window()

    def test_two_starts_at_once_leave_one_running(self):
        app = self.package(singleInstance="true")
        starts = [self.start(app), self.start(app)]
        wait_for(lambda: any(s.proc.poll() is not None for s in starts), 20,
                 what="one start handing over")
        ended = [s for s in starts if s.proc.poll() is not None]
        self.assertEqual(len(ended), 1)
        self.assertEqual(ended[0].proc.returncode, 0)
        running = next(s for s in starts if s is not ended[0])
        running.main_window()


class StartAtLogin(InstanceTest):
    def test_the_entry_is_written_and_kept(self):
        app = self.package(name="my app", appId="My App 2!", autoStart="true")
        entry = Path(self.desk.env["XDG_CONFIG_HOME"]) / "autostart" / \
            "marrowgatekit.MyApp2.desktop"
        running = self.start(app)
        running.main_window()
        text = wait_for(lambda: entry.exists() and entry.read_text(), 10, what=str(entry))
        lines = text.splitlines()
        self.assertEqual(lines[0], "[Desktop Entry]")
        self.assertIn("Type=Application", lines)
        self.assertIn(f'Exec="{app.exe}"', lines)
        self.assertIn("Name=Quillbox Example", lines)  # the application's, not the runtime's
        self.assertIn(" ", str(app.exe))
        running.stop()

        # Started with autoStart off, the program leaves the entry alone.
        again = self.package(name="my app again", appId="My App 2!", autoStart="false")
        entry.unlink()
        entry.write_text(text)
        self.start(again).main_window()
        self.assertEqual(entry.read_text(), text)

    def test_no_entry_when_off(self):
        app = self.package(autoStart="false")
        self.start(app).main_window()
        self.assertFalse((Path(self.desk.env["XDG_CONFIG_HOME"]) / "autostart").exists())


class WindowState(InstanceTest):
    def state_file(self, app_id="Quillbox Example"):
        ident = "marrowgatekit." + re.sub(r"[^A-Za-z0-9]", "", app_id)
        return Path(self.desk.env["XDG_CONFIG_HOME"]) / ident / ".window-state.json"

    def frame(self, win):
        """The outer frame's left and top edge: the client's place less the frame's extents."""
        geo = self.desk.geometry(win)
        extents = re.findall(r"\d+", self.desk.prop(win, "_NET_FRAME_EXTENTS").split("=")[-1])
        left, _, top, _ = (int(n) for n in extents) if len(extents) == 4 else (0, 0, 0, 0)
        return geo["x"] - left, geo["y"] - top

    def settle(self, win, x, y, width, height):
        self.desk.x("xdotool", "windowsize", str(win), str(width), str(height))
        self.desk.x("xdotool", "windowmove", str(win), str(x), str(y))
        wait_for(lambda: self.frame(win) == (x, y) and
                 (self.desk.geometry(win)["width"], self.desk.geometry(win)["height"]) ==
                 (width, height), 10,
                 what=f"frame at {x},{y} and size {width}x{height}; now {self.frame(win)} "
                      f"{self.desk.geometry(win)}")

    def test_geometry_survives_a_restart(self):
        app = self.package(savePosition="true", resizable="true")
        first = self.start(app)
        win = first.main_window()
        self.settle(win, 150, 120, 700, 450)
        before = self.frame(win)
        self.settle(win, 310, 190, 640, 420)
        client = self.desk.geometry(win)
        self.desk.x("wmctrl", "-i", "-c", hex(win))
        self.assertEqual(first.wait_exit(), 0)

        text = self.state_file().read_text()
        self.assertTrue(text.startswith('{\n  "main": {\n    "width": '), text)
        state = json.loads(text)
        self.assertEqual(list(state), ["main"])
        self.assertEqual(list(state["main"]), FIELDS)
        self.assertEqual({k: state["main"][k] for k in FIELDS}, dict(
            width=640, height=420, x=310, y=190, prev_x=before[0], prev_y=before[1],
            maximized=False, visible=True, decorated=True, fullscreen=False))

        second = self.start(app)
        win = second.main_window()
        wait_for(lambda: self.desk.geometry(win) == client, 10,
                 what=f"the window as it was: {client}, now {self.desk.geometry(win)}")
        self.assertEqual(self.frame(win), (310, 190))

    def test_a_maximised_window_comes_back_maximised(self):
        # The close of a maximised window records neither its size nor its place; the place
        # of the last move is kept.
        app = self.package(savePosition="true", resizable="true")
        first = self.start(app)
        win = first.main_window()
        self.settle(win, 200, 150, 660, 440)
        self.desk.x("wmctrl", "-i", "-r", hex(win), "-b", "add,maximized_vert,maximized_horz")
        wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in self.desk.wm_state(win), 10,
                 what="the window maximised")
        self.desk.x("wmctrl", "-i", "-c", hex(win))
        self.assertEqual(first.wait_exit(), 0)
        state = json.loads(self.state_file().read_text())["main"]
        self.assertEqual((state["x"], state["y"], state["maximized"]), (200, 150, True))

        win = self.start(app).main_window()
        wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in self.desk.wm_state(win), 10,
                 what="the window maximised again")

    def test_a_busy_window_keeps_its_last_place_when_maximised(self):
        # The window is moved and maximised while the application cannot answer: it reads
        # the move's event after the window already fills the screen. The place of the move
        # is kept, not the maximised frame's.
        app = self.package(savePosition="true", resizable="true")
        first = self.start(app)
        win = first.main_window()
        self.settle(win, 200, 150, 660, 440)
        first.proc.send_signal(signal.SIGSTOP)
        try:
            self.desk.x("xdotool", "windowmove", str(win), "330", "210")
            wait_for(lambda: self.frame(win) == (330, 210), 10, what="the frame at 330,210")
            self.desk.x("wmctrl", "-i", "-r", hex(win), "-b", "add,maximized_vert,maximized_horz")
            wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in self.desk.wm_state(win), 10,
                     what="the window maximised")
        finally:
            first.proc.send_signal(signal.SIGCONT)
        self.desk.x("wmctrl", "-i", "-c", hex(win))
        self.assertEqual(first.wait_exit(), 0)
        state = json.loads(self.state_file().read_text())["main"]
        self.assertEqual((state["x"], state["y"], state["prev_x"], state["prev_y"],
                          state["maximized"]), (330, 210, 200, 150, True))

    def test_nothing_is_written_when_off(self):
        app = self.package(savePosition="false")
        first = self.start(app)
        win = first.main_window()
        self.desk.x("wmctrl", "-i", "-c", hex(win))
        self.assertEqual(first.wait_exit(), 0)
        self.assertFalse(self.state_file().parent.joinpath(".window-state.json").exists())


if __name__ == "__main__":
    main()
