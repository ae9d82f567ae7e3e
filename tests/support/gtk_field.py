#!/usr/bin/python3
"""Another program's text field on a Wayland desktop, in GTK 4, for the tests on GNOME Shell: it
prints "ACTIVE 1/0" as its window gains and loses the keyboard and "TEXT ..." after every change of
its text, and takes commands on stdin, one a line: "copy TEXT" (text/plain), "copy-secret TEXT"
(text with the password manager's secret hint), "copy-image PATH" (image/png) put a clip on the
clipboard, which it keeps serving until the next.
"""
import sys

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


def provider(mime, data):
    return Gdk.ContentProvider.new_for_bytes(mime, GLib.Bytes.new(data))


def on_command(channel, condition, window):
    line = channel.readline()
    if not line:
        window.get_application().quit()
        return False
    command, _, argument = line.rstrip("\n").partition(" ")
    clipboard = window.get_display().get_clipboard()
    if command == "copy":
        clipboard.set_content(provider("text/plain;charset=utf-8", argument.encode()))
    elif command == "copy-secret":
        clipboard.set_content(Gdk.ContentProvider.new_union([
            provider("x-kde-passwordManagerHint", b"secret"),
            provider("text/plain;charset=utf-8", argument.encode())]))
    elif command == "copy-image":
        with open(argument, "rb") as image:
            clipboard.set_content(provider("image/png", image.read()))
    say("DONE " + command)
    return True


def on_activate(app):
    window = Gtk.ApplicationWindow(application=app, title="GTK field")
    entry = Gtk.Entry()
    window.set_child(entry)
    entry.connect("changed", lambda e: say("TEXT " + e.get_text()))
    window.connect("notify::is-active", lambda w, _: say("ACTIVE " + ("1" if w.is_active() else "0")))
    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_command, window)
    window.present()


app = Gtk.Application(application_id="com.vorlake.TesmorTest.Field")
app.connect("activate", on_activate)
app.run([])
