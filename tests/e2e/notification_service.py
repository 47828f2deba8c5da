#!/usr/bin/env python3
"""A recording org.freedesktop.Notifications for tests.

Prints "ready" once it owns its name, then one JSON line per call: {"call": "Notify", "id",
"app_name", "summary", "body", "actions", "hints": {name: value or [width, height] for
image-data}} or {"call": "CloseNotification", "id"}. Reads commands on standard input:
"click ID" emits ActionInvoked(ID, "default"), "dismiss ID" emits NotificationClosed(ID, 2).
"""
import json
import sys

from gi.repository import Gio, GLib

XML = """<node>
 <interface name="org.freedesktop.Notifications">
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
   <arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
   <arg type="s" direction="out"/><arg type="s" direction="out"/>
   <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
 </interface>
</node>"""

PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"
state = {"next": 1, "bus": None}


def hint_value(name, value):
    if name == "image-data":
        width, height, stride, alpha, bits, channels, data = value
        return [width, height, len(data) == stride * height and channels == 4]
    return value


def emit(name, signature, values):
    state["bus"].emit_signal(None, PATH, INTERFACE, name, GLib.Variant(signature, values))


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "Notify":
        app_name, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        nid = replaces or state["next"]
        state["next"] += 0 if replaces else 1
        print(json.dumps({"call": "Notify", "id": nid, "app_name": app_name, "summary": summary,
                          "body": body, "actions": actions,
                          "hints": {k: hint_value(k, v) for k, v in hints.items()}}), flush=True)
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        (nid,) = params.unpack()
        print(json.dumps({"call": "CloseNotification", "id": nid}), flush=True)
        invocation.return_value(None)
        emit("NotificationClosed", "(uu)", (nid, 3))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "quillbox tests", "1", "1.2")))


def on_input(channel, condition):
    line = channel.readline()
    if not line:
        return False
    command, _, arg = line.strip().partition(" ")
    if command == "click":
        emit("ActionInvoked", "(us)", (int(arg), "default"))
    elif command == "dismiss":
        emit("NotificationClosed", "(uu)", (int(arg), 2))
    return True


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    state["bus"] = bus
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object(PATH, info, on_call, None, None)
    loop = GLib.MainLoop()
    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      on_input)

    def lost(*_):
        print("name lost", flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications",
                                   Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
