#!/usr/bin/env python3
"""Runs the rows of table.py against one backend through its driver:

    suite.py fake|gtk|windows [DRIVER ARGUMENTS...] [-- UNITTEST ARGUMENTS...]

Each row is one test case. A driver acts and sees as a user (or the page) of its backend would;
the rows and the way they are judged are the same for every backend.

A driver is a class with:
  name                     "fake", "gtk" or "windows": the key of the table's exceptions
  patience                 seconds a `see` step waits for what it expects
  start(config, site)      packages `site` with `config` and starts the application
  stop()                   ends whatever of the row still runs, and cleans up after it
  describe()               what helps to read a failure (the application's last lines...)
  do_ACTION(step)          one per action below
  see_WHAT(step)           one per observation below: a dict of what is seen now, or None
                           when there is nothing (no such window)
A driver that cannot carry out a step raises Unsupported: the row fails unless the table names
it as an exception for that backend.

Actions ({"do": ACTION, ...}); `window` is "main" (the default), "popup" (the window a page
opened last) or a window's label:
  key       keys: an xdotool key combination ("ctrl+plus", "F11") or "Button8"/"Button9"
            (the mouse's back and forward buttons), pressed and released in `window`
  navigate  url, gesture (default true): the main window's page follows a link (gesture: the
            user clicked it) to an address, relative ones against the site's pages
  open      url, gesture, features (optional window.open features): the main window's page
            asks for a window; link (default false): the request is the user's click on a link
            with target _blank to `url`, not window.open
  title     title: the main window's page changes its document title
  call      command, args, as, gesture (default false), from ("own", the default, or
            "foreign": another site's frame in the page): the page calls a page command; the
            reply is kept as `as`
  alert     message: the main window's page calls alert()
  answer    ok: the user answers the message box shown now (Yes/OK or No/Cancel)
  permission kind ("geolocation"), as: the page asks for a permission; the answer kept as `as`
  notify    title: the main window's page shows a notification
  download  name, gesture: the page downloads a small file under `name`
  close     the user closes `window` with the title bar's close button (the window manager)
  minimize  the user minimises the main window
  maximize  the user maximises the main window
  place     size [w, h] and/or position [x, y]: the user resizes or moves the main window
  drag      by [dx, dy]: the user drags the frameless main window by its drag region
  drag_edge edge ("right"), by: the user drags the frameless main window's edge
  tray      item ("show", "quit"): the user chooses a tray menu item
  second_start  the application is started again while it runs
  restart   the user quits the application (as `close` does, answering any question yes) and
            starts it again with the same data

Observations ({"see": WHAT, ...}: the fields given must match what is seen):
  window    window: visible, fullscreen, maximized, minimized, decorated, resizable (bools),
            title, size [w, h] and position [x, y] (the outer frame's, logical pixels, within
            2), zoom (the page's zoom level, within 0.02)
  windows   count: how many of the application's windows are shown
  page      window: title (the document's title of the page the window shows)
  effect    is: what the last key did: "reload" or "devtools"
  opened    urls: every address given to the desktop's opener, in order
  reply     as: ok (the page command's reply was a success)
  dialog    shown: whether one of the application's message boxes is shown; text: in its text
  running   is: whether the application runs
  second_start  exited: whether the second start ended
  permission as: granted (what the page was told)
  notification  title: among the notifications shown
  downloaded name: exists (the default: true) in the Downloads folder with the page's content
"""

import importlib
import re
import sys
import time
import unittest
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import table  # noqa: E402

SITE = HERE / "site"


class Unsupported(Exception):
    """The driver cannot carry out this step on its backend."""


# Fields that choose what is looked at, not what it must be.
SELECTORS = {"see", "window", "as", "name"}
# Fields compared within a tolerance.
TOLERANCE = {"size": 2, "position": 2, "zoom": 0.02}


