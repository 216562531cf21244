#!/usr/bin/python3
"""Reads one application's accessible tree over AT-SPI, as a screen reader does, from outside it.

Usage: atspi_walk.py PID [TIMEOUT_SECONDS] [--registered]
With --registered it only waits for the application to register (reading none of its tree, which
a slow application answers slowly) and exits 0. Otherwise it prints a JSON list with one entry per
object that reports itself showing or focusable:
{"path", "role", "name", "description", "states", "text", "value", "children"}.
Exits 2 when no application with that process id registers within the time-out.
"""
import json
import sys
import time

import pyatspi

MAX_CHILDREN = 400
MAX_DEPTH = 60


def find_app(pid, timeout):
    deadline = time.monotonic() + timeout
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        if time.monotonic() > deadline:
            return None
        time.sleep(0.1)


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return None
    except Exception:
        return None
    try:
        return text.getText(0, -1)
    except Exception:
        return None


def value_of(node):
    try:
        return node.queryValue().currentValue
    except Exception:
        return None


def walk(node, path, depth, out):
    if node is None or depth > MAX_DEPTH:
        return
    try:
        states = node.getState()
        state_names = sorted(pyatspi.stateToString(s) for s in states.getStates())
        # The role named by pyatspi's own table, not as the installed AT-SPI spells it (2.56 calls a
        # push button "button"): what is checked is which role an object has.
        role = pyatspi.ROLE_NAMES.get(node.getRole()) or node.getRoleName()
        name = node.name or ""
        description = node.description or ""
        count = node.childCount
    except Exception:
        return
    showing = "showing" in state_names
    if showing or "focusable" in state_names:
        out.append({
            "path": path,
            "role": role,
            "name": name,
            "description": description,
            "states": state_names,
            "text": text_of(node),
            "value": value_of(node),
            "children": count,
        })
    # Hidden subtrees are still read: an object that says it is showing there is a fault too.
    for i in range(min(count, MAX_CHILDREN)):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, path + "/" + str(i), depth + 1, out)


def main():
    registered = "--registered" in sys.argv[1:]
    args = [arg for arg in sys.argv[1:] if arg != "--registered"]
    pid = int(args[0])
    timeout = float(args[1]) if len(args) > 1 else 30.0
    app = find_app(pid, timeout)
    if app is None:
        print("no application with pid %d on the accessibility bus" % pid, file=sys.stderr)
        return 2
    if registered:
        return 0
    out = []
    for i in range(app.childCount):
        walk(app.getChildAtIndex(i), str(i), 0, out)
    json.dump(out, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
