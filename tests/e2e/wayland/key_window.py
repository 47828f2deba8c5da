#!/usr/bin/env python3
"""Another program's window for the Wayland tests: titled by its argument, it writes "shown" once
mapped and "press <key name>" for each key it receives."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    window = Gtk.Window(title=sys.argv[1])
    window.set_default_size(300, 200)
    window.connect("destroy", Gtk.main_quit)
    window.connect("key-press-event",
                   lambda _, event: print("press", Gdk.keyval_name(event.keyval), flush=True))
    window.connect("map", lambda *_: print("shown", flush=True))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
