#!/usr/bin/python3
# An X11 client that reads the CLIPBOARD as a clipboard manager does, for the GNOME tests: told of
# each new owner (XFixes), it asks for the text at once, and again for each "read" line on its
# standard input. Prints "READY" once it listens and "READ <base64 of the text>" for each answer
# ("READ -" when the owner gave none).
import base64
import os
import select
import sys

from Xlib import X, Xatom, display
from Xlib.ext import xfixes

d = display.Display()
if not d.has_extension("XFIXES"):
    sys.exit("no XFixes on this display")
d.xfixes_query_version()
root = d.screen().root
window = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
clipboard = d.intern_atom("CLIPBOARD")
utf8 = d.intern_atom("UTF8_STRING")
into = d.intern_atom("VANTIRO_TEST_READ")
d.xfixes_select_selection_input(root, clipboard, xfixes.XFixesSetSelectionOwnerNotifyMask)


def read():
    window.convert_selection(clipboard, utf8, into, X.CurrentTime)
    d.flush()


print("READY", flush=True)
d.flush()
x11 = d.fileno()
stdin = sys.stdin.fileno()
while True:
    while d.pending_events():
        event = d.next_event()
        if (event.type, getattr(event, "sub_code", None)) == d.extension_event.SetSelectionOwnerNotify:
            if event.owner.id not in (X.NONE, window.id):
                read()
        elif event.type & 0x7F == X.SelectionNotify and event.requestor.id == window.id:
            text = b"-"
            if event.property != X.NONE:
                answer = window.get_full_property(into, X.AnyPropertyType)
                text = base64.b64encode(answer.value if answer else b"")
                window.delete_property(into)
            print("READ " + text.decode("ascii"), flush=True)
    ready, _, _ = select.select([x11, stdin], [], [])
    if stdin in ready:
        line = os.read(stdin, 4096)
        if not line:
            break
        for _ in range(line.count(b"read")):
            read()
