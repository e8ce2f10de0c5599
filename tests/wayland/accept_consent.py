#!/usr/bin/python3
"""Answers the GNOME portal's remote desktop dialog through the accessibility
bus: turns on "Allow remote interaction" and presses Share. Waits up to the
given seconds (default 60) for the dialog; exits 0 once it was answered, 1 when
no dialog came."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node):
    try:
        count = node.get_child_count()
    except Exception:
        return
    yield node
    for i in range(count):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child)


def act(node, name):
    for i in range(node.get_n_actions()):
        if node.get_action_name(i) == name:
            node.do_action(i)
            return True
    return False


def answer_once():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != "xdg-desktop-portal-gnome":
            continue
        for frame in walk(app):
            if frame.get_role() != Atspi.Role.FRAME or frame.get_name() != "Remote desktop":
                continue
            switch = share = None
            for node in walk(frame):
                role, name = node.get_role(), node.get_name()
                if role == Atspi.Role.CHECK_BOX and name == "Allow remote interaction":
                    switch = node
                elif role == Atspi.Role.PUSH_BUTTON and "Share" in name:
                    share = node
            if switch is None or share is None:
                continue
            if not switch.get_state_set().contains(Atspi.StateType.CHECKED):
                act(switch, "toggle")
            # Share becomes sensitive once the switch is on.
            end = time.monotonic() + 10
            while not share.get_state_set().contains(Atspi.StateType.SENSITIVE):
                if time.monotonic() > end:
                    return False
                time.sleep(0.05)
            return act(share, "click")
    return False


def main():
    deadline = time.monotonic() + (float(sys.argv[1]) if len(sys.argv) > 1 else 60)
    while time.monotonic() < deadline:
        try:
            if answer_once():
                return 0
        except Exception:  # the tree changes under us while the dialog opens
            pass
        time.sleep(0.1)
    return 1


sys.exit(main())
