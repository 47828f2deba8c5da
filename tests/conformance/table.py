"""What every backend does, as one table: each row starts the application with a configuration,
acts as a user or a page would and says what must then be seen. The same rows run against the
fake shell, GTK under Xvfb and the Windows backend under Wine (suite.py, one driver each).

A row a backend cannot pass is named under `exceptions` with the reason; the suite skips it
there and says why. Nothing else is skipped: a step a driver cannot carry out fails the row.

Steps, in order:
  {"do": ACTION, ...}      acts (see Driver in suite.py for each action's fields)
  {"see": WHAT, ...}       waits until what is seen has the fields given (see Driver.see_*)
"""

# Every row's configuration starts from this; `appId` is made unique per run by the suite.
BASE_CONFIG = {
    "name": "Conformance", "exeTitle": "Conformance", "width": 800, "height": 600,
    "createServer": "true", "portNum": "", "targetUrl": "index.html", "useEnglish": "true",
}

# The application's own pages: the suite's driver serves this folder as the site. Each page
# names itself in its title; page 2 is where a row goes before it goes back. The top 40 pixels
# of each page are its drag region (data-quillbox-drag-region).
PAGES = ("index.html", "page2.html")

MAIN = "main"


def row(name, about, steps, config=None, exceptions=None):
    return {"name": name, "about": about, "config": config or {}, "steps": steps,
            "exceptions": exceptions or {}}


def see_main(**fields):
    return {"see": "window", "window": MAIN, **fields}


# ---- the standard keys: (keys, what follows, steps before the key) ----
# Effects: "reload" (the page loads again), "back", "forward" (history), "devtools" (the
# inspector opens), "zoom" (the page's zoom level becomes `zoom`).
_TO_PAGE2 = [{"do": "navigate", "url": "page2.html"},
             {"see": "page", "window": MAIN, "title": "Page 2"}]
_BACK_FROM_PAGE2 = _TO_PAGE2 + [{"do": "key", "keys": "alt+Left"},
                                {"see": "page", "window": MAIN, "title": "Home"}]
_ZOOMED_IN = [{"do": "key", "keys": "ctrl+plus"}, see_main(zoom=1.1)]
_DEVTOOLS = {"disableDevTool": "false"}

STANDARD_KEYS = [
    # keys, config, steps before, what is seen after
    ("F5", {}, [], [{"see": "effect", "is": "reload"}]),
    ("ctrl+r", {}, [], [{"see": "effect", "is": "reload"}]),
    ("ctrl+plus", {}, [], [see_main(zoom=1.1)]),
    ("ctrl+shift+plus", {}, [], [see_main(zoom=1.1)]),
    ("ctrl+equal", {}, [], [see_main(zoom=1.1)]),
    ("ctrl+KP_Add", {}, [], [see_main(zoom=1.1)]),
    ("ctrl+minus", {}, [], [see_main(zoom=0.9)]),
    ("ctrl+KP_Subtract", {}, [], [see_main(zoom=0.9)]),
    ("ctrl+0", {}, _ZOOMED_IN, [see_main(zoom=1.0)]),
    ("ctrl+KP_0", {}, _ZOOMED_IN, [see_main(zoom=1.0)]),
    ("ctrl+KP_Insert", {}, _ZOOMED_IN, [see_main(zoom=1.0)]),
    ("alt+Left", {}, _TO_PAGE2, [{"see": "page", "window": MAIN, "title": "Home"}]),
    ("XF86Back", {}, _TO_PAGE2, [{"see": "page", "window": MAIN, "title": "Home"}]),
    ("Button8", {}, _TO_PAGE2, [{"see": "page", "window": MAIN, "title": "Home"}]),
    ("alt+Right", {}, _BACK_FROM_PAGE2, [{"see": "page", "window": MAIN, "title": "Page 2"}]),
    ("XF86Forward", {}, _BACK_FROM_PAGE2, [{"see": "page", "window": MAIN, "title": "Page 2"}]),
    ("Button9", {}, _BACK_FROM_PAGE2, [{"see": "page", "window": MAIN, "title": "Page 2"}]),
    ("F12", _DEVTOOLS, [], [{"see": "effect", "is": "devtools"}]),
    ("ctrl+shift+i", _DEVTOOLS, [], [{"see": "effect", "is": "devtools"}]),
    # Ctrl+W closes a window the page opened, never the main window.
    ("ctrl+w", {}, [{"do": "open", "url": "page2.html", "gesture": True},
                    {"see": "windows", "count": 2}],
     [{"see": "windows", "count": 1}, see_main(visible=True)]),
    # F11 and Escape: full screen on and off, the configured size back.
    ("F11", {}, [], [see_main(fullscreen=True), {"do": "key", "keys": "F11"},
                     see_main(fullscreen=False, size=[800, 600])]),
    ("Escape", {}, [{"do": "key", "keys": "F11"}, see_main(fullscreen=True)],
     [see_main(fullscreen=False, size=[800, 600])]),
]


