#!/usr/bin/python3
"""Another program that copies through GTK 3, for the X11 tests: puts its argument on the
clipboard, prints "COPIED", and quits when stdin ends; GTK hands the clipboard to the clipboard
manager as it quits (gtk_main's end stores every clipboard it owns)."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def on_input(channel, condition):
    if not channel.readline():
        Gtk.main_quit()
        return False
    return True


Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(sys.argv[1], -1)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
print("COPIED", flush=True)
Gtk.main()
