#!/usr/bin/env python3
"""Prints, as one JSON list, the texts of the message boxes a process shows, read from the
desktop's accessibility tree (AT-SPI): the labels of each dialog or alert of the process.

    dialog_texts.py PID

Run in the desktop's environment (its session bus carries the accessibility bus's address).
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

BOXES = {Atspi.Role.DIALOG, Atspi.Role.ALERT}


def labels(node, found, depth=0):
    if node is None or depth > 12:
        return
    if node.get_role() == Atspi.Role.LABEL:
        text = node.get_name()
        if text:
            found.append(text)
    for index in range(node.get_child_count()):
        labels(node.get_child_at_index(index), found, depth + 1)


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    texts = []
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None or app.get_process_id() != pid:
            continue
        for number in range(app.get_child_count()):
            window = app.get_child_at_index(number)
            if window is None or window.get_role() not in BOXES:
                continue
            if not window.get_state_set().contains(Atspi.StateType.SHOWING):
                continue
            found = []
            labels(window, found)
            texts.append("\n".join(found))
    print(json.dumps(texts))


if __name__ == "__main__":
    main()