# What a backend lacks for a standard key, by key.
_WIN_AFTER_PAGE = ("{} is a key of the key table after the page, and the Windows backend never "
                   "hands back a key the page left (WebView2 tells no unused key); nor is it "
                   "one of the browser keys WebView2 acts on itself (F5, Ctrl+R, Ctrl+Plus, "
                   "Ctrl+Minus, F12, Ctrl+Shift+C, Back, Forward)")
_WIN_NO_XBUTTON = ("the Windows backend hands the pointer's {} button to nothing (no "
                   "WM_XBUTTONDOWN or WM_APPCOMMAND handling)")
KEY_EXCEPTIONS = {
    "ctrl+0": {"windows": _WIN_AFTER_PAGE.format("Ctrl+0")},
    "ctrl+KP_0": {"windows": _WIN_AFTER_PAGE.format("Ctrl with the keypad's 0")},
    "ctrl+KP_Insert": {"windows": _WIN_AFTER_PAGE.format("Ctrl with the keypad's Insert")},
    "ctrl+shift+i": {"windows": _WIN_AFTER_PAGE.format("Ctrl+Shift+I")},
    "ctrl+w": {"windows": _WIN_AFTER_PAGE.format("Ctrl+W")},
    "Button8": {"windows": _WIN_NO_XBUTTON.format("back")},
    "Button9": {"windows": _WIN_NO_XBUTTON.format("forward")},
}


def _key_rows():
    rows = []
    for keys, config, before, after in STANDARD_KEYS:
        # ctrl+w acts in the window the page opened, every other key in the main window.
        window = "popup" if keys == "ctrl+w" else MAIN
        rows.append(row(f"key {keys}", f"the standard key {keys}", before + [
            {"do": "key", "keys": keys, "window": window}] + after, config,
            KEY_EXCEPTIONS.get(keys)))
    return rows


# The Windows backend's frameless window: WS_POPUP with WS_THICKFRAME, a sizing frame that
# Windows draws around the page and a window manager decorates.
_WIN_FRAMELESS = ("the Windows backend's frameless window keeps WS_THICKFRAME (no WM_NCCALCSIZE "
                  "taking the frame away, no edge hit test of its own): Windows draws a sizing "
                  "border and a window manager decorates it (under Wine, openbox gives it a "
                  "title bar)")