def mismatches(expected, seen):
    """The fields of `expected` that `seen` does not have, as "field: expected X, seen Y"."""
    wrong = []
    for field, want in expected.items():
        if field in SELECTORS:
            continue
        have = (seen or {}).get(field, None) if seen is not None else None
        if not matches(field, want, have):
            wrong.append(f"{field}: expected {want!r}, seen {have!r}")
    return wrong


def matches(field, want, have):
    if have is None:
        return want is None
    if field in TOLERANCE:
        want_all = want if isinstance(want, list) else [want]
        have_all = have if isinstance(have, (list, tuple)) else [have]
        return len(want_all) == len(have_all) and all(
            abs(w - h) <= TOLERANCE[field] for w, h in zip(want_all, have_all))
    if field == "text":
        texts = have if isinstance(have, list) else [have]
        return any(want in text for text in texts)
    # A single value against what may be several at once (effects, notifications): among them.
    if isinstance(have, list) and not isinstance(want, list):
        return want in have
    return want == have


def slug(name):
    return re.sub(r"[^a-z0-9]+", "_", name.lower()).strip("_")


def run_row(case, driver, row):
    config = dict(table.BASE_CONFIG, appId=f"conformance-{uuid.uuid4().hex[:12]}", **row["config"])
    driver.start(config, SITE)
    case.addCleanup(driver.stop)
    for number, step in enumerate(row["steps"], 1):
        where = f"step {number} {step}"
        try:
            if "do" in step:
                getattr(driver, "do_" + step["do"])(step)
            else:
                see(driver, step, where)
        except Unsupported as reason:
            case.fail(f"{where}: the {driver.name} driver cannot do this: {reason}. Make it "
                      f"work, or name the row as an exception for {driver.name} in table.py")
        except AssertionError:
            raise
        except Exception as error:  # a driver's failure to act is the row's failure
            case.fail(f"{where}: {type(error).__name__}: {error}\n{driver.describe()}")


# What a step expects when it does not say.
DEFAULTS = {"downloaded": {"exists": True}}


def see(driver, step, where):
    look = getattr(driver, "see_" + step["see"])
    step = {**DEFAULTS.get(step["see"], {}), **step}
    deadline = time.monotonic() + driver.patience
    while True:
        seen = look(step)
        wrong = mismatches(step, seen)
        if not wrong:
            return
        if time.monotonic() >= deadline:
            raise AssertionError(f"{where}: {'; '.join(wrong)}\n{driver.describe()}")
        time.sleep(0.1)


def make_case(driver_factory, backend):
    """A TestCase class with one test per row of the table."""
    class Conformance(unittest.TestCase):
        maxDiff = None

    for row in table.ROWS:
        def test(self, row=row):
            reason = row["exceptions"].get(backend)
            if reason:
                self.skipTest(f"exception on {backend}: {reason}")
            run_row(self, driver_factory(), row)
        test.__doc__ = row["about"]
        name = "test_" + slug(row["name"])
        assert not hasattr(Conformance, name), f"two rows are named {row['name']!r}"
        setattr(Conformance, name, test)
    Conformance.__name__ = Conformance.__qualname__ = f"Conformance_{backend}"
    return Conformance


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    backend, rest = argv[1], argv[2:]
    driver_args, unittest_args = (rest[:rest.index("--")], rest[rest.index("--") + 1:]) \
        if "--" in rest else (rest, [])
    # Drivers import this file as `suite`: one module, so that their Unsupported is this one.
    sys.modules.setdefault("suite", sys.modules[__name__])
    module = importlib.import_module(f"driver_{backend}")
    setup = module.setup(driver_args)  # the backend's shared state (a display, a prefix...)
    try:
        case = make_case(lambda: module.Driver(setup), backend)
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
        if unittest_args:  # -k PATTERN: only the rows whose test name holds PATTERN
            pattern = unittest_args[unittest_args.index("-k") + 1]
            suite = unittest.TestSuite(t for t in suite if pattern in t.id())
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        module.teardown(setup)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main(sys.argv)
