#!/usr/bin/python3
"""A GTK editor whose accessibility tree is large and slow to answer, as a busy browser's or
office suite's is: a menu bar of many menus holding --items items in all, with Edit > Copy and
Paste on their usual accelerators, and a text view holding --text, selected. Its main loop sleeps
--busy-ms out of every --period-ms, so each accessibility call waits for it, while key presses
and clipboard requests are still served. With --signal-ms it also renames and toggles a check box
that often, so the accessibility bus never stops carrying its signals. Prints "READY <pid>" when
shown and "TEXT <base64>" whenever the text changes."""
import argparse
import base64
import os
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib  # noqa: E402

GLib.set_prgname("slowtree")  # before GTK starts: it names the window's class
from gi.repository import Gdk, Gtk  # noqa: E402


def report(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="Slow editor")
    parser.add_argument("--text", default="")
    parser.add_argument("--items", type=int, default=3000)
    parser.add_argument("--menus", type=int, default=30)
    parser.add_argument("--busy-ms", type=int, default=40)
    parser.add_argument("--period-ms", type=int, default=10)
    parser.add_argument("--signal-ms", type=int, default=0)
    args = parser.parse_args()

    window = Gtk.Window(title=args.title)
    window.set_default_size(500, 300)
    accelerators = Gtk.AccelGroup()
    window.add_accel_group(accelerators)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    window.add(box)

    bar = Gtk.MenuBar()
    box.pack_start(bar, False, False, 0)
    view = Gtk.TextView()
    buffer = view.get_buffer()

    edit_item = Gtk.MenuItem.new_with_mnemonic("_Edit")
    edit = Gtk.Menu()
    edit.set_accel_group(accelerators)
    edit_item.set_submenu(edit)
    bar.append(edit_item)
    for label, key, action in (("_Copy", "c", "copy-clipboard"), ("_Paste", "v", "paste-clipboard")):
        item = Gtk.MenuItem.new_with_mnemonic(label)
        item.add_accelerator("activate", accelerators, ord(key), Gdk.ModifierType.CONTROL_MASK,
                             Gtk.AccelFlags.VISIBLE)
        item.connect("activate", lambda _w, a=action: view.emit(a))
        edit.append(item)

    per_menu = max(1, args.items // max(1, args.menus))
    for m in range(args.menus):
        top = Gtk.MenuItem(label="Menu %d" % m)
        menu = Gtk.Menu()
        top.set_submenu(menu)
        for i in range(per_menu):
            menu.append(Gtk.MenuItem(label="Item %d.%d" % (m, i)))
        bar.append(top)

    buffer.set_text(args.text)
    buffer.select_range(buffer.get_start_iter(), buffer.get_end_iter())
    buffer.connect(
        "changed",
        lambda b: report("TEXT " + base64.b64encode(
            b.get_text(b.get_start_iter(), b.get_end_iter(), True).encode()).decode()))
    box.pack_start(view, True, True, 0)
    check = Gtk.CheckButton(label="0")
    box.pack_start(check, False, False, 0)

    def signal():
        check.set_active(not check.get_active())
        check.set_label(str(int(check.get_label()) + 1))
        return True
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    view.grab_focus()

    def busy():
        time.sleep(args.busy_ms / 1000.0)
        return True

    def ready():
        report("READY %d" % os.getpid())
        if args.busy_ms > 0:
            GLib.timeout_add(args.period_ms, busy)
        if args.signal_ms > 0:
            GLib.timeout_add(args.signal_ms, signal)
        return False

    GLib.idle_add(ready)
    Gtk.main()


if __name__ == "__main__":
    main()
