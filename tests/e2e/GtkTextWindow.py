#!/usr/bin/python3
# A real GTK 3 window with one text view, for the paste tests: "READY" once shown, then
# "TEXT <base64 of the whole text>" after every change. Usage: GtkTextWindow.py TITLE
import base64
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

GLib.set_prgname("gtktextwindow")
window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "GTK window")
view = Gtk.TextView()
buffer = view.get_buffer()


def changed(_):
    text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    print("TEXT " + base64.b64encode(text.encode("utf-8")).decode("ascii"), flush=True)


buffer.connect("changed", changed)
window.add(view)
window.set_default_size(420, 120)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.grab_focus()
print("READY", flush=True)
Gtk.main()
