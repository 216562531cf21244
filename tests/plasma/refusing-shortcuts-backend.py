#!/usr/bin/env python3
"""A GlobalShortcuts back end for the real xdg-desktop-portal whose user refuses: it makes the
session and answers BindShortcuts as a dialog the user cancelled would (response 1). KDE's back end
of Plasma 5 shows no dialog, so a refusal cannot be had from it.
Usage: refusing-shortcuts-backend.py BUS_NAME  (prints READY once it owns the name)"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def call(connection, sender, path, interface, method, parameters, invocation):
    if method == "CreateSession":
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))
    else:  # the user cancelled the dialog
        invocation.return_value(GLib.Variant("(ua{sv})", (1, {})))


def get_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 1)


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus.register_object("/org/freedesktop/portal/desktop", info, call, get_property, None)

    def acquired(*_):
        print("READY", flush=True)

    Gio.bus_own_name_on_connection(bus, sys.argv[1], Gio.BusNameOwnerFlags.NONE, acquired, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
