#!/usr/bin/env python3
"""A frameless window moved by its page's drag region (the attribute or the CSS property),
maximised by a double click there, resized by its own edges; controls and no-drag parts stay
the page's."""

import time

from harness import DesktopTest, WaylandDesktop, main, wait_for

# A title bar marked by the attribute, with a button; a second bar marked by a style sheet rule,
# with a part that says no-drag. The page counts the button's clicks in its title.
PAGE = """<!doctype html><html><head><meta charset='utf-8'><title>clicks=0</title>
<style>
  html, body { margin: 0; height: 100%; background: #123; }
  #bar { position: fixed; left: 0; top: 0; right: 0; height: 40px; background: #456; }
  #bar button { position: absolute; right: 0; top: 0; width: 60px; height: 40px; }
  .css-bar { position: fixed; left: 0; top: 100px; width: 400px; height: 40px;
             background: #654; -webkit-app-region: drag; }
  .css-bar .free { position: absolute; right: 0; width: 100px; height: 40px;
                   app-region: no-drag; background: #999; }
</style></head><body>
<div id="bar" data-quillbox-drag-region><button>x</button></div>
<div class="css-bar"><span class="free"></span></div>
<script>
  let clicks = 0;
  document.querySelector('#bar button').addEventListener('click',
      () => { document.title = 'clicks=' + ++clicks; });
</script></body></html>"""

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