ROWS = [
    # ---- window style and size ----
    row("window size and title", "the main window as configured",
        [see_main(visible=True, size=[800, 600], title="Conformance", decorated=True,
                  fullscreen=False, maximized=False)]),
    row("frameless window", "noFrameWindow: no title bar or borders",
        [see_main(visible=True, decorated=False)], {"noFrameWindow": "true"},
        {"windows": _WIN_FRAMELESS}),
    row("maximised at start", "maximizeWindow", [see_main(visible=True, maximized=True)],
        {"maximizeWindow": "true"}),
    row("full screen at start", "fullScreen, left with Escape to the configured size",
        [see_main(fullscreen=True), {"do": "key", "keys": "Escape"},
         see_main(fullscreen=False, size=[800, 600])], {"fullScreen": "true"}),
    row("fixed size", "resizable false: the user cannot resize the window",
        [see_main(visible=True, resizable=False, size=[800, 600])], {"resizable": "false"}),

    # ---- the title rule ----
    row("title from the page", "no exeTitle: the window shows its page's title",
        [{"do": "title", "title": "Ledger"}, see_main(title="Ledger")], {"exeTitle": ""}),
    row("configured title holds", "exeTitle: the page's title does not replace it",
        [{"do": "title", "title": "Ledger"}, {"see": "page", "window": MAIN, "title": "Ledger"},
         see_main(title="Conformance")]),

    # ---- the standard keys ----
    *_key_rows(),
    row("zoom remembered", "the zoom level holds across a restart",
        [{"do": "key", "keys": "ctrl+plus"}, see_main(zoom=1.1), {"do": "restart"},
         see_main(visible=True, zoom=1.1)],
        exceptions={"windows": "Ctrl+Plus zooms by WebView2's own browser key, which the "
                               "policy never hears: the backend has no ZoomFactorChanged handler "
                               "to keep the level"}),

    # ---- links ----
    row("mail link opens outside", "a clicked mailto: link goes to the desktop's opener",
        [{"do": "navigate", "url": "mailto:a@b.example", "gesture": True},
         {"see": "opened", "urls": ["mailto:a@b.example"]},
         {"see": "page", "window": MAIN, "title": "Home"}]),
    row("mail link without a click", "a page alone starts no desktop program",
        [{"do": "navigate", "url": "mailto:a@b.example", "gesture": False},
         {"do": "navigate", "url": "page2.html"},
         {"see": "page", "window": MAIN, "title": "Page 2"}, {"see": "opened", "urls": []}]),
    row("mail link with an attachment", "an attachment parameter never reaches the opener",
        [{"do": "navigate", "url": "mailto:a@b.example?attach=/etc/passwd", "gesture": True},
         {"do": "navigate", "url": "page2.html"},
         {"see": "page", "window": MAIN, "title": "Page 2"}, {"see": "opened", "urls": []}]),

    # ---- page commands ----
    # A command of an extension that is not attached is unknown to every page: the window-state
    # extension (savePosition) brings one that touches nothing outside the application's data.
    row("own page command granted", "the application's own page may ask for its commands",
        [{"do": "call", "command": "window_state.filename", "args": {}, "as": "a"},
         {"see": "reply", "as": "a", "ok": True}], {"savePosition": "true"}),
    row("foreign page command refused", "another site's frame may not",
        [{"do": "call", "command": "window_state.filename", "args": {}, "as": "a",
          "from": "foreign"},
         {"see": "reply", "as": "a", "ok": False}], {"savePosition": "true"}),
    row("opener needs a click", "shell.open without a click is refused, with one it opens",
        [{"do": "call", "command": "shell.open", "args": {"url": "https://example.org/"},
          "as": "a", "gesture": False},
         {"see": "reply", "as": "a", "ok": False},
         {"do": "call", "command": "shell.open", "args": {"url": "https://example.org/"},
          "as": "b", "gesture": True},
         {"see": "reply", "as": "b", "ok": True},
         {"see": "opened", "urls": ["https://example.org/"]}], {"newWindowInBrowser": "true"}),
    row("page sets the title", "set_title from the page",
        [{"do": "call", "command": "set_title", "args": {"title": "Called"}, "as": "a"},
         {"see": "reply", "as": "a", "ok": True}, see_main(title="Called")]),

    # ---- windows a page opens ----
    row("window on a click", "window.open on a click opens the application's second window",
        [{"do": "open", "url": "page2.html", "gesture": True},
         {"see": "windows", "count": 2},
         {"see": "page", "window": "popup", "title": "Page 2"}]),
    row("no window without a click", "a page alone opens no window",
        [{"do": "open", "url": "page2.html", "gesture": False},
         {"do": "navigate", "url": "page2.html"},
         {"see": "page", "window": MAIN, "title": "Page 2"},
         {"see": "windows", "count": 1}]),
    row("new windows in the browser", "newWindowInBrowser: a clicked link with target _blank "
        "goes to the opener",
        [{"do": "open", "url": "https://example.org/", "gesture": True, "link": True},
         {"see": "opened", "urls": ["https://example.org/"]},
         {"see": "windows", "count": 1}], {"newWindowInBrowser": "true"}),

    # ---- script dialogs ----
    row("alert", "alert shows the application's dialog and waits for it",
        [{"do": "alert", "message": "Saved"},
         {"see": "dialog", "shown": True, "text": "Saved"},
         {"do": "answer", "ok": True},
         {"see": "dialog", "shown": False}]),

    # ---- close, hide, quit ----
    row("close quits", "closing the main window ends the application",
        [see_main(visible=True), {"do": "close"}, {"see": "running", "is": False}]),
    row("quit asks first", "quitTip: closing asks; No keeps it, Yes quits",
        [see_main(visible=True), {"do": "close"},
         {"see": "dialog", "shown": True}, {"do": "answer", "ok": False},
         {"see": "dialog", "shown": False}, {"see": "running", "is": True},
         {"do": "close"}, {"see": "dialog", "shown": True}, {"do": "answer", "ok": True},
         {"see": "running", "is": False}], {"quitTip": "true"}),
    row("close hides to the tray", "hideWhenClose: closing hides, the tray's Show shows",
        [see_main(visible=True), {"do": "close"}, see_main(visible=False),
         {"see": "running", "is": True}, {"do": "tray", "item": "show"},
         see_main(visible=True)], {"hideWhenClose": "true"}),
    row("minimise hides to the tray", "hideWhenMinimize: minimising hides",
        [see_main(visible=True), {"do": "minimize"}, see_main(visible=False),
         {"see": "running", "is": True}], {"hideWhenMinimize": "true"}),
    row("tray quit", "the tray's Quit ends the application",
        [see_main(visible=True), {"do": "tray", "item": "quit"},
         {"see": "running", "is": False}], {"hideWhenClose": "true"}),

    # ---- second start ----
    # The first copy's window is focused only: a minimised one stays minimised.
    row("second start hands over", "singleInstance: a second start ends and the first copy "
        "runs on, its window as it was",
        [see_main(visible=True), {"do": "second_start"},
         {"see": "second_start", "exited": True}, {"see": "running", "is": True},
         see_main(visible=True, minimized=False), {"do": "minimize"}, see_main(minimized=True),
         {"do": "second_start"}, {"see": "second_start", "exited": True},
         see_main(visible=True, minimized=True)],
        {"singleInstance": "true"}),

    # ---- window state ----
    row("window state remembered", "savePosition: size and place come back after a restart",
        [see_main(visible=True), {"do": "place", "size": [700, 500], "position": [200, 150]},
         see_main(size=[700, 500], position=[200, 150]), {"do": "restart"},
         see_main(visible=True, size=[700, 500], position=[200, 150])],
        {"savePosition": "true"}),
    row("maximised state remembered", "savePosition: a maximised window comes back maximised",
        [see_main(visible=True), {"do": "maximize"}, see_main(maximized=True),
         {"do": "restart"}, see_main(visible=True, maximized=True)],
        {"savePosition": "true"}),

    # ---- a popup and its settings ----
    row("popup with its requested size", "with the second window open, a page's next window is "
        "a popup of the size it asked for, titled by its page",
        [{"do": "open", "url": "page2.html", "gesture": True}, {"see": "windows", "count": 2},
         {"do": "open", "url": "page2.html", "gesture": True, "features": "width=400,height=300"},
         {"see": "windows", "count": 3},
         {"see": "window", "window": "popup-1", "size": [400, 300], "title": "Page 2"}]),

    # ---- permissions and notifications ----
    row("permission asked and remembered", "a page's location request asks the user once; the "
        "answer holds after a restart",
        [{"do": "permission", "kind": "geolocation", "as": "a"},
         {"see": "dialog", "shown": True, "text": "know your location"},
         {"do": "answer", "ok": True}, {"see": "permission", "as": "a", "granted": True},
         {"do": "restart"}, {"do": "permission", "kind": "geolocation", "as": "b"},
         {"see": "permission", "as": "b", "granted": True}, {"see": "dialog", "shown": False}]),
    row("permission refused", "No refuses the request",
        [{"do": "permission", "kind": "geolocation", "as": "a"},
         {"see": "dialog", "shown": True}, {"do": "answer", "ok": False},
         {"see": "permission", "as": "a", "granted": False}]),
    row("own page notifies", "the application's own page shows a desktop notification",
        [{"do": "notify", "title": "Backup done"},
         {"see": "notification", "title": "Backup done"}],
        exceptions={"windows": "the Windows backend shows no desktop notification (notify "
                               "answers unavailable: a toast needs an AppUserModelID) and takes "
                               "no page's notification (NotificationReceived is not handled)"}),

    # ---- a frameless window's drag region and edges ----
    row("drag region moves the window", "a frameless window moves by its drag region",
        [see_main(visible=True), {"do": "place", "position": [100, 100]},
         see_main(position=[100, 100]), {"do": "drag", "by": [60, 40]},
         see_main(position=[160, 140])], {"noFrameWindow": "true"},
        {"windows": _WIN_FRAMELESS + "; the system move window.start_dragging begins then "
                    "ends short by that frame (a drag by [60, 40] moves the window by [59, 20]: "
                    "its left border and title bar)"}),
    row("edges resize a frameless window", "a frameless window resizes from its right edge",
        [see_main(visible=True, size=[800, 600]), {"do": "drag_edge", "edge": "right", "by": 50},
         see_main(size=[850, 600])], {"noFrameWindow": "true"},
        {"windows": "the Windows backend ignores resize_border: a press just inside the "
                    "frameless window's edge goes to the page (no WM_NCHITTEST answering "
                    "HTRIGHT), and " + _WIN_FRAMELESS}),

    # ---- downloads ----
    row("download", "a download lands in the Downloads folder under its name",
        [{"do": "download", "name": "report.txt", "gesture": True},
         {"see": "downloaded", "name": "report.txt", "exists": True}]),
]
