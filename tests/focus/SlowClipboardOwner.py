#!/usr/bin/python3
"""Owns the CLIPBOARD selection with the text given as its argument, and answers for it from its
GTK main loop. A line "hold" on stdin stops that loop until a line "release" comes, so requests
for the clipboard wait on this client meanwhile. Prints "READY" once it owns the clipboard and
"HOLDING" just before it stops answering."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def report(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    text = sys.argv[1] if len(sys.argv) > 1 else ""
    window = Gtk.Window(title="Slow clipboard owner")
    window.realize()
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    clipboard.set_text(text, -1)

    def on_stdin(_fd, _condition):
        line = sys.stdin.readline()
        if not line:  # the test ended
            Gtk.main_quit()
            return False
        if line.strip() == "hold":
            report("HOLDING")
            while sys.stdin.readline().strip() not in ("release", ""):
                pass
            report("RELEASED")
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      on_stdin)
    GLib.idle_add(lambda: report("READY") and False)
    Gtk.main()


if __name__ == "__main__":
    main()