class FramelessTest(DesktopTest):
    defaults = dict(DesktopTest.defaults, exeTitle="", createServer="true", portNum="",
                    targetUrl="index.html", resizable="true", noFrameWindow="true")

    def setUp(self):
        super().setUp()
        self.site = self.desk.tmp / "site"
        self.site.mkdir()
        (self.site / "index.html").write_text(PAGE)

    def launch(self, **config):
        app = self.start(site=self.site, **config)
        win = app.main_window()
        wait_for(lambda: self.desk.title(win) == "clicks=0", 20, what="the page")
        time.sleep(0.5)  # the page script has read the style sheets
        return app, win

    def drag(self, win, x, y, dx, dy):
        """Presses at x,y of the window, moves by dx,dy while holding, lets go."""
        self.desk.x("xdotool", "mousemove", "--window", str(win), str(x), str(y),
                    "mousedown", "1", "sleep", "0.5",
                    "mousemove_relative", "--", str(dx // 2), str(dy // 2), "sleep", "0.3",
                    "mousemove_relative", "--", str(dx - dx // 2), str(dy - dy // 2),
                    "sleep", "0.5", "mouseup", "1")
        time.sleep(0.5)

    def where(self, win):
        geo = self.desk.geometry(win)
        return geo["x"], geo["y"], geo["width"], geo["height"]

    def test_drag_regions_move_the_window(self):
        app, win = self.launch()
        cases = [
            # where the press is, whether the window moves
            ("the attribute's bar", (200, 20), True),
            ("the style sheet's bar", (100, 120), True),
            ("a button in the bar", (770, 20), False),
            ("a no-drag part", (350, 120), False),
            ("the rest of the page", (300, 400), False),
        ]
        for name, (x, y), moves in cases:
            with self.subTest(name):
                x0, y0, _, _ = self.where(win)
                self.drag(win, x, y, 120, 80)
                x1, y1, _, _ = self.where(win)
                if moves:
                    self.assertTrue(abs(x1 - x0 - 120) <= 10 and abs(y1 - y0 - 80) <= 10,
                                    f"moved from {(x0, y0)} to {(x1, y1)}")
                else:
                    self.assertEqual((x1, y1), (x0, y0))
        # The button in the bar keeps its clicks.
        self.desk.x("xdotool", "mousemove", "--window", str(win), "770", "20", "click", "1")
        wait_for(lambda: self.desk.title(win) == "clicks=1", 10,
                 what=f"the button's click, title {self.desk.title(win)!r}")

    def test_double_click_maximises(self):
        app, win = self.launch()
        self.desk.x("xdotool", "mousemove", "--window", str(win), "200", "20",
                    "click", "--repeat", "2", "--delay", "80", "1")
        wait_for(lambda: MAXIMIZED <= self.desk.wm_state(win), 10, what="maximised")
        wait_for(lambda: self.where(win)[2:] == (1280, 800), 10,
                 what=f"the screen's size, now {self.where(win)}")

    def test_edges_resize_a_resizable_window(self):
        app, win = self.launch()
        x0, y0, w0, h0 = self.where(win)
        self.drag(win, w0 - 2, 300, 100, 0)  # the right edge
        wait_for(lambda: abs(self.where(win)[2] - (w0 + 100)) <= 10, 10,
                 what=f"wider by 100, now {self.where(win)}")
        _, _, w1, h1 = self.where(win)
        self.drag(win, 300, h1 - 2, 0, -100)  # the bottom edge
        wait_for(lambda: abs(self.where(win)[3] - (h1 - 100)) <= 10, 10,
                 what=f"lower by 100, now {self.where(win)}")
        app.stop()

        # A window of a fixed size has no such edges.
        app, win = self.launch(resizable="false")
        x0, y0, w0, h0 = self.where(win)
        self.drag(win, w0 - 2, 300, 100, 0)
        self.assertEqual(self.where(win)[2:], (w0, h0))

    def test_a_framed_window_leaves_the_page_alone(self):
        app, win = self.launch(noFrameWindow="false")
        x0, y0, _, _ = self.where(win)
        self.drag(win, 200, 20, 120, 80)
        self.assertEqual(self.where(win)[:2], (x0, y0))


class WaylandFramelessTest(DesktopTest):
    """On Wayland the compositor moves the window (xdg_toplevel.move with the press's serial)."""

    desktop = WaylandDesktop
    defaults = FramelessTest.defaults

    def launch(self):
        site = self.desk.tmp / "site"
        site.mkdir()
        (site / "index.html").write_text(PAGE)
        app = self.start(site=site)
        win = app.main_window()
        wait_for(lambda: (self.desk.window(win) or {}).get("title") == "clicks=0", 20,
                 what="the page")
        time.sleep(0.5)
        return app, win

    def drag(self, win, x, y, dx, dy):
        w = self.desk.window(win)
        self.desk.send_input(f"move {w['x'] + x} {w['y'] + y}")
        self.desk.send_input("press 1")
        time.sleep(0.5)
        self.desk.send_input(f"move {w['x'] + x + dx // 2} {w['y'] + y + dy // 2}")
        time.sleep(0.2)
        self.desk.send_input(f"move {w['x'] + x + dx} {w['y'] + y + dy}")
        time.sleep(0.3)
        self.desk.send_input("release 1")
        time.sleep(0.5)
        return w, self.desk.window(win)

    def test_drag_region_moves_the_window(self):
        app, win = self.launch()
        for name, (x, y), moves in [("the bar", (200, 20), True),
                                    ("the page", (300, 400), False)]:
            with self.subTest(name):
                before, now = self.drag(win, x, y, 120, 80)
                if moves:
                    # The compositor moves the window from where the pointer is when the move
                    # starts, once it has gone a few pixels: most of the way, not all.
                    self.assertGreater(now["x"] - before["x"], 40)
                    self.assertGreater(now["y"] - before["y"], 25)
                else:
                    self.assertEqual((now["x"], now["y"]), (before["x"], before["y"]))

    def test_edges_resize(self):
        app, win = self.launch()
        w = self.desk.window(win)
        self.drag(win, w["width"] - 2, 300, 100, 0)
        wait_for(lambda: abs(self.desk.window(win)["width"] - (w["width"] + 100)) <= 10, 10,
                 what=f"wider by 100, now {self.desk.window(win)}")


if __name__ == "__main__":
    main()
