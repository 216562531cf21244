#!/usr/bin/python3
# Stands in for the keyboard a real desktop has: a headless GNOME shell has no keyboard device, so
# no window gets the keyboard focus until one exists. A remote-desktop session of its own adds
# one and keeps it while this runs. Prints "READY" once the session has started; ends when its
# standard input closes. A line "down <keysym>" or "up <keysym>" (hexadecimal) on its input
# presses or lets go of that key, as a user's keyboard does.
import sys
import threading

from gi.repository import Gio, GLib

NAME = "org.gnome.Mutter.RemoteDesktop"
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
path = bus.call_sync(NAME, "/org/gnome/Mutter/RemoteDesktop", NAME, "CreateSession",
                     None, None, 0, 10000, None).unpack()[0]
bus.call_sync(NAME, path, NAME + ".Session", "Start", None, None, 0, 10000, None)
# The first key after the start is lost; a Shift tap means nothing to any window anyway.
for down in (True, False):
    bus.call_sync(NAME, path, NAME + ".Session", "NotifyKeyboardKeysym", GLib.Variant("(ub)", (0xFFE1, down)),
                  None, 0, 10000, None)
print("READY", flush=True)
loop = GLib.MainLoop()


def key(line):
    words = line.split()
    if len(words) == 2 and words[0] in ("down", "up"):
        bus.call_sync(NAME, path, NAME + ".Session", "NotifyKeyboardKeysym",
                      GLib.Variant("(ub)", (int(words[1], 16), words[0] == "down")), None, 0, 10000, None)
    else:
        print("unknown command: " + line.strip(), file=sys.stderr, flush=True)
    return False


def read():
    for line in sys.stdin:
        GLib.idle_add(key, line)
    GLib.idle_add(loop.quit)


threading.Thread(target=read, daemon=True).start()
loop.run()
