#!/usr/bin/env python3
"""Another program's window for the Wayland tests, titled by its argument. It writes "shown" once
mapped, "press <key name>" for each key it receives and, as a launcher (a dock, a menu) does
when clicked, "token <id>": an activation token that lets the program it starts take the
focus."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, Gtk  # noqa: E402


def token(*_):
    context = Gdk.Display.get_default().get_app_launch_context()
    info = Gio.AppInfo.create_from_commandline("true", None, Gio.AppInfoCreateFlags.NONE)
    print("token", context.get_startup_notify_id(info, []), flush=True)


def main():
    window = Gtk.Window(title=sys.argv[1])
    window.set_default_size(300, 200)
    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
    window.connect("destroy", Gtk.main_quit)
    window.connect("key-press-event",
                   lambda _, event: print("press", Gdk.keyval_name(event.keyval), flush=True))
    window.connect("button-press-event", token)
    window.connect("map", lambda *_: print("shown", flush=True))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
